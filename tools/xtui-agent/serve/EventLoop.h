// SPDX-License-Identifier: MIT
// The agent's single-threaded loop: waits in poll on the message port's descriptor, the signal
// pipe, the terminal and dialog children, and runs timers on the monotonic clock. Everything the
// agent does happens in callbacks of this loop, on one thread, so the port's requests can be
// answered from any of them.
#ifndef XTUI_AGENT_EVENT_LOOP_H
#define XTUI_AGENT_EVENT_LOOP_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using ReadyHandler = std::function<void(short revents)>;
    using TimerHandler = std::function<void()>;
    using TimerID = uint64_t;

    // One handler per descriptor; watching a descriptor again replaces its handler.
    void Watch(int fd, short events, ReadyHandler handler);
    void Unwatch(int fd);

    TimerID AddTimer(Clock::time_point deadline, TimerHandler handler);
    void CancelTimer(TimerID timer);

    // Runs until Stop; handlers may add and remove watches and timers, and call Stop.
    void Run();
    void Stop() { fStopping = true; }

private:
    struct Watched {
        short events;
        ReadyHandler handler;
    };
    std::map<int, Watched> fWatches;
    std::map<TimerID, std::pair<Clock::time_point, TimerHandler>> fTimers;
    TimerID fNextTimer = 1;
    bool fStopping = false;

    int MillisecondsToNextTimer() const;
    void RunDueTimers();
};

#endif
