// SPDX-License-Identifier: MIT
#include "ZelMessagePortIO.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cmath>

#include "ZelNonBlocking.h"

namespace zel {

namespace {

constexpr double kMaxTimeoutSeconds = 365.0 * 24 * 3600;

int64_t MonotonicNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Waits for `events` until the deadline. True when the socket is ready (or in error, which the
// next send/recv reports); false when the deadline passed.
bool WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        int64_t left = deadline.RemainingNanoseconds();
        if (left <= 0) return false;
        pollfd p = {fd, events, 0};
        timespec ts = {static_cast<time_t>(left / 1000000000),
                       static_cast<long>(left % 1000000000)};
        int n = ppoll(&p, 1, &ts, nullptr);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;  // cannot wait: give up as a timeout
    }
}

}  // namespace

Deadline Deadline::After(double seconds) {
    Deadline d;
    d.fAt = MonotonicNow();
    if (!(seconds > 0)) return d;  // also NaN
    if (seconds > kMaxTimeoutSeconds) seconds = kMaxTimeoutSeconds;
    d.fAt += static_cast<int64_t>(std::ceil(seconds * 1e9));
    return d;
}

bool Deadline::Expired() const { return RemainingNanoseconds() <= 0; }

int64_t Deadline::RemainingNanoseconds() const {
    int64_t left = fAt - MonotonicNow();
    return left > 0 ? left : 0;
}

TransferResult SendWithDeadline(int fd, iovec* iov, int iovCount, const Deadline& deadline,
                                size_t* written) {
    *written = 0;
    iovCount = ConsumeIovec(iov, iovCount, 0);
    while (iovCount > 0) {
        IoResult result = SendSome(fd, iov, iovCount);
        switch (result.status) {
            case IoStatus::Done:
                *written += result.count;
                iovCount = ConsumeIovec(iov, iovCount, result.count);
                break;
            case IoStatus::WouldBlock:
                if (!WaitFor(fd, POLLOUT, deadline)) return TransferResult::TimedOut;
                break;
            case IoStatus::PeerGone: return TransferResult::PeerClosed;
            case IoStatus::Failed: return TransferResult::Failed;
        }
    }
    return TransferResult::Done;
}

bool WaitUntilPeerHasRead(int fd, const Deadline& deadline) {
    // There is no event for "the peer has read". An agent at work reads within microseconds of
    // being woken, so the first looks only yield the processor (a sleep that short would last the
    // timer slack, 50 µs, instead); after those, sleeps double up to a millisecond.
    constexpr int kYields = 64;
    int64_t pause = int64_t{20} * 1000;
    for (int look = 0;; ++look) {
        int unread = 0;
        if (::ioctl(fd, SIOCOUTQ, &unread) != 0) return false;
        if (unread == 0) return true;
        int64_t left = deadline.RemainingNanoseconds();
        if (left <= 0) return false;
        if (look < kYields) {
            sched_yield();
            continue;
        }
        if (pause > left) pause = left;
        pollfd p = {fd, POLLRDHUP, 0};
        timespec ts = {0, static_cast<long>(pause)};
        // Hanging up wakes the wait at once; what was unread is dropped with the connection.
        if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return true;
        if (pause < int64_t{1000} * 1000) pause *= 2;
    }
}

TransferResult ReceiveSomeWithDeadline(int fd, uint8_t* buffer, size_t length,
                                       const Deadline& deadline, size_t* got) {
    *got = 0;
    bool waited = deadline.Expired();
    for (;;) {
        if (!waited && !WaitFor(fd, POLLIN, deadline)) return TransferResult::TimedOut;
        waited = false;
        IoResult result = ReceiveSome(fd, buffer, length);
        switch (result.status) {
            case IoStatus::Done: *got = result.count; return TransferResult::Done;
            case IoStatus::WouldBlock:
                if (deadline.Expired()) return TransferResult::TimedOut;
                break;
            case IoStatus::PeerGone: return TransferResult::PeerClosed;
            case IoStatus::Failed: return TransferResult::Failed;
        }
    }
}

}  // namespace zel
