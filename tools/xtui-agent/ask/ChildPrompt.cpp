// SPDX-License-Identifier: MIT
#include "ChildPrompt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DisplayText.h"

namespace {
constexpr size_t kMostOutput = 1 << 20;
constexpr size_t kMostErrors = 64 << 10;

// The last non-empty line of what a child said on its standard error, for the log.
std::string LastLine(const std::string& text) {
    // For "a\nb\n\n" the last character kept is at 2 and the newline before it at 1, so the result
    // is "b".
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
}
}  // namespace

ChildPrompt::ChildPrompt(EventLoop& loop, Console& console, ChildReaper& reaper,
                         std::chrono::seconds timeout)
    : fTimeout(timeout), fLoop(loop), fConsole(console), fReaper(reaper) {}

ChildPrompt::~ChildPrompt() { Close(); }

// Starts the child and then waits for three events in any order: its output closes, its errors
// close and it exits. The question is kept by address and must stay alive until it is answered or
// withdrawn.
void ChildPrompt::Ask(const Question& question, AnswerHandler done) {
    fQuestion = &question;
    fDone = std::move(done);
    ++fGeneration;
    fOutputText.clear();
    fErrorText.clear();
    fOutputClosed = fErrorsClosed = fExited = false;

    Command command = CommandFor(question);
    bool feed = !command.input.empty();
    std::optional<ChildProcess> child = StartChildProcess(command.argv, true, feed, true);
    if (!child) {
        fConsole.Status("could not start " + command.argv.front() + " for question " +
                        std::to_string(question.number));
        Answer answer;
        answer.by = AnswerSource::DialogFailed;
        // Here the handler runs before Ask returns, so a caller must be ready for that.
        Finish(std::move(answer));
        return;
    }
    fPid = child->pid;
    fOutput = std::move(child->output);
    fErrors = std::move(child->errors);
    fConsole.Status("question " + std::to_string(question.number) + " shown in a dialog (pid " +
                    std::to_string(fPid) + "): " + command.argv.front());
    // The reaper may report this child after its question was closed and another one opened. Ask
    // and Close both raise fGeneration, so the copy no longer matches and the late exit is
    // ignored.
    uint64_t generation = fGeneration;
    fLoop.Watch(fOutput.get(), POLLIN, [this](short) { OnOutput(); });
    fLoop.Watch(fErrors.get(), POLLIN, [this](short) { OnErrors(); });
    if (feed) {
        fInput = std::move(child->input);
        fInputText = std::move(command.input);
        fInputWritten = 0;
        fLoop.Watch(fInput.get(), POLLOUT, [this](short) { OnInput(); });
    }
    fReaper.Watch(fPid, [this, generation](int status) {
        if (generation == fGeneration) OnExit(status);
    });
    // The child's own countdown should end first: with a timeout of 60 s the agent gives up after
    // 62 s.
    fDeadline = fLoop.AddTimer(EventLoop::Clock::now() + fTimeout + kGrace, [this] {
        fDeadline = 0;
        Answer answer;
        answer.by = AnswerSource::Timeout;
        Finish(std::move(answer));
    });
}

void ChildPrompt::OnInput() {
    // A write may take only part of the text; fInputWritten keeps the position, so the next call
    // goes on from there.
    while (fInputWritten < fInputText.size()) {
        ssize_t n = ::write(fInput.get(), fInputText.data() + fInputWritten,
                            fInputText.size() - fInputWritten);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // the pipe is full: wait for POLLOUT again
        if (n <= 0) break;                     // the child closed its input: it answers anyway
        fInputWritten += static_cast<size_t>(n);
    }
    CloseInput();
}

void ChildPrompt::CloseInput() {
    // Unwatch needs the descriptor number, so it comes before the close; afterwards the system may
    // give that number to another file.
    if (fInput.valid()) fLoop.Unwatch(fInput.get());
    fInput.Reset();
    fInputText.clear();
}

