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
// Never raises SIGPIPE.
TransferResult SendWithDeadline(int fd, iovec* iov, int iovCount, const Deadline& deadline,
                                size_t* written);
// Reads exactly `length` bytes.
TransferResult ReceiveWithDeadline(int fd, uint8_t* buffer, size_t length,
                                   const Deadline& deadline);
// Reads at least `atLeast` and at most `atMost` bytes, storing the count in *got. Waits for the
// socket before the first read, for bytes that the peer has yet to send (the answer to what was
// just sent); with the deadline already passed it reads once without waiting.
TransferResult ReceiveAnswerWithDeadline(int fd, uint8_t* buffer, size_t atLeast, size_t atMost,
                                         const Deadline& deadline, size_t* got);

}  // namespace zel

#endif
