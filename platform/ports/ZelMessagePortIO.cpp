#include "ZelMessagePortIO.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cmath>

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
        timespec ts = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        int n = ppoll(&p, 1, &ts, nullptr);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;  // cannot wait: give up as a timeout
    }
}

bool IsPeerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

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
    while (iovCount > 0 && iov->iov_len == 0) {
        ++iov;
        --iovCount;
    }
    while (iovCount > 0) {
        msghdr message = {};
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<size_t>(iovCount);
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The first attempt is made even with a deadline already passed, so a timeout of
                // 0 still hands over what the socket takes at once.
                if (!WaitFor(fd, POLLOUT, deadline)) return TransferResult::TimedOut;
                continue;
            }
            return IsPeerGone(errno) ? TransferResult::PeerClosed : TransferResult::Failed;
        }
        *written += static_cast<size_t>(n);
        size_t consumed = static_cast<size_t>(n);
        while (iovCount > 0 && consumed >= iov->iov_len) {
            consumed -= iov->iov_len;
            ++iov;
            --iovCount;
        }
        if (iovCount > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + consumed;
            iov->iov_len -= consumed;
        }
    }
    return TransferResult::Done;
}

TransferResult ReceiveWithDeadline(int fd, uint8_t* buffer, size_t length,
                                   const Deadline& deadline) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = recv(fd, buffer + got, length - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return TransferResult::PeerClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLIN, deadline)) return TransferResult::TimedOut;
            continue;
        }
        return IsPeerGone(errno) ? TransferResult::PeerClosed : TransferResult::Failed;
    }
    return TransferResult::Done;
}

TransferResult ReceiveAnswerWithDeadline(int fd, uint8_t* buffer, size_t atLeast, size_t atMost,
                                         const Deadline& deadline, size_t* got) {
    *got = 0;
    // Right after a request went out its answer cannot be there yet: a read first would only fail
    // with EAGAIN. After a short read the socket is empty again, so the next step waits too.
    bool readable = deadline.Expired();
    while (*got < atLeast) {
        if (!readable && !WaitFor(fd, POLLIN, deadline)) return TransferResult::TimedOut;
        ssize_t n = recv(fd, buffer + *got, atMost - *got, MSG_DONTWAIT);
        if (n > 0) {
            *got += static_cast<size_t>(n);
            readable = false;
            continue;
        }
        if (n == 0) return TransferResult::PeerClosed;
        if (errno == EINTR) {
            readable = true;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            readable = false;
            continue;
        }
        return IsPeerGone(errno) ? TransferResult::PeerClosed : TransferResult::Failed;
    }
    return TransferResult::Done;
}

}  // namespace zel
