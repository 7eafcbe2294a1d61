#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

std::optional<ChildProcess> StartChildProcess(const std::vector<std::string>& argv,
                                              bool captureOutput) {
    if (argv.empty()) return std::nullopt;
    std::optional<std::string> program = FindExecutableOnPath(argv[0]);
    if (!program) return std::nullopt;

    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The agent ignores SIGPIPE and catches the stop signals; the child starts from defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, arguments.data(),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return std::nullopt;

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
