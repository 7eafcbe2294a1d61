// Picks the way to ask for each question, when it comes, in this order: xtui-dialog when a
// display is there and it is installed, zenity when a display is there and it is installed, the
// terminal when the agent runs on one. The display is looked for at each question, since the
// session's display may come or go while the agent runs. When there is no way to ask, the
// question is declined and the user is told on the desktop, if a notification can be shown.
#ifndef XTUI_AGENT_PROMPT_CHAIN_H
#define XTUI_AGENT_PROMPT_CHAIN_H

#include <memory>

#include "Console.h"
#include "DialogPrompt.h"
#include "NoticePresenter.h"
#include "TerminalPrompt.h"
#include "ZenityPrompt.h"

class PromptChain : public QuestionAsker {
public:
    // `terminal` may be null (the agent runs without one); `desktop` false leaves the dialogs out.
    PromptChain(Console& console, NoticePresenter& notices, std::unique_ptr<DialogPrompt> dialog,
                std::unique_ptr<ZenityPrompt> zenity, std::unique_ptr<TerminalPrompt> terminal,
                bool desktop);

    void Ask(const Question& question, AnswerHandler done) override;
    void Withdraw(const std::string& why) override;
    const char* Name() const override { return fOpen ? fOpen->Name() : "none"; }

    // Which way a question asked now would take, or null for none.
    QuestionAsker* Pick(bool skipDialog) const;

private:
    Console& fConsole;
    NoticePresenter& fNotices;
    std::unique_ptr<DialogPrompt> fDialog;
    std::unique_ptr<ZenityPrompt> fZenity;
    std::unique_ptr<TerminalPrompt> fTerminal;
    bool fDesktop;
    QuestionAsker* fOpen = nullptr;

    void AskWith(QuestionAsker* asker, const Question& question, AnswerHandler done);
    void Decline(const Question& question, const AnswerHandler& done);
};

#endif
