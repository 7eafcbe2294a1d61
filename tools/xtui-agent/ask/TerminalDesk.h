// SPDX-License-Identifier: MIT
// A terminal that takes the questions over: `xtui-agent --ask terminal`, started in a terminal
// while another agent (the one the socket unit started, with no display and no terminal) holds the
// port, attaches to that agent as its desk. While it is attached the serving agent puts its
// questions there first; when it goes, the serving agent asks as before. The serving agent keeps
// the port, its socket and its clients throughout.
//
// The desk's socket lies beside the port's socket, in the user's private runtime directory, and
// only a process of the same user may attach (its credentials are checked). Questions go as the
// dialog's question JSON, one a line; answers come back as the dialog's answer JSON, one a line;
// {"withdraw":N} takes a question back.
#ifndef XTUI_AGENT_TERMINAL_DESK_H
#define XTUI_AGENT_TERMINAL_DESK_H

#include <sys/types.h>

#include <chrono>
#include <string>

#include <zel/ZelFd.h>

#include "Console.h"
#include "EventLoop.h"
#include "Question.h"

// The desk's socket for the port at `portSocket`.
std::string DeskSocketPath(const std::string& portSocket);

// The serving agent's side: listens for a desk and asks through the one attached.
class TerminalDesk : public QuestionAsker {
public:
    TerminalDesk(EventLoop& loop, Console& console, std::chrono::seconds timeout);
    ~TerminalDesk() override;

    // Listens at `path` (a socket left there by an agent that is gone is replaced).
    bool Listen(const std::string& path);
    bool Attached() const { return fDesk.valid(); }
    pid_t DeskPID() const { return fDeskPID; }

    void Ask(const Question& question, AnswerHandler done) override;
    void Withdraw(const std::string& why) override;
    const char* Name() const override { return "terminal desk"; }

private:
    EventLoop& fLoop;
    Console& fConsole;
    std::chrono::seconds fTimeout;
    std::string fPath;
    zel::Fd fListener;
    zel::Fd fDesk;
    pid_t fDeskPID = -1;
    std::string fInput;
    const Question* fQuestion = nullptr;
    AnswerHandler fDone;
    EventLoop::TimerID fDeadline = 0;

    void OnAccept();
    void OnDesk();
    void Detach(const std::string& why);
    void Finish(Answer answer);
    bool Send(const std::string& line);
};

// The desk's side: attaches to the agent serving at `portSocket` and answers its questions with
// `asker` (the terminal prompt) until the agent goes or a stop signal comes. Returns the exit
// status, or -1 when no agent takes a desk there.
int RunTerminalDesk(EventLoop& loop, Console& console, QuestionAsker& asker,
                    const std::string& portSocket, const std::function<bool()>& stopped);

#endif
