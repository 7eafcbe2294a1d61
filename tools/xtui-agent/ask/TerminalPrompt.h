// SPDX-License-Identifier: MIT
// The question asked on the terminal the agent runs on, in the person's words first: one plain
// sentence, the warning for a risky sender, the fonts numbered (by family where the file can be
// read as a font), keys to answer, and a deadline after which the question is declined. Who asks
// in detail (the verified program, its process, what the request claims, the request itself) is
// printed on the key i.
//
// Keys: a or y allows the checked fonts; d or n denies; i prints the details; + checks all and -
// unchecks all; r
// switches "remember this answer for this program" on and off. Font numbers are typed and ended
// with Enter: "10", or a list such as "2 4-6" (each number or range checks or unchecks those
// fonts); Backspace edits, Escape clears. The list is printed again after each change.
#ifndef XTUI_AGENT_TERMINAL_PROMPT_H
#define XTUI_AGENT_TERMINAL_PROMPT_H

#include <termios.h>

#include <chrono>
#include <optional>

#include "Console.h"
#include "DialogExchange.h"
#include "EventLoop.h"
#include "Question.h"

class TerminalPrompt : public QuestionAsker {
public:
    TerminalPrompt(EventLoop& loop, Console& console, int inputFd, std::chrono::seconds timeout);
    ~TerminalPrompt() override;

    void Ask(const Question& question, AnswerHandler done) override;
    void Withdraw(const std::string& why) override;
    const char* Name() const override { return "terminal"; }

private:
    EventLoop& fLoop;
    Console& fConsole;
    int fInput;
    std::chrono::seconds fTimeout;
    std::optional<termios> fSavedMode;

    // The open question.
    const Question* fQuestion = nullptr;
    AnswerHandler fDone;
    Answer fAnswer;
    EventLoop::TimerID fDeadline = 0;
    DialogQuestion fDetails;             // what the question says, made safe for display
    std::vector<std::string> fFamilies;  // the listed fonts' family names, "" where unknown
    std::string fTyped;                  // font numbers typed, not yet ended with Enter
    enum class Escape { None, Started, Sequence } fEscape = Escape::None;

    void OnInput(short revents);
    void OnKey(char key);
    void ApplyNumbers();
    void Finish(bool allow, AnswerSource by);
    void Close();
    void PrintHint();
    void PrintSelection();
    void PrintDetails();
    std::string FontLine(size_t i) const;
    void Say(const std::string& text);
    void EnterKeyMode();
    void LeaveKeyMode();
};

#endif
