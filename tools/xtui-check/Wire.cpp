// SPDX-License-Identifier: MIT
#include "Wire.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kit {

// Encodes and decodes frames and moves them over a Unix stream socket with deadlines. A frame is a
// fixed header, then the reply mode, then the body, whose lengths the header carries. Stream keeps
// received bytes that no frame has used yet in fPending, which ReadFrame consumes and the closing
// and quiet checks take into account. The socket calls do not block; waiting goes through WaitFor,
// against a deadline on the monotonic clock.
std::string EncodeHeader(const RawHeader& header) {
    std::string out(kHeaderLength, '\0');
    std::memcpy(out.data(), header.magic, 4);
    out[4] = static_cast<char>(header.version);
    out[5] = static_cast<char>(header.kind);
    std::memcpy(out.data() + 6, &header.modeLength, 2);
    std::memcpy(out.data() + 8, &header.id, 4);
    std::memcpy(out.data() + 12, &header.sequence, 4);
    std::memcpy(out.data() + 16, &header.bodyLength, 4);
    return out;
}

// The lengths are narrowed to 16 and 32 bits without a check, so the mode must stay under 65536
// bytes. Magic and version are left as RawHeader starts them.
std::string EncodeFrame(uint8_t kind, int32_t id, uint32_t sequence, std::string_view mode,
                        std::string_view body) {
    RawHeader header;
    header.kind = kind;
    header.modeLength = static_cast<uint16_t>(mode.size());
    header.id = id;
    header.sequence = sequence;
    header.bodyLength = static_cast<uint32_t>(body.size());
    std::string out = EncodeHeader(header);
    out.append(mode);
    out.append(body);
    return out;
}

// Reads up to offset 20 without a length, so the caller must have a whole header. Fields are
// copied in host byte order, as EncodeHeader writes them, and memcpy avoids unaligned reads.
RawHeader DecodeHeader(const uint8_t* bytes) {
    RawHeader header;
    std::memcpy(header.magic, bytes, 4);
    header.version = bytes[4];
    header.kind = bytes[5];
    std::memcpy(&header.modeLength, bytes + 6, 2);
    std::memcpy(&header.id, bytes + 8, 4);
    std::memcpy(&header.sequence, bytes + 12, 4);
    std::memcpy(&header.bodyLength, bytes + 16, 4);
    return header;
}

// Returns the first fault found, magic first, since the other fields mean little without it.
// Requests and replies differ in the kinds allowed and in whether a reply mode may be present.
std::string HeaderFault(const RawHeader& header, bool isReply) {
    if (std::memcmp(header.magic, "ZELP", 4) != 0) return "magic is not ZELP";
    if (header.version != 1) return "version " + std::to_string(header.version) + ", not 1";
    if (isReply) {
        if (header.kind != kKindReply) return "kind " + std::to_string(header.kind) + ", not 3";
        if (header.modeLength != 0)
            return "a reply with a reply mode (M " + std::to_string(header.modeLength) + ")";
    } else {
        if (header.kind != kKindOneWay && header.kind != kKindTwoWay)
            return "kind " + std::to_string(header.kind) + ", not 1 or 2";
        if (header.modeLength > kMaxReplyMode)
            return "M " + std::to_string(header.modeLength) + ", over 255";
        if (header.kind == kKindOneWay && header.modeLength != 0)
            return "a one-way request with a reply mode (M " + std::to_string(header.modeLength) +
                   ")";
    }
    if (header.bodyLength > kWireMaxBody)
        return "L " + std::to_string(header.bodyLength) + ", over 64 MiB";
    return {};
}

// The monotonic clock keeps deadlines right when the wall clock is set during a run.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* OutcomeText(ReadOutcome outcome) {
    switch (outcome) {
        case ReadOutcome::Frame: return "a frame";
        case ReadOutcome::Closed: return "the connection closed";
        case ReadOutcome::Cut: return "the connection closed inside a frame";
        case ReadOutcome::TimedOut: return "nothing in time";
        case ReadOutcome::BadHeader: return "a bad header";
        case ReadOutcome::Failed: return "a socket error";
    }
    return "?";
}

std::optional<Stream> Stream::Connect(const std::string& path, std::string* error) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused too, because the zero byte at its end needs room.
    if (path.size() >= sizeof address.sun_path) {
        *error = "the socket path is too long";
        return std::nullopt;
    }
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    zel::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = "cannot connect to " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return Stream(std::move(fd));
}

