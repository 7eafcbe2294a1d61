// SPDX-License-Identifier: MIT
// Blocking-with-deadline I/O on a non-blocking stream socket, for the client side of a port.
// One deadline on the monotonic clock covers a whole transfer: partial writes, EINTR and wake-ups
// only use up what is left of it.
#ifndef ZEL_MESSAGE_PORT_IO_H
#define ZEL_MESSAGE_PORT_IO_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace zel {

class Deadline {
public:
    // `seconds` of 0, negative or NaN is a deadline that has already passed; huge values are
    // capped (a deadline a year away is no deadline worth keeping).
    static Deadline After(double seconds);
    bool Expired() const;
    // Nanoseconds left, 0 when expired.
    int64_t RemainingNanoseconds() const;

private:
    int64_t fAt = 0;  // CLOCK_MONOTONIC nanoseconds
};

enum class TransferResult {
    Done,
    TimedOut,
    PeerClosed,  // end of stream, reset or broken pipe
    Failed,      // any other error
};

// Writes every byte of `iov` (modified as it goes). Stores the count written in *written.
// Never raises SIGPIPE. The first attempt is made even with the deadline already passed, so a
// timeout of 0 still hands over what the socket takes at once.
TransferResult SendWithDeadline(int fd, iovec* iov, int iovCount, const Deadline& deadline,
                                size_t* written);
// Waits until the peer has read every byte written to `fd` (the kernel's count of bytes still in
// the socket falls to 0), the peer hangs up, or the deadline passes. True when the bytes were read
// (or the peer went away having had the chance to read them); false when the deadline passed or
// the count cannot be had. No byte goes over the wire for this.
bool WaitUntilPeerHasRead(int fd, const Deadline& deadline);
// How long a one-way request waits for the agent's read at most: long enough for an agent busy
// with other clients, short enough that a caller holding a lock (a UI thread) hardly notices one
// that never reads.
inline constexpr double kZelOneWayReadWaitSeconds = 1.0;

// Reads at least one and at most `length` bytes, storing the count in *got. Waits for the socket
// before reading (what is read is the answer to what was just sent, not there yet); with the
// deadline already passed it reads once without waiting.
TransferResult ReceiveSomeWithDeadline(int fd, uint8_t* buffer, size_t length,
                                       const Deadline& deadline, size_t* got);

}  // namespace zel

#endif
