/*
 * Asks a question through a zenity process and turns its output and exit status into an Answer.
 * Ask starts the child and sets up three callbacks: pipe readable, child exited, deadline passed.
 * The pipe's end and the exit may come in either order, and MaybeFinish acts once both are in.
 * Each way to an answer goes through Finish, while Withdraw closes the dialog without one; both
 * use Close, which resets the state for the next Ask.
 */
#include "DialogPrompt.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "DisplayText.h"

namespace {
// zenity prints only an extra button's label, never the checked rows, so remembering an allow is
// a row of the list that goes out with the checked fonts: the answer stays exactly the checked
// fonts. A denial needs no fonts, so it can have a button of its own.
constexpr char kRememberRow[] = "remember";
constexpr char kAlwaysDeny[] = "Always deny";
// The exit status zenity gives when its --timeout runs out.
constexpr int kZenityTimedOut = 5;

// zenity ends its output with a newline, which would spoil the exact comparisons with kAlwaysDeny
// and kRememberRow.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
}  // namespace

bool DialogPrompt::IsAvailable() {
    return HasDisplay() && FindExecutableOnPath("zenity").has_value();
}

DialogPrompt::DialogPrompt(EventLoop& loop, Console& console, ChildReaper& reaper,
                           std::chrono::seconds timeout)
    : fLoop(loop), fConsole(console), fReaper(reaper), fTimeout(timeout) {}

DialogPrompt::~DialogPrompt() { Close(); }

void DialogPrompt::Ask(const Question& question, AnswerHandler done) {
    // Only the pointer is kept: the caller must keep the question alive until the handler is
    // called or Withdraw returns.
    fQuestion = &question;
    fDone = std::move(done);
    ++fGeneration;
    fOutputText.clear();
    fOutputClosed = fExited = false;

    std::string text = "An application asks to activate fonts.\n\n";
    for (const std::string& line : DescribeAsker(question)) text += EscapedForMarkup(line) + "\n";
    std::vector<std::string> entries = ReadableLines(question.content.requestDictionary, 12);
    if (!entries.empty()) text += "\nRequest:\n";
    for (const std::string& line : entries) text += "  " + EscapedForMarkup(line) + "\n";

    std::vector<std::string> argv = {
        "zenity", "--list", "--checklist", "--title=xtui-agent: font activation",
        "--width=760", "--height=520", "--text=" + text, "--ok-label=Allow", "--cancel-label=Deny",
        "--column=Use", "--column=No.", "--column=Font", "--print-column=2", "--separator=,",
        "--timeout=" + std::to_string(fTimeout.count())};
    bool remember = OffersRemember(question);
    if (remember) argv.push_back(std::string("--extra-button=") + kAlwaysDeny);
    argv.push_back("--");  // what follows is list data, even when it starts with '-'
    std::vector<bool> checked = InitialChoice(question);
    for (size_t i = 0; i < question.content.fontTexts.size(); ++i) {
        // Column 2, the one zenity prints, holds the font's index plus one; MaybeFinish subtracts
        // the one again.
        argv.push_back(checked[i] ? "TRUE" : "FALSE");
        argv.push_back(std::to_string(i + 1));
        argv.push_back(SafeForDisplay(question.content.fontTexts[i], 2000));
    }
    if (remember) {
        // Starts unchecked, so that an allow is remembered only when the user asks for it.
        argv.push_back("FALSE");
        argv.push_back(kRememberRow);
        argv.push_back("Remember this answer for " + SafeForDisplay(question.peer.executable, 1000) +
                       " and do not ask again");
    }

    std::optional<ChildProcess> child = StartChildProcess(argv, true);
    if (!child) {
        fConsole.Status("could not start zenity: question " + std::to_string(question.number) +
                        " declined");
        Answer answer;
        answer.by = AnswerSource::DialogFailed;
        // The handler may free the question and even start the next Ask, so nothing here may touch
        // the question or the members afterwards.
        Finish(std::move(answer));
        return;
    }
    fPid = child->pid;
    fOutput = std::move(child->output);
    fConsole.Status("question " + std::to_string(question.number) + " shown in a dialog (pid " +
                    std::to_string(fPid) + ")");
    // The reaper keeps its handler after Close has killed the child. If the first Ask made this 1,
    // Close makes it 2 and the next Ask 3, so the late exit of the first dialog is not taken for
    // the second's.
    uint64_t generation = fGeneration;
    fLoop.Watch(fOutput.get(), POLLIN, [this](short) { OnOutput(); });
    fReaper.Watch(fPid, [this, generation](int status) {
        if (generation == fGeneration) OnExit(status);
    });
    // zenity keeps its own timeout; this one holds should it not.
    fDeadline = fLoop.AddTimer(EventLoop::Clock::now() + fTimeout + std::chrono::seconds(2), [this] {
        // This timer has already fired, so Close must not cancel it.
        fDeadline = 0;
        Answer answer;
        answer.by = AnswerSource::Timeout;
        Finish(std::move(answer));
    });
}

