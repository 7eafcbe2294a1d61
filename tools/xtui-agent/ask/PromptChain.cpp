// SPDX-License-Identifier: MIT
#include "PromptChain.h"

#include <unistd.h>

#include <climits>

#include "DisplayPresence.h"
#include "ExecutableSearch.h"
#include "Translation.h"

namespace {

// Routes a question to the first way of asking that is usable now and falls back to the next when
// that one could not ask. Ask refreshes the session's display and enters AskWith, which calls
// Choose, starts the chosen asker and, on a failure to ask, calls itself again with that asker
// added to the tried set. When Choose finds nothing, Decline notifies the user and answers no.
// fOpen points to the asker whose question is open, so that Withdraw can reach it.
std::string DirectoryOfThisProgram() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the text is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/'));
}

// A timeout or a closed terminal is not in this list: those end the question instead of passing it
// on.
bool CouldNotAsk(AnswerSource by) {
    return by == AnswerSource::DialogFailed || by == AnswerSource::DialogUnavailable;
}

}  // namespace

PromptChain::PromptChain(Console& console, NoticePresenter& notices,
                         std::unique_ptr<DialogPrompt> dialog, std::unique_ptr<ZenityPrompt> zenity,
                         std::unique_ptr<TerminalPrompt> terminal, bool desktop,
                         std::string ownDirectory)
    : fConsole(console),
      fNotices(notices),
      fDialog(std::move(dialog)),
      fZenity(std::move(zenity)),
      fTerminal(std::move(terminal)),
      fDesktop(desktop),
      fOwnDirectory(ownDirectory.empty() ? DirectoryOfThisProgram() : std::move(ownDirectory)) {}

// Besides choosing, this sets the dialog's program path, so the CommandFor that follows starts the
// file found here. The reasons for skipping a way gather in `why` and end up in the log line.
PromptChain::Choice PromptChain::Choose(const std::set<const QuestionAsker*>& tried) {
    std::string why;
    // Tested before fDesktop and the display, so an attached desk wins even when dialogs are left
    // out.
    if (fDesk && fDesk->Attached() && !tried.count(fDesk))
        return {fDesk, "the terminal of xtui-agent --ask terminal (pid " +
                           std::to_string(fDesk->DeskPID()) + ")"};
    if (!fDesktop) {
        why = "--ask terminal";
    } else if (!HasDisplay()) {
        why = "there is no display";
    } else {
        if (fDialog && tried.count(fDialog.get())) {
            why = "xtui-dialog could not ask";
        } else if (fDialog) {
            // Beside the agent first: an agent installed under its own prefix brings its dialog,
            // whatever PATH the service manager gave it.
            std::string beside = fOwnDirectory + "/xtui-dialog";
            // If PATH leads to this very file, the branch below takes it instead and reports it as
            // found on PATH.
            if (!fOwnDirectory.empty() && ::access(beside.c_str(), X_OK) == 0 &&
                FindExecutableOnPath("xtui-dialog") != beside) {
                fDialog->SetProgram(beside);
                return {fDialog.get(), "xtui-dialog beside the agent (" + beside + ")"};
            }
            if (std::optional<std::string> found = FindExecutableOnPath("xtui-dialog")) {
                fDialog->SetProgram(*found);
                return {fDialog.get(), "xtui-dialog on PATH (" + *found + ")"};
            }
            why = "xtui-dialog is neither beside the agent nor on PATH";
        }
        if (fZenity && tried.count(fZenity.get())) {
            why += ", zenity could not ask";
        } else if (fZenity) {
            if (std::optional<std::string> found = FindExecutableOnPath("zenity"))
                return {fZenity.get(), "zenity (" + *found + "): " + why};
            why += ", zenity is not on PATH";
        }
    }
    // The terminal needs no display, so it is the fallback for each of the cases above.
    if (fTerminal && !tried.count(fTerminal.get())) return {fTerminal.get(), "the terminal: " + why};
    return {nullptr, why + (fTerminal ? ", the terminal could not ask" : ", no terminal")};
}

