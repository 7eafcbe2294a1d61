// SPDX-License-Identifier: MIT
// Picks the way to ask for each question, when it comes, in this order: xtui-dialog when a
// display is there and it is installed (beside the agent, then on PATH), zenity when a display is
// there and it is installed, the terminal when the agent runs on one. The display is looked for at
// each question, since the session's display may come or go while the agent runs. A way that
// could not ask (no display after all, it crashed or was killed) is no answer: the next way is
// tried for the same question. When no way is left, the question is declined, the client is told
// that nobody was asked, and the user is told on the desktop, if a notification can be shown; so
// is a question that expired unanswered.
#ifndef XTUI_AGENT_PROMPT_CHAIN_H
#define XTUI_AGENT_PROMPT_CHAIN_H

#include <memory>
#include <set>
#include <string>

#include "Console.h"
#include "DialogPrompt.h"
#include "SessionEnvironment.h"
#include "TerminalDesk.h"
#include "NoticePresenter.h"
#include "TerminalPrompt.h"
#include "ZenityPrompt.h"

class PromptChain : public QuestionAsker {
public:
    // `terminal` may be null (the agent runs without one); `desktop` false leaves the dialogs out.
    // `ownDirectory` is where the agent's program lies (empty: found from /proc/self/exe): an
    // xtui-dialog installed beside it is taken before PATH's.
    PromptChain(Console& console, NoticePresenter& notices, std::unique_ptr<DialogPrompt> dialog,
                std::unique_ptr<ZenityPrompt> zenity, std::unique_ptr<TerminalPrompt> terminal,
                bool desktop, std::string ownDirectory = {});

    void Ask(const Question& question, AnswerHandler done) override;
    void Withdraw(const std::string& why) override;
    const char* Name() const override { return fOpen ? fOpen->Name() : "none"; }

    struct Choice {
        QuestionAsker* asker = nullptr;  // null for none
        std::string why;                 // for the log: which way, where it was found, and why
    };
    // Reads the session's environment with `reader` before each question and takes its display
    // (SessionEnvironment.h), so that a display that arrives after the agent started is used.
    void FollowSession(EnvironmentReader reader) { fSession = std::move(reader); }
    // While a terminal desk is attached (xtui-agent --ask terminal, TerminalDesk.h), questions go
    // there first.
    void UseDesk(TerminalDesk* desk) { fDesk = desk; }
    void RefreshSession();

    // Which way a question asked now would take, leaving out the ways in `tried`.
    Choice Choose(const std::set<const QuestionAsker*>& tried);
    // The same, leaving out only the dialog when `skipDialog`.
    QuestionAsker* Pick(bool skipDialog);

private:
    Console& fConsole;
    NoticePresenter& fNotices;
    std::unique_ptr<DialogPrompt> fDialog;
    std::unique_ptr<ZenityPrompt> fZenity;
    std::unique_ptr<TerminalPrompt> fTerminal;
    bool fDesktop;
    std::string fOwnDirectory;
    EnvironmentReader fSession;
    TerminalDesk* fDesk = nullptr;
    QuestionAsker* fOpen = nullptr;

    void AskWith(QuestionAsker* failed, const Question& question,
                 std::set<const QuestionAsker*> tried, AnswerHandler done);
    void Decline(const Question& question, const AnswerHandler& done, AnswerSource by,
                 const std::string& why);
};

#endif
