#include "PromptChain.h"

#include "DisplayPresence.h"
#include "ExecutableSearch.h"
#include "Translation.h"

PromptChain::PromptChain(Console& console, NoticePresenter& notices,
                         std::unique_ptr<DialogPrompt> dialog, std::unique_ptr<ZenityPrompt> zenity,
                         std::unique_ptr<TerminalPrompt> terminal, bool desktop)
    : fConsole(console),
      fNotices(notices),
      fDialog(std::move(dialog)),
      fZenity(std::move(zenity)),
      fTerminal(std::move(terminal)),
      fDesktop(desktop) {}

QuestionAsker* PromptChain::Pick(bool skipDialog) const {
    if (fDesktop && HasDisplay()) {
        if (!skipDialog && fDialog && FindExecutableOnPath("xtui-dialog")) return fDialog.get();
        if (fZenity && FindExecutableOnPath("zenity")) return fZenity.get();
    }
    return fTerminal.get();
}

void PromptChain::Ask(const Question& question, AnswerHandler done) {
    QuestionAsker* asker = Pick(false);
    if (!asker) return Decline(question, done);
    AskWith(asker, question, std::move(done));
}

void PromptChain::AskWith(QuestionAsker* asker, const Question& question, AnswerHandler done) {
    fOpen = asker;
    asker->Ask(question, [this, asker, &question, done = std::move(done)](Answer answer) mutable {
        fOpen = nullptr;
        // xtui-dialog found no display after all: the next way is tried for the same question.
        if (asker == fDialog.get() && answer.by == AnswerSource::DialogUnavailable) {
            if (QuestionAsker* next = Pick(true)) return AskWith(next, question, std::move(done));
            return Decline(question, done);
        }
        done(std::move(answer));
    });
}

void PromptChain::Decline(const Question& question, const AnswerHandler& done) {
    bool display = HasDisplay();
    std::string why = display ? _("install xtui-dialog or zenity to be asked in a dialog")
                              : _("there is no display and no terminal to ask on");
    fConsole.Status("question " + std::to_string(question.number) +
                    " declined: there is no way to ask (" +
                    (display ? "no xtui-dialog or zenity" : "no display, no terminal") + ")");
    fNotices.ShowOwn(_("A font request was declined"),
                     XTUIFormat(_("%s: it could not be asked: %s."),
                                QuestionHeadline(question).c_str(), why.c_str()));
    Answer answer;
    answer.chosen.assign(question.content.fonts.size(), false);
    answer.by = AnswerSource::NoPrompt;
    done(std::move(answer));
}

void PromptChain::Withdraw(const std::string& why) {
    QuestionAsker* open = fOpen;
    fOpen = nullptr;
    if (open) open->Withdraw(why);
}
