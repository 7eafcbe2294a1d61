// SPDX-License-Identifier: MIT
#include "TerminalPrompt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include "DialogPrompt.h"
#include "DisplayText.h"
#include "FontFamilies.h"
#include "Translation.h"
#include "Wording.h"

namespace {
constexpr size_t kFontsListed = 50;
// The most the question waits for its fonts' names; a font not named by then shows its URL.
constexpr std::chrono::milliseconds kFontReading{1000};
}  // namespace

TerminalPrompt::TerminalPrompt(EventLoop& loop, Console& console, int inputFd,
                               std::chrono::seconds timeout)
    : fLoop(loop), fConsole(console), fInput(inputFd), fTimeout(timeout) {}

TerminalPrompt::~TerminalPrompt() { LeaveKeyMode(); }

// Single keys without Enter and without echo; ISIG stays so that Ctrl-C still stops the agent.
void TerminalPrompt::EnterKeyMode() {
    termios mode;
    if (::tcgetattr(fInput, &mode) != 0) return;
    fSavedMode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(fInput, TCSANOW, &mode);
}

void TerminalPrompt::LeaveKeyMode() {
    if (fSavedMode) ::tcsetattr(fInput, TCSANOW, &*fSavedMode);
    fSavedMode.reset();
}

void TerminalPrompt::Ask(const Question& question, AnswerHandler done) {
    fQuestion = &question;
    fDone = std::move(done);
    fAnswer = Answer{};
    fAnswer.chosen = InitialChoice(question);
    // A font the list does not show starts unchecked: nobody allows a font they were not shown.
    for (size_t i = kFontsListed; i < fAnswer.chosen.size(); ++i) fAnswer.chosen[i] = false;

    const AutoActivationRequest& content = question.content;
    fTyped.clear();
    fEscape = Escape::None;
    // The person's view first, as in the dialog: the sentence, the warning, the fonts by the
    // names they know; who asks in detail behind a key.
    fDetails = DialogPrompt::Describe(question, fTimeout);
    std::vector<std::string> paths;
    for (size_t i = 0; i < fDetails.fonts.size() && i < kFontsListed; ++i)
        paths.push_back(fDetails.fonts[i].path);
    fFamilies = FontFamilies(paths, kFontReading);
    std::string text = "\n== " +
                       XTUIFormat(_("xtui-agent: question %llu: %s"),
                                  static_cast<unsigned long long>(question.number),
                                  QuestionHeadline(question).c_str()) +
                       " ==\n";
    if (IsRisky(question))
        text += "!! " + WarningWord() + ": " +
                RiskText(fDetails.claim, fDetails.claimedName, fDetails.claimedBundle,
                         fDetails.program) +
                "\n";
    text += std::string(_("Fonts:")) + "\n";
    if (content.fonts.empty()) text += std::string("  ") + _("(none)") + "\n";
    bool remoteListed = false;
    for (size_t i = 0; i < content.fonts.size() && i < kFontsListed; ++i) {
        text += FontLine(i);
        remoteListed |= i < fDetails.fonts.size() && fDetails.fonts[i].path.empty();
    }
    // The mark is short on each line; what allowing such a font does is said once, below them.
    if (remoteListed) text += "  " + RemoteFontNoteText() + "\n";
    if (content.fonts.size() > kFontsListed)
        text += "  " +
                XTUIFormat(
                    P_("… and %zu more, numbered up to %zu, not checked: their numbers check "
                       "and show them",
                       "… and %zu more, numbered up to %zu, not checked: their numbers check "
                       "and show them",
                       content.fonts.size() - kFontsListed),
                    content.fonts.size() - kFontsListed, content.fonts.size()) +
                "\n";
    if (content.candidateProblems)
        text += "  (" +
                XTUIFormat(P_("%zu candidate was not a URL and is never confirmed",
                              "%zu candidates were not URLs and are never confirmed",
                              content.candidateProblems),
                           content.candidateProblems) +
                ")\n";
    text += XTUIFormat(_("No answer within %lld s declines."),
                       static_cast<long long>(fTimeout.count())) +
            "\n";
    // Keys pressed before the question is on the screen answer nothing; keys pressed once it is
    // shown must all count, so the flush comes before the question is written.
    EnterKeyMode();
    ::tcflush(fInput, TCIFLUSH);
    fConsole.Write(text);
    PrintHint();

    fLoop.Watch(fInput, POLLIN, [this](short revents) { OnInput(revents); });
    fDeadline = fLoop.AddTimer(EventLoop::Clock::now() + fTimeout, [this] {
        fDeadline = 0;
        Finish(false, AnswerSource::Timeout);
    });
    fConsole.SetAfterStatus([this] { PrintHint(); });
    fConsole.SetPromptLineOpen(true);
}

