// SPDX-License-Identifier: MIT
#include "EventLoop.h"

#include <poll.h>

#include <cerrno>
#include <vector>

// Multiplexes descriptor handlers and one-shot timers over poll. Each pass of Run rebuilds the
// poll set from fWatches, so a descriptor added by a handler is first polled on the next pass.
// Ready descriptors are served before due timers, and fStopping is checked between handlers.
void EventLoop::Watch(int fd, short events, ReadyHandler handler) {
    fWatches[fd] = Watched{events, std::move(handler)};
}

void EventLoop::Unwatch(int fd) { fWatches.erase(fd); }

EventLoop::TimerID EventLoop::AddTimer(Clock::time_point deadline, TimerHandler handler) {
    TimerID timer = fNextTimer++;
    fTimers.emplace(timer, std::make_pair(deadline, std::move(handler)));
    return timer;
}

void EventLoop::CancelTimer(TimerID timer) { fTimers.erase(timer); }

int EventLoop::MillisecondsToNextTimer() const {
    if (fTimers.empty()) return -1;
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [id, timer] : fTimers)
        if (timer.first < next) next = timer.first;
    // Rounded up, so that 0.3 ms left waits 1 ms instead of spinning on zero timeouts until the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    if (left < 0) return 0;
    // A timer 90 s away wakes poll after 60 s with nothing due; the next pass waits out the rest.
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

void EventLoop::RunDueTimers() {
    auto now = Clock::now();
    // Ids are collected first because handlers may add or cancel timers, which could invalidate an
    // iterator over fTimers.
    std::vector<TimerID> due;
    for (const auto& [id, timer] : fTimers)
        if (timer.first <= now) due.push_back(id);
    for (TimerID id : due) {
        auto found = fTimers.find(id);
        if (found == fTimers.end()) continue;  // cancelled by an earlier timer's handler
        TimerHandler handler = std::move(found->second.second);
        fTimers.erase(found);
        handler();
        if (fStopping) return;
    }
}

void EventLoop::Run() {
    fStopping = false;
    while (!fStopping) {
        std::vector<pollfd> fds;
        fds.reserve(fWatches.size());
        for (const auto& [fd, watched] : fWatches) fds.push_back(pollfd{fd, watched.events, 0});
        int ready = ::poll(fds.data(), fds.size(), MillisecondsToNextTimer());
        // After EINTR every revents is still 0, so only timers run.
        if (ready < 0 && errno != EINTR) return;
        for (const pollfd& entry : fds) {
            if (fStopping) return;
            if (entry.revents == 0) continue;
            // A handler run before this one may have removed or replaced the watch.
            auto found = fWatches.find(entry.fd);
            if (found == fWatches.end()) continue;
            // A copy, so a handler can unwatch its own descriptor while running.
            ReadyHandler handler = found->second.handler;
            handler(entry.revents);
        }
        if (!fStopping) RunDueTimers();
    }
}