void ChildPrompt::OnOutput() {
    char buffer[4096];
    ssize_t n = ::read(fOutput.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of file, a read error and output that has already reached kMostOutput all fall through
    // to closing the pipe. The size is checked before the append, so the text can pass the cap by
    // less than one buffer.
    if (n > 0 && fOutputText.size() < kMostOutput) {
        fOutputText.append(buffer, static_cast<size_t>(n));
        return;
    }
    fLoop.Unwatch(fOutput.get());
    fOutput.Reset();
    fOutputClosed = true;
    MaybeFinish();
}

// "exit status 1", "killed by signal 11".
static std::string EndedHow(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    // The reaper passes -1 when waitpid failed, which is neither an exit nor a signal.
    return "ended";
}

// Read to its end, kept up to a cap: a chatty child is never stopped by a full pipe.
void ChildPrompt::OnErrors() {
    char buffer[4096];
    ssize_t n = ::read(fErrors.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) {
        // Only what still fits is kept: with 65000 bytes held and 4096 read, 536 are added to
        // reach 65536. The rest is read and dropped.
        if (fErrorText.size() < kMostErrors)
            fErrorText.append(buffer, std::min(static_cast<size_t>(n), kMostErrors - fErrorText.size()));
        return;
    }
    fLoop.Unwatch(fErrors.get());
    fErrors.Reset();
    fErrorsClosed = true;
    MaybeFinish();
}

void ChildPrompt::OnExit(int status) {
    // The pid has been collected and may be reused, so Close must not send it a signal.
    fPid = -1;
    fExited = true;
    fStatus = status;
    MaybeFinish();
}

void ChildPrompt::MaybeFinish() {
    // Each of the three events calls this and only the last one gets past. Going by the exit alone
    // could lose output still waiting in a pipe.
    if (!fQuestion || !fOutputClosed || !fErrorsClosed || !fExited) return;
    Answer answer = Interpret(*fQuestion, fStatus, fOutputText, fErrorText);
    if (answer.by == AnswerSource::DialogFailed || answer.by == AnswerSource::DialogUnavailable) {
        std::string said = SafeForDisplay(LastLine(fErrorText), 300);
        fConsole.Status("question " + std::to_string(fQuestion->number) + ": " + Name() +
                        " could not ask (" + EndedHow(fStatus) + ")" +
                        (said.empty() ? std::string() : ": " + said));
    }
    // Whatever the child says, only a question's own fonts can be chosen, and remembering only
    // where it is offered.
    answer.chosen.resize(fQuestion->content.fonts.size(), false);
    if (!OffersRemember(*fQuestion)) answer.remember = false;
    Finish(std::move(answer));
}

void ChildPrompt::Finish(Answer answer) {
    if (!fQuestion) return;
    // The handler is moved out because Close clears fDone, and it is called after Close so that it
    // finds this prompt without an open question.
    AnswerHandler done = std::move(fDone);
    Close();
    done(std::move(answer));
}

void ChildPrompt::Withdraw(const std::string& why) {
    if (!fQuestion) return;
    fConsole.Status("question " + std::to_string(fQuestion->number) + " withdrawn (" + why +
                    "): dialog closed");
    Close();
}

void ChildPrompt::Close() {
    // fPid is still positive only when no exit was reported, as after a timeout or a withdrawal.
    if (fPid > 0) ::kill(fPid, SIGTERM);  // the reaper still collects it
    fPid = -1;
    // From here on the exit of the child just signalled no longer matches and cannot touch a later
    // question.
    ++fGeneration;
    if (fOutput.valid()) fLoop.Unwatch(fOutput.get());
    fOutput.Reset();
    if (fErrors.valid()) fLoop.Unwatch(fErrors.get());
    fErrors.Reset();
    CloseInput();
    if (fDeadline) fLoop.CancelTimer(fDeadline);
    fDeadline = 0;
    fQuestion = nullptr;
    fDone = nullptr;
}