void TerminalPrompt::PrintHint() {
    if (!fQuestion) return;
    // TRANSLATORS: the keys (a, d, i, r, +, -) stay as they are: the prompt reads those.
    std::string hint = _("Keys: a allow checked fonts · d deny · i details");
    if (!fQuestion->content.fonts.empty())
        hint += _(" · numbers then Enter (10, 2 4-6) check/uncheck · + all · - none");
    if (OffersRemember(*fQuestion))
        hint += fAnswer.remember ? _(" · r remember (on)") : _(" · r remember (off)");
    fConsole.Write(hint + "\n> " + fTyped);
}

// Text of the prompt's own, on lines of its own: the prompt line is cleared first and drawn again
// below.
void TerminalPrompt::Say(const std::string& text) {
    fConsole.Write(Console::kClearLine + text);
    PrintHint();
}

// "  2 [x] DejaVu Sans Book (file:///usr/share/fonts/…/DejaVuSans.ttf)": the family where the file
// could be read as a font, else the URL alone.
std::string TerminalPrompt::FontLine(size_t i) const {
    std::string url = SafeForDisplay(fQuestion->content.fontTexts[i]);
    std::string family = i < fFamilies.size() ? SafeForDisplay(fFamilies[i], 200) : std::string();
    std::string mark = IsNewFont(*fQuestion, i) ? std::string(_("(new) ")) : std::string();
    // A font from the network is marked in words, as in the dialog.
    if (i < fDetails.fonts.size() && fDetails.fonts[i].path.empty())
        mark += "(" + FontNotLocalText() + ") ";
    return "  " + std::to_string(i + 1) + (fAnswer.chosen[i] ? " [x] " : " [ ] ") + mark +
           (family.empty() ? url : family + " (" + url + ")") + "\n";
}

void TerminalPrompt::PrintDetails() {
    std::string text = std::string(_("Details:")) + "\n";
    std::string details = DetailsText(fDetails);
    size_t start = 0;
    while (start < details.size()) {
        size_t end = details.find('\n', start);
        if (end == std::string::npos) end = details.size();
        text += "  " + details.substr(start, end - start) + "\n";
        start = end + 1;
    }
    Say(text);
}

void TerminalPrompt::PrintSelection() {
    std::string text = std::string(_("Fonts:")) + "\n";
    size_t count = 0;
    for (size_t i = 0; i < fAnswer.chosen.size(); ++i) {
        count += fAnswer.chosen[i];
        // Every checked font is on the screen before `a` allows it, also one past the list.
        if (i < kFontsListed || fAnswer.chosen[i]) text += FontLine(i);
    }
    size_t unseen = 0;
    for (size_t i = kFontsListed; i < fAnswer.chosen.size(); ++i) unseen += !fAnswer.chosen[i];
    if (unseen)
        text += "  " + XTUIFormat(P_("… and %zu more, not checked", "… and %zu more, not checked",
                                     unseen),
                                  unseen) +
                "\n";
    text += XTUIFormat(_("checked: %zu of %zu"), count, fAnswer.chosen.size()) + "\n";
    Say(text);
}

// "10", "2 4-6", "1,3": each number or range flips those fonts; anything else is said and
// changes nothing.
void TerminalPrompt::ApplyNumbers() {
    std::string typed = std::move(fTyped);
    fTyped.clear();
    size_t count = fAnswer.chosen.size();
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t i = 0;
    auto number = [&](size_t* value) {
        size_t start = i;
        while (i < typed.size() && typed[i] >= '0' && typed[i] <= '9') ++i;
        if (i == start || i - start > 6) return false;
        *value = std::strtoul(typed.substr(start, i - start).c_str(), nullptr, 10);
        return true;
    };
    while (i < typed.size()) {
        if (typed[i] == ' ' || typed[i] == ',') {
            ++i;
            continue;
        }
        size_t first = 0, last = 0;
        bool ok = number(&first);
        last = first;
        if (ok && i < typed.size() && typed[i] == '-') {
            ++i;
            ok = number(&last);
        }
        if (!ok || first < 1 || last < first || last > count) {
            Say(XTUIFormat(_("not a font number here: \"%s\" (fonts are 1 to %zu)"), typed.c_str(),
                           count) +
                "\n");
            return;
        }
        ranges.emplace_back(first, last);
    }
    if (ranges.empty()) {
        Say("");
        return;
    }
    for (const auto& [first, last] : ranges)
        for (size_t font = first; font <= last; ++font)
            fAnswer.chosen[font - 1] = !fAnswer.chosen[font - 1];
    PrintSelection();
}

void TerminalPrompt::OnInput(short revents) {
    char keys[64];
    ssize_t n = ::read(fInput, keys, sizeof keys);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0 || (revents & (POLLHUP | POLLERR))) {
        // The terminal is gone: nobody can answer here any more.
        Finish(false, AnswerSource::TerminalClosed);
        return;
    }
    for (ssize_t i = 0; i < n && fQuestion; ++i) OnKey(keys[i]);
}

