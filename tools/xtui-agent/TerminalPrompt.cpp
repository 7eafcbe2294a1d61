/*
 * Asks a question on the terminal and takes single keys as the answer. Ask prints the question,
 * then sets up the input watch, the deadline timer and the status hook; OnInput hands each key to
 * OnKey, which edits fAnswer or ends the question. Finish and Withdraw both go through Close,
 * which undoes that setup, but only Finish calls the handler. A null fQuestion means that no
 * question is open.
 */
#include "TerminalPrompt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "DisplayText.h"

namespace {
constexpr size_t kFontsListed = 50;
constexpr size_t kRequestLinesListed = 20;
}  // namespace

TerminalPrompt::TerminalPrompt(EventLoop& loop, Console& console, int inputFd,
                               std::chrono::seconds timeout)
    : fLoop(loop), fConsole(console), fInput(inputFd), fTimeout(timeout) {}

TerminalPrompt::~TerminalPrompt() { LeaveKeyMode(); }

// Single keys without Enter and without echo; ISIG stays so that Ctrl-C still stops the agent.
void TerminalPrompt::EnterKeyMode() {
    termios mode;
    // This fails when the input is not a terminal; no mode is saved then, and LeaveKeyMode has
    // nothing to restore.
    if (::tcgetattr(fInput, &mode) != 0) return;
    fSavedMode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With VMIN 1 and VTIME 0 a read returns as soon as one byte is there, without a timer.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(fInput, TCSANOW, &mode);
}

// Dropping the saved mode makes a second call do nothing, so Close and the destructor can both
// call this.
void TerminalPrompt::LeaveKeyMode() {
    if (fSavedMode) ::tcsetattr(fInput, TCSANOW, &*fSavedMode);
    fSavedMode.reset();
}

void TerminalPrompt::Ask(const Question& question, AnswerHandler done) {
    // Only the address is kept, so the caller's question must stay alive until it is answered or
    // withdrawn.
    fQuestion = &question;
    fDone = std::move(done);
    fAnswer = Answer{};
    fAnswer.chosen = InitialChoice(question);

    const AutoActivationRequest& content = question.content;
    std::string text = "\n== xtui-agent: question " + std::to_string(question.number) +
                       ": may this application activate fonts? ==\n";
    for (const std::string& line : DescribeAsker(question)) text += line + "\n";
    text += "Request:\n";
    std::vector<std::string> entries = ReadableLines(content.requestDictionary, kRequestLinesListed);
    if (entries.empty()) text += "  (none)\n";
    for (const std::string& line : entries) text += "  " + line + "\n";
    text += "Fonts:\n";
    if (content.fonts.empty()) text += "  (none)\n";
    for (size_t i = 0; i < content.fonts.size() && i < kFontsListed; ++i)
        text += "  " + std::to_string(i + 1) + (fAnswer.chosen[i] ? " [x] " : " [ ] ") + SafeForDisplay(content.fontTexts[i]) + "\n";
    // Fonts past the fiftieth are not listed but still belong to the answer: with 60 fonts this
    // line says 10 more, and + or - sets all 60.
    if (content.fonts.size() > kFontsListed)
        text += "  … and " + std::to_string(content.fonts.size() - kFontsListed) +
                " more, checked with the others by + and -\n";
    if (content.candidateProblems)
        text += "  (" + std::to_string(content.candidateProblems) +
                " candidates were not URLs and are never confirmed)\n";
    text += "No answer within " + std::to_string(fTimeout.count()) + " s declines.\n";
    // Keys pressed before the question is on the screen answer nothing; keys pressed once it is
    // shown must all count, so the flush comes before the question is written.
    EnterKeyMode();
    ::tcflush(fInput, TCIFLUSH);
    fConsole.Write(text);
    PrintHint();

    fLoop.Watch(fInput, POLLIN, [this](short revents) { OnInput(revents); });
    fDeadline = fLoop.AddTimer(EventLoop::Clock::now() + fTimeout, [this] {
        // The timer has just fired, so its ID is cleared first and Close does not cancel it.
        fDeadline = 0;
        Finish(false, AnswerSource::Timeout);
    });
    fConsole.SetAfterStatus([this] { PrintHint(); });
}

void TerminalPrompt::PrintHint() {
    if (!fQuestion) return;
    std::string hint = "Keys: a allow checked fonts · d deny";
    if (!fQuestion->content.fonts.empty()) hint += " · 1-9 check/uncheck · + all · - none";
    if (OffersRemember(*fQuestion))
        hint += std::string(" · r remember (") + (fAnswer.remember ? "on" : "off") + ")";
    fConsole.Write(hint + "\n> ");
}