QuestionAsker* PromptChain::Pick(bool skipDialog) {
    std::set<const QuestionAsker*> tried;
    if (skipDialog && fDialog) tried.insert(fDialog.get());
    return Choose(tried).asker;
}

void PromptChain::RefreshSession() {
    if (!fSession) return;
    std::optional<std::vector<std::string>> environment = fSession();
    // An unreadable environment is no proof that the display is gone.
    if (!environment) return;  // not known now: the display stays as it was
    for (const std::string& line : AdoptSessionDisplay(*environment)) fConsole.Status(line);
}

void PromptChain::Ask(const Question& question, AnswerHandler done) {
    RefreshSession();
    AskWith(nullptr, question, {}, std::move(done));
}

// Each failure adds one asker to `tried`, and Choose never returns one that is in it, so the chain
// of retries must end. The question is held by reference across the wait: the caller has to keep
// it alive until `done` runs or the question is withdrawn.
void PromptChain::AskWith(QuestionAsker* failed, const Question& question,
                          std::set<const QuestionAsker*> tried, AnswerHandler done) {
    if (failed) tried.insert(failed);
    Choice choice = Choose(tried);
    std::string number = std::to_string(question.number);
    if (!choice.asker) {
        // An empty set means no way was available from the start; otherwise at least one was
        // started and failed. The two cases get different answer sources, and so different decline
        // reasons for the client.
        bool none = tried.empty();
        fConsole.Status("question " + number + " declined: " +
                        (none ? "there is no way to ask (" : "no way could ask (") + choice.why +
                        ")");
        return Decline(question, done, none ? AnswerSource::NoPrompt : AnswerSource::DialogFailed,
                       choice.why);
    }
    fConsole.Status("question " + number + " asked in " + choice.why);
    // Set before Ask, so that an asker which answers at once finds it in place and the handler's
    // reset is not overwritten afterwards.
    fOpen = choice.asker;
    QuestionAsker* asker = choice.asker;
    asker->Ask(question, [this, asker, &question, tried = std::move(tried),
                          done = std::move(done)](Answer answer) mutable {
        // Cleared before a retry or `done`, since either may open another question and set it
        // again.
        fOpen = nullptr;
        if (CouldNotAsk(answer.by))
            return AskWith(asker, question, std::move(tried), std::move(done));
        if (answer.by == AnswerSource::Timeout)
            fNotices.ShowOwn(_("A font request expired"),
                             XTUIFormat(_("%s: nobody answered in time, so no font was allowed."),
                                        QuestionHeadline(question).c_str()));
        else if (answer.by == AnswerSource::TerminalClosed)
            fNotices.ShowOwn(_("A font request was declined"),
                             XTUIFormat(_("%s: it could not be asked: %s."),
                                        QuestionHeadline(question).c_str(),
                                        _("the terminal closed")));
        done(std::move(answer));
    });
}

// Answers in place of an asker: `allow` keeps its default of false and no font is chosen. The
// technical reason is already in the log, so the user gets a plainer one here.
void PromptChain::Decline(const Question& question, const AnswerHandler& done, AnswerSource by,
                          const std::string&) {
    std::string why;
    if (by == AnswerSource::DialogFailed) why = _("the dialog could not be shown");
    else if (fDesktop && HasDisplay()) why = _("install xtui-dialog or zenity to be asked in a dialog");
    else why = _("there is no display and no terminal to ask on");
    fNotices.ShowOwn(_("A font request was declined"),
                     XTUIFormat(_("%s: it could not be asked: %s."),
                                QuestionHeadline(question).c_str(), why.c_str()));
    Answer answer;
    answer.chosen.assign(question.content.fonts.size(), false);
    answer.by = by;
    done(std::move(answer));
}

void PromptChain::Withdraw(const std::string& why) {
    // The pointer is cleared first, so a call back into this object during the withdrawal sees no
    // open question. With nothing open the call has no effect.
    QuestionAsker* open = fOpen;
    fOpen = nullptr;
    if (open) open->Withdraw(why);
}
