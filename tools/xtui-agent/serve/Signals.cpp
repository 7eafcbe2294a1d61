// SPDX-License-Identifier: MIT
#include "Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "ChildProcess.h"
#include "EventLoop.h"

namespace {

// Carries signals from handler context into the event loop as single bytes in a pipe.
// InstallSignalHandlers makes the pipe and stores its write end here before it installs OnSignal;
// WatchSignals then reads the bytes in the loop. Both ends must stay open while the handlers are
// installed.
int gSignalPipe = -1;

void OnSignal(int signal) {
    // write may change errno under the code that was interrupted, so the value is put back.
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(gSignalPipe, &number, 1);
    errno = saved;
}

}  // namespace

bool InstallSignalHandlers(zel::Fd& readEnd, zel::Fd& writeEnd) {
    int fds[2];
    // Non-blocking, so that a full pipe cannot hang the handler or an empty one the loop.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    gSignalPipe = writeEnd.get();
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

void WatchSignals(EventLoop& loop, int readEnd, ChildReaper& reaper, int* stopSignal) {
    loop.Watch(readEnd, POLLIN, [&loop, readEnd, &reaper, stopSignal](short) {
        unsigned char numbers[64];
        ssize_t n = ::read(readEnd, numbers, sizeof numbers);
        bool childEnded = false;
        // A failed read gives -1 and the loop body never runs. Several SIGCHLD bytes lead to one
        // ReapExited call, and of several stop signals the last one is kept.
        for (ssize_t i = 0; i < n; ++i) {
            if (numbers[i] == SIGCHLD) childEnded = true;
            else *stopSignal = numbers[i];
        }
        if (childEnded) reaper.ReapExited();
        if (*stopSignal) loop.Stop();
    });
}
