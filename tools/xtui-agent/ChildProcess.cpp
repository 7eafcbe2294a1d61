#include "ChildProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

std::optional<std::string> FindExecutableOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string directory = directories.substr(start, end - start);
        start = end + 1;
        if (directory.empty() || directory[0] != '/') continue;  // never the current directory
        std::string candidate = directory + "/" + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool HasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

namespace {

// dup2 that also works when the descriptor is already in place (then only close-on-exec is
// cleared). Async-signal-safe: runs between fork and exec.
bool PlaceDescriptor(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeChild(pid_t parent, const char* program, char* const* arguments,
                              int devNull, int output, const sigset_t& none) {
    // A helper must not outlive the agent: a dialog of a killed agent would wait for an answer
    // nobody receives. The signal follows the thread that forked, which is the agent's one loop
    // thread. Checked after the call, since the agent may have died before it.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    // The agent ignores SIGPIPE and catches the stop signals; the child starts from defaults.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
    if (!PlaceDescriptor(devNull, STDIN_FILENO) || !PlaceDescriptor(output, STDOUT_FILENO) ||
        !PlaceDescriptor(devNull, STDERR_FILENO))
        ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, arguments, environ);
    ::_exit(127);
}

}  // namespace

std::optional<ChildProcess> StartChildProcess(const std::vector<std::string>& argv,
                                              bool captureOutput) {
    if (argv.empty()) return std::nullopt;
    std::optional<std::string> program = FindExecutableOnPath(argv[0]);
    if (!program) return std::nullopt;

    zel::Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.valid()) return std::nullopt;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    zel::Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    // No signal handler of the agent's may run in the child before the defaults are back.
    sigset_t all, none, previous;
    sigfillset(&all);
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        BecomeChild(parent, program->c_str(), arguments.data(), devNull.get(),
                    captureOutput ? writeEnd.get() : devNull.get(), none);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return std::nullopt;

    ChildProcess child;
    child.pid = pid;
    if (captureOutput) child.output = std::move(readEnd);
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