void TerminalPrompt::PrintSelection() {
    std::string checked;
    size_t count = 0;
    for (size_t i = 0; i < fAnswer.chosen.size(); ++i) {
        if (!fAnswer.chosen[i]) continue;
        ++count;
        // The count covers every checked font, the numbers only those that were listed with a
        // number.
        if (i < kFontsListed) checked += " " + std::to_string(i + 1);
    }
    // substr(1) drops the leading space: fonts 1 and 3 of 5 give "checked: 2 of 5 (1 3)".
    fConsole.Write("\nchecked: " + std::to_string(count) + " of " +
                   std::to_string(fAnswer.chosen.size()) + (count ? " (" + checked.substr(1) + ")" : "") +
                   "\n");
    PrintHint();
}

void TerminalPrompt::OnInput(short revents) {
    char keys[64];
    ssize_t n = ::read(fInput, keys, sizeof keys);
    // An interrupted read or one without data does not mean that the terminal closed; the watch
    // stays and calls again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Zero bytes means end of input. A hangup or error ends the question too, even if keys were
    // read with it; those keys are dropped.
    if (n <= 0 || (revents & (POLLHUP | POLLERR))) {
        // The terminal is gone: nobody can answer here any more.
        Finish(false, AnswerSource::TerminalClosed);
        return;
    }
    // One read can bring several keys. A key that ends the question leaves fQuestion null, and
    // OnKey dereferences it for r, so it is checked before each key.
    for (ssize_t i = 0; i < n && fQuestion; ++i) OnKey(keys[i]);
}

void TerminalPrompt::OnKey(char key) {
    switch (key) {
        case 'a': case 'A': case 'y': case 'Y': Finish(true, AnswerSource::Terminal); return;
        case 'd': case 'D': case 'n': case 'N': Finish(false, AnswerSource::Terminal); return;
        case '+': case '-':
            fAnswer.chosen.assign(fAnswer.chosen.size(), key == '+');
            PrintSelection();
            return;
        case 'r': case 'R':
            // The key is ignored where the hint does not offer it, so remember stays off for a
            // risky question.
            if (!OffersRemember(*fQuestion)) return;
            fAnswer.remember = !fAnswer.remember;
            fConsole.Write(std::string("\nremember: ") +
                           (fAnswer.remember ? "on, this answer will be kept for " +
                                                   SafeForDisplay(fQuestion->peer.executable, 1000)
                                             : "off") + "\n");
            PrintHint();
            return;
        default:
            if (key >= '1' && key <= '9') {
                // '3' gives index 2; with only two fonts that is out of range and the key does
                // nothing.
                size_t index = static_cast<size_t>(key - '1');
                if (index < fAnswer.chosen.size()) {
                    fAnswer.chosen[index] = !fAnswer.chosen[index];
                    PrintSelection();
                }
            }
    }
}

// Remember is cleared when the question times out or the terminal closes, since the user gave no
// answer to keep. A denial by key keeps it, so a "no" can be remembered as well.
void TerminalPrompt::Finish(bool allow, AnswerSource by) {
    if (!fQuestion) return;
    fAnswer.allow = allow;
    fAnswer.by = by;
    if (by == AnswerSource::Timeout) {
        fAnswer.remember = false;
        fConsole.Write("\n-> no answer within " + std::to_string(fTimeout.count()) +
                       " s: declined\n");
    } else if (by == AnswerSource::TerminalClosed) {
        fAnswer.remember = false;
        fConsole.Write("\n-> the terminal closed: declined\n");
    } else if (allow) {
        size_t count = 0;
        for (bool chosen : fAnswer.chosen) count += chosen;
        fConsole.Write("\n-> allowed " + std::to_string(count) + " of " +
                       std::to_string(fAnswer.chosen.size()) + " fonts" +
                       (fAnswer.remember ? " (remembered)" : "") + "\n");
    } else {
        fConsole.Write(std::string("\n-> denied") + (fAnswer.remember ? " (remembered)" : "") + "\n");
    }
    // Close clears fDone, so the handler is moved out first. It is called last, when the watch,
    // the timer and the key mode of this question are already gone.
    AnswerHandler done = std::move(fDone);
    Answer answer = std::move(fAnswer);
    Close();
    done(std::move(answer));
}

void TerminalPrompt::Withdraw(const std::string& why) {
    if (!fQuestion) return;
    fConsole.Write("\n-> question " + std::to_string(fQuestion->number) + " withdrawn: " + why +
                   "\n");
    Close();
}

void TerminalPrompt::Close() {
    fQuestion = nullptr;
    fDone = nullptr;
    fConsole.SetAfterStatus(nullptr);
    fLoop.Unwatch(fInput);
    if (fDeadline) fLoop.CancelTimer(fDeadline);
    fDeadline = 0;
    LeaveKeyMode();
}
