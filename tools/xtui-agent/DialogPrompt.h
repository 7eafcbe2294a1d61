// The question as a desktop dialog: zenity in a child process, started for each question and
// killed when the question is withdrawn or its deadline passes. Used when a display is there and
// zenity is installed (looked for at run time).
//
// The dialog lists the fonts with check boxes; "Allow" confirms the checked fonts, "Deny"
// declines. For a verified program a last row "Remember this answer" keeps an allow, and
// "Always deny" declines and remembers.
#ifndef XTUI_AGENT_DIALOG_PROMPT_H
#define XTUI_AGENT_DIALOG_PROMPT_H

#include <chrono>
#include <string>

#include "ChildProcess.h"
#include "Console.h"
#include "EventLoop.h"
#include "Question.h"

class DialogPrompt : public QuestionAsker {
public:
    // True when a display is there and zenity can be found.
    static bool IsAvailable();

    DialogPrompt(EventLoop& loop, Console& console, ChildReaper& reaper,
                 std::chrono::seconds timeout);
    ~DialogPrompt() override;

    void Ask(const Question& question, AnswerHandler done) override;
    void Withdraw(const std::string& why) override;
    const char* Name() const override { return "dialog"; }

private:
    EventLoop& fLoop;
    Console& fConsole;
    ChildReaper& fReaper;
    std::chrono::seconds fTimeout;

    const Question* fQuestion = nullptr;
    AnswerHandler fDone;
    uint64_t fGeneration = 0;  // tells the callbacks of an earlier dialog from the open one's
    pid_t fPid = -1;
    zel::Fd fOutput;
    std::string fOutputText;
    bool fOutputClosed = false;
    bool fExited = false;
    int fStatus = 0;
    EventLoop::TimerID fDeadline = 0;

    void OnOutput();
    void OnExit(int status);
    void MaybeFinish();
    void Finish(Answer answer);
    void Close();
};

#endif
