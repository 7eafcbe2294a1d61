// SPDX-License-Identifier: MIT
// A question put to the user by a helper program in a child process, started for each question
// and ended when the question is answered, withdrawn or its deadline passes. The child only shows
// and asks: its crash or hang declines one question and never stops the agent, which keeps
// serving in its one event loop while the child runs.
#ifndef XTUI_AGENT_CHILD_PROMPT_H
#define XTUI_AGENT_CHILD_PROMPT_H

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Console.h"
#include "EventLoop.h"
#include "Question.h"

class ChildPrompt : public QuestionAsker {
public:
    ChildPrompt(EventLoop& loop, Console& console, ChildReaper& reaper,
                std::chrono::seconds timeout);
    ~ChildPrompt() override;

    void Ask(const Question& question, AnswerHandler done) override;
    void Withdraw(const std::string& why) override;

protected:
    struct Command {
        std::vector<std::string> argv;
        std::string input;  // written to the child's standard input, which is then closed
    };
    virtual Command CommandFor(const Question& question) = 0;
    // The answer from how the child ended (a wait status), what it wrote and what it said on its
    // standard error (the first 64 KiB). Only a person's click or key is an answer of theirs: a
    // child that could not show itself, crashed or was killed answers DialogUnavailable or
    // DialogFailed, and the next way to ask is tried.
    virtual Answer Interpret(const Question& question, int status, const std::string& output,
                             const std::string& errors) = 0;
    // How much later than the question's timeout the agent stops waiting for the child, which
    // keeps its own countdown.
    static constexpr std::chrono::seconds kGrace{2};

    std::chrono::seconds fTimeout;

private:
    EventLoop& fLoop;
    Console& fConsole;
    ChildReaper& fReaper;

    const Question* fQuestion = nullptr;
    AnswerHandler fDone;
    uint64_t fGeneration = 0;  // tells the callbacks of an earlier child from the open one's
    pid_t fPid = -1;
    zel::Fd fOutput;
    zel::Fd fInput;
    std::string fInputText;
    size_t fInputWritten = 0;
    std::string fOutputText;
    bool fOutputClosed = false;
    zel::Fd fErrors;
    std::string fErrorText;
    bool fErrorsClosed = false;
    bool fExited = false;
    int fStatus = 0;
    EventLoop::TimerID fDeadline = 0;

    void OnInput();
    void CloseInput();
    void OnOutput();
    void OnErrors();
    void OnExit(int status);
    void MaybeFinish();
    void Finish(Answer answer);
    void Close();
};

#endif
