// SPDX-License-Identifier: MIT
#include "FontFamilies.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <zel/ZelFd.h>

#include "FontFamily.h"

namespace {

// Reads font names in a forked child and collects them over a pipe, one line per path in the order
// of the paths. The parent gathers text until the child closes the pipe or the deadline passes,
// then kills and reaps the child and splits the text into names. Line position is the sole link
// between a name and its path, so both sides must keep the order.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void ReadInChild(int out, const std::vector<std::string>& paths) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const std::string& path : paths) {
        std::string name = FontFamily(path);
        // A newline inside a name would count as an extra line and shift the names after it to the
        // wrong paths.
        for (char& c : name)
            if (c == '\n') c = ' ';
        WriteAll(out, name + "\n");
    }
    ::_exit(0);
}

}  // namespace

std::vector<std::string> FontFamilies(const std::vector<std::string>& paths,
                                      std::chrono::milliseconds most) {
    std::vector<std::string> names(paths.size());
    bool any = false;
    for (const std::string& path : paths) any = any || !path.empty();
    int fds[2];
    // With nothing but empty paths there is no need to fork; the caller gets one empty name per
    // path.
    if (!any || ::pipe2(fds, O_CLOEXEC) != 0) return names;
    zel::Fd readEnd(fds[0]), writeEnd(fds[1]);
    // The agent's signal handlers must not run in the child: all signals stay blocked there.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::fork();
    if (pid == 0) ReadInChild(writeEnd.get(), paths);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return names;
    // The parent's copy of the write end must go, or read would never report the end of the pipe
    // after the child exits.
    writeEnd = zel::Fd();

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        // Worked out anew each round, so a child that trickles out bytes cannot stretch the total
        // wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{readEnd.get(), POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::kill(pid, SIGKILL);
    // Reaping leaves no zombie behind. Until then the pid stays reserved, so the kill above cannot
    // hit another process.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Only whole lines count: a reader stopped half-way leaves the rest unnamed.
    size_t start = 0;
    // For three paths and the text "Sans\nSer" the result is "Sans", "", "".
    for (size_t i = 0; i < names.size(); ++i) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        names[i] = text.substr(start, end - start);
        start = end + 1;
    }
    return names;
}