void TerminalPrompt::OnKey(char key) {
    // An arrow or function key arrives as ESC [ ... or ESC O ... ending in a letter: without
    // this, the Up arrow (ESC [ A) would have allowed and the Left arrow (ESC [ D) denied.
    if (fEscape == Escape::Started && (key == '[' || key == 'O')) {
        fEscape = Escape::Sequence;
        return;
    }
    if (fEscape == Escape::Sequence) {
        if (key >= 0x40 && key <= 0x7E) fEscape = Escape::None;
        return;
    }
    fEscape = Escape::None;
    bool typing = !fTyped.empty();
    if ((key >= '0' && key <= '9') || (typing && (key == ' ' || key == ',' || key == '-'))) {
        if (fTyped.size() < 200) {
            fTyped += key;
            fConsole.Write(std::string(1, key));
        }
        return;
    }
    switch (key) {
        case '\r':
        case '\n':
            if (typing) ApplyNumbers();
            return;
        case 0x7F:
        case '\b':
            if (!typing) return;
            fTyped.pop_back();
            fConsole.Write(std::string(Console::kClearLine) + "> " + fTyped);
            return;
        case 0x1B:
            fEscape = Escape::Started;
            fTyped.clear();
            fConsole.Write(std::string(Console::kClearLine) + "> ");
            return;
        default: break;
    }
    fTyped.clear();
    switch (key) {
        case 'a':
        case 'A':
        case 'y':
        case 'Y': Finish(true, AnswerSource::Terminal); return;
        case 'd':
        case 'D':
        case 'n':
        case 'N': Finish(false, AnswerSource::Terminal); return;
        case 'i':
        case 'I': PrintDetails(); return;
        case '+':
        case '-':
            // "+" checks the fonts the list shows; one past it is checked by its number.
            fAnswer.chosen.assign(fAnswer.chosen.size(), false);
            if (key == '+')
                for (size_t i = 0; i < fAnswer.chosen.size() && i < kFontsListed; ++i)
                    fAnswer.chosen[i] = true;
            PrintSelection();
            return;
        case 'r':
        case 'R':
            if (!OffersRemember(*fQuestion)) return;
            fAnswer.remember = !fAnswer.remember;
            Say((fAnswer.remember
                     ? XTUIFormat(_("remember: on, this answer will be kept for %s"),
                                  SafeForDisplay(fQuestion->peer.executable, 1000).c_str()) +
                           "\n" + RememberMeaningText(SafeForDisplay(
                                 fQuestion->peer.executable.substr(
                                     fQuestion->peer.executable.rfind('/') + 1),
                                 200))
                     : std::string(_("remember: off"))) +
                "\n");
            return;
        default: break;
    }
}

void TerminalPrompt::Finish(bool allow, AnswerSource by) {
    if (!fQuestion) return;
    fAnswer.allow = allow;
    fAnswer.by = by;
    if (by == AnswerSource::Timeout) {
        fAnswer.remember = false;
        fConsole.Write(std::string(Console::kClearLine) + "-> " +
                       XTUIFormat(_("no answer within %lld s: declined"),
                                  static_cast<long long>(fTimeout.count())) +
                       "\n");
    } else if (by == AnswerSource::TerminalClosed) {
        fAnswer.remember = false;
        fConsole.Write(std::string(Console::kClearLine) + "-> " +
                       _("the terminal closed: declined") + "\n");
    } else if (allow) {
        size_t count = 0;
        for (bool chosen : fAnswer.chosen) count += chosen;
        size_t total = fAnswer.chosen.size();
        fConsole.Write(
            std::string(Console::kClearLine) + "-> " +
            XTUIFormat(fAnswer.remember
                           ? P_("allowed %zu of %zu font (remembered)",
                                "allowed %zu of %zu fonts (remembered)", total)
                           : P_("allowed %zu of %zu font", "allowed %zu of %zu fonts", total),
                       count, total) +
            "\n");
    } else {
        fConsole.Write(std::string(Console::kClearLine) + "-> " +
                       (fAnswer.remember ? _("denied (remembered)") : _("denied")) + "\n");
    }
    AnswerHandler done = std::move(fDone);
    Answer answer = std::move(fAnswer);
    Close();
    done(std::move(answer));
}

void TerminalPrompt::Withdraw(const std::string& why) {
    if (!fQuestion) return;
    fConsole.Write(std::string(Console::kClearLine) + "-> " +
                   XTUIFormat(_("question %llu withdrawn: %s"),
                              static_cast<unsigned long long>(fQuestion->number), why.c_str()) +
                   "\n");
    Close();
}

void TerminalPrompt::Close() {
    fQuestion = nullptr;
    fDone = nullptr;
    fConsole.SetAfterStatus(nullptr);
    fConsole.SetPromptLineOpen(false);
    fLoop.Unwatch(fInput);
    if (fDeadline) fLoop.CancelTimer(fDeadline);
    fDeadline = 0;
    LeaveKeyMode();
}
