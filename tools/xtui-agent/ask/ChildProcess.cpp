// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ExecutableSearch.h"

namespace {

// dup2 that also works when the descriptor is already in place (then only close-on-exec is
// cleared). Async-signal-safe: runs between fork and exec.
bool PlaceDescriptor(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeChild(pid_t parent, const char* program, char* const* arguments, int input,
                              int output, int errors, const sigset_t& none) {
    // A helper must not outlive the agent: a dialog of a killed agent would wait for an answer
    // nobody receives. The signal follows the thread that forked, which is the agent's one loop
    // thread. Checked after the call, since the agent may have died before it.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    // The agent ignores SIGPIPE and catches the stop signals; the child starts from defaults.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
    if (!PlaceDescriptor(input, STDIN_FILENO) || !PlaceDescriptor(output, STDOUT_FILENO) ||
        !PlaceDescriptor(errors, STDERR_FILENO))
        ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, arguments, environ);
    ::_exit(127);
}

}  // namespace

std::optional<ChildProcess> StartChildProcess(const std::vector<std::string>& argv,
                                              bool captureOutput, bool feedInput,
                                              bool captureErrors) {
    if (argv.empty()) return std::nullopt;
    std::optional<std::string> program =
        !argv[0].empty() && argv[0][0] == '/' ? std::optional<std::string>(argv[0]) : FindExecutableOnPath(argv[0]);
    if (!program) return std::nullopt;

    zel::Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.valid()) return std::nullopt;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    zel::Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    int inputFds[2] = {-1, -1};
    if (feedInput && ::pipe2(inputFds, O_CLOEXEC) != 0) return std::nullopt;
    zel::Fd childInput(inputFds[0]), feed(inputFds[1]);
    int errorFds[2] = {-1, -1};
    if (captureErrors && ::pipe2(errorFds, O_CLOEXEC) != 0) return std::nullopt;
    zel::Fd errorsRead(errorFds[0]), errorsWrite(errorFds[1]);
    // The agent writes the child's input as the pipe takes it, never waiting on the child.
    if (feedInput && ::fcntl(feed.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    // No signal handler of the agent's may run in the child before the defaults are back.
    sigset_t all, none, previous;
    sigfillset(&all);
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        BecomeChild(parent, program->c_str(), arguments.data(),
                    feedInput ? childInput.get() : devNull.get(),
                    captureOutput ? writeEnd.get() : devNull.get(),
                    captureErrors ? errorsWrite.get() : devNull.get(), none);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return std::nullopt;

    ChildProcess child;
    child.pid = pid;
    if (captureOutput) child.output = std::move(readEnd);
    if (feedInput) child.input = std::move(feed);
    if (captureErrors) child.errors = std::move(errorsRead);
    return child;
}

void ChildReaper::ReapExited() {
    for (auto child = fChildren.begin(); child != fChildren.end();) {
        int status = 0;
        pid_t reaped = ::waitpid(child->first, &status, WNOHANG);
        if (reaped == 0) {
            ++child;
            continue;
        }
        ExitHandler handler = std::move(child->second);
        child = fChildren.erase(child);
        if (handler) handler(reaped < 0 ? -1 : status);
    }
}

void ChildReaper::TerminateAll() {
    for (const auto& [pid, handler] : fChildren) ::kill(pid, SIGTERM);
}