// True means that poll reported something, which may be a hangup or an error and not the event
// asked for; the caller's next send or recv tells which.
bool Stream::WaitFor(short events, double deadline) {
    for (;;) {
        double left = deadline - Now();
        if (left <= 0) return false;
        pollfd p = {fFd.get(), events, 0};
        // Rounded up so that 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
        // deadline.
        int ms = static_cast<int>(std::ceil(left * 1000));
        int n = ::poll(&p, 1, ms);
        if (n > 0) return true;
        // A signal is no failure: the loop goes round with the time that is left.
        if (n < 0 && errno != EINTR) return false;
    }
}

// False can come after part of the bytes went out, so the stream is then inside a frame and cannot
// take another.
bool Stream::WriteAll(std::string_view bytes, double seconds) {
    const double deadline = Now() + seconds;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
        // process, and MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
        ssize_t n = ::send(fFd.get(), bytes.data() + done, bytes.size() - done,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

// After a timeout the partial bytes stay in fPending, so a later call can finish the same frame.
// After BadHeader they stay as well, and *frame holds just the decoded header.
ReadOutcome Stream::ReadFrame(double seconds, Frame* frame, bool isReply) {
    const double deadline = Now() + seconds;
    bool haveHeader = false;
    size_t need = kHeaderLength;
    for (;;) {
        if (!haveHeader && fPending.size() >= kHeaderLength) {
            frame->header = DecodeHeader(reinterpret_cast<const uint8_t*>(fPending.data()));
            // Checked before the body is awaited, so a length over the limit is refused without
            // buffering towards it.
            if (!HeaderFault(frame->header, isReply).empty()) return ReadOutcome::BadHeader;
            haveHeader = true;
            need = kHeaderLength + frame->header.modeLength + frame->header.bodyLength;
        }
        if (haveHeader && fPending.size() >= need) {
            frame->mode = fPending.substr(kHeaderLength, frame->header.modeLength);
            frame->body =
                fPending.substr(kHeaderLength + frame->header.modeLength, frame->header.bodyLength);
            // Only this frame is removed. With M 4 and L 100, everything after kHeaderLength + 104
            // bytes is kept for the next call.
            fPending.erase(0, need);
            return ReadOutcome::Frame;
        }
        char buffer[65536];
        ssize_t n = ::recv(fFd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            fPending.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(POLLIN, deadline)) return ReadOutcome::TimedOut;
            continue;
        }
        // Leftover bytes tell a close between frames from one inside a frame.
        if (n == 0 || errno == ECONNRESET)
            return fPending.empty() ? ReadOutcome::Closed : ReadOutcome::Cut;
        return ReadOutcome::Failed;
    }
}

// *bytes counts what was already pending plus what arrives while waiting. The new bytes are
// dropped, and the count is valid on false too.
bool Stream::WaitForClose(double seconds, size_t* bytes) {
    const double deadline = Now() + seconds;
    *bytes = fPending.size();
    for (;;) {
        if (!WaitFor(POLLIN, deadline)) return false;
        char buffer[65536];
        ssize_t n = ::recv(fFd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            *bytes += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return true;  // end of stream, reset, or another error: the connection is gone
    }
}

// SIOCOUTQ reports what was sent and has not yet left the queue towards the peer. No poll event
// marks that moment, hence the look every 2 ms. The queue is read before the clock, so 0 seconds
// still gets one look.
bool Stream::WaitUntilRead(double seconds) {
    const double deadline = Now() + seconds;
    for (;;) {
        int unread = 0;
        if (::ioctl(fFd.get(), SIOCOUTQ, &unread) != 0) return false;
        if (unread == 0) return true;
        if (Now() >= deadline) return false;
        timespec pause = {0, 2000000L};
        nanosleep(&pause, nullptr);
    }
}

// Bytes left over from an earlier read count as noise, and so does a close, which makes the socket
// readable.
bool Stream::StaysQuiet(double seconds) {
    if (!fPending.empty()) return false;
    const double deadline = Now() + seconds;
    return !WaitFor(POLLIN, deadline);
}

// The kernel records these when the connection is made, so they name the process of that moment,
// not one that was handed the socket later.
bool Stream::PeerCredentials(pid_t* pid, uid_t* uid) const {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fFd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    *pid = credentials.pid;
    *uid = credentials.uid;
    return true;
}

}  // namespace kit