void DialogPrompt::OnOutput() {
    char buffer[4096];
    ssize_t n = ::read(fOutput.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Falls through at the end of the pipe, on a read error, or once 1 MiB is held; what was just
    // read is then dropped and the output counts as complete.
    if (n > 0 && fOutputText.size() < 1 << 20) {
        fOutputText.append(buffer, static_cast<size_t>(n));
        return;
    }
    // Unwatched while the descriptor is still open: once closed, its number may be given to
    // another file.
    fLoop.Unwatch(fOutput.get());
    fOutput.Reset();
    fOutputClosed = true;
    MaybeFinish();
}

void DialogPrompt::OnExit(int status) {
    // The child has been collected and its pid may be reused, so Close must not signal it.
    fPid = -1;
    fExited = true;
    fStatus = status;
    MaybeFinish();
}

void DialogPrompt::MaybeFinish() {
    if (!fQuestion || !fOutputClosed || !fExited) return;
    Answer answer;
    answer.chosen.assign(fQuestion->content.fonts.size(), false);
    std::string output = Trimmed(fOutputText);
    // A child killed by a signal has no exit code; -1 ends up as DialogFailed below.
    int code = WIFEXITED(fStatus) ? WEXITSTATUS(fStatus) : -1;
    answer.by = AnswerSource::Dialog;
    if (code == 0) {
        answer.allow = true;
        size_t start = 0;
        // With three fonts, "1,3,remember" gives chosen {true, false, true} and sets remember.
        // Numbers outside 1 to the font count are ignored.
        while (start < output.size()) {
            size_t end = output.find(',', start);
            if (end == std::string::npos) end = output.size();
            std::string item = output.substr(start, end - start);
            start = end + 1;
            if (item == kRememberRow) {
                answer.remember = OffersRemember(*fQuestion);
                continue;
            }
            long number = std::strtol(item.c_str(), nullptr, 10);
            if (number >= 1 && static_cast<size_t>(number) <= answer.chosen.size())
                answer.chosen[static_cast<size_t>(number - 1)] = true;
        }
    } else if (code == 1 && output == kAlwaysDeny && OffersRemember(*fQuestion)) {
        // The extra button exits with 1 just like Deny, so only the printed label tells them
        // apart.
        answer.remember = true;
    } else if (code == kZenityTimedOut) {
        answer.by = AnswerSource::Timeout;
    } else if (code != 1) {
        answer.by = AnswerSource::DialogFailed;
    }
    Finish(std::move(answer));
}

void DialogPrompt::Finish(Answer answer) {
    if (!fQuestion) return;
    // Taken out before Close clears fDone, and called last because it may lead straight into the
    // next Ask.
    AnswerHandler done = std::move(fDone);
    Close();
    done(std::move(answer));
}

void DialogPrompt::Withdraw(const std::string& why) {
    if (!fQuestion) return;
    fConsole.Status("question " + std::to_string(fQuestion->number) + " withdrawn (" + why +
                    "): dialog closed");
    Close();
}

void DialogPrompt::Close() {
    if (fPid > 0) ::kill(fPid, SIGTERM);  // the reaper still collects it
    fPid = -1;
    // Makes the exit handler of the dialog being closed stale.
    ++fGeneration;
    if (fOutput.valid()) fLoop.Unwatch(fOutput.get());
    fOutput.Reset();
    if (fDeadline) fLoop.CancelTimer(fDeadline);
    fDeadline = 0;
    fQuestion = nullptr;
    fDone = nullptr;
}
