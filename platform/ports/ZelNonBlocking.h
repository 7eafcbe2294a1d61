// SPDX-License-Identifier: MIT
// One way to make a non-blocking system call on a socket: EINTR is retried, and every other
// outcome is one of four, so that no caller writes its own errno ladder.
#ifndef ZEL_NON_BLOCKING_H
#define ZEL_NON_BLOCKING_H

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>

namespace zel {

enum class IoStatus {
    Done,        // the call did something; IoResult::count says how much
    WouldBlock,  // nothing to do now: wait for the descriptor
    PeerGone,    // end of stream, reset, broken pipe
    Failed,      // any other error (errno still holds it)
};

struct IoResult {
    IoStatus status = IoStatus::Failed;
    size_t count = 0;  // bytes moved, or the new descriptor of an accept
};

inline IoStatus ClassifyError(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return IoStatus::WouldBlock;
    if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) return IoStatus::PeerGone;
    return IoStatus::Failed;
}

// Runs `call` (returning -1 and setting errno on failure, a count otherwise) until a signal no
// longer interrupts it.
template <typename Call>
IoResult NonBlockingCall(Call call) {
    for (;;) {
        auto n = call();
        if (n >= 0) return {IoStatus::Done, static_cast<size_t>(n)};
        if (errno == EINTR) continue;
        return {ClassifyError(errno), 0};
    }
}

// Reads at most `length` (> 0) bytes; end of stream is PeerGone.
inline IoResult ReceiveSome(int fd, void* buffer, size_t length) {
    IoResult result = NonBlockingCall([&] { return ::recv(fd, buffer, length, MSG_DONTWAIT); });
    if (result.status == IoStatus::Done && result.count == 0) result.status = IoStatus::PeerGone;
    return result;
}

// Writes what the socket takes now of `iov`. Never raises SIGPIPE.
inline IoResult SendSome(int fd, const iovec* iov, int iovCount) {
    msghdr message = {};
    message.msg_iov = const_cast<iovec*>(iov);
    message.msg_iovlen = static_cast<size_t>(iovCount);
    return NonBlockingCall([&] { return ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

// Takes one waiting connection (non-blocking, close-on-exec) into `count`. A connection that was
// aborted while it waited is skipped.
inline IoResult AcceptOne(int listener) {
    for (;;) {
        IoResult result = NonBlockingCall(
            [&] { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
        if (result.status == IoStatus::Failed && errno == ECONNABORTED) continue;
        return result;
    }
}

// Advances `iov` past `consumed` bytes; returns how many entries are left.
inline int ConsumeIovec(iovec*& iov, int iovCount, size_t consumed) {
    while (iovCount > 0 && consumed >= iov->iov_len) {
        consumed -= iov->iov_len;
        ++iov;
        --iovCount;
    }
    if (iovCount > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + consumed;
        iov->iov_len -= consumed;
    }
    return iovCount;
}

}  // namespace zel

#endif
