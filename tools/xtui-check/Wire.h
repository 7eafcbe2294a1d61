// SPDX-License-Identifier: MIT
// The frames of the agent port, written and read byte by byte as docs/protocol.md lays them out,
// with nothing of libzel's own port code: the kit checks that code too, so it must not share it.
#ifndef XTUI_CHECK_WIRE_H
#define XTUI_CHECK_WIRE_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <zel/ZelFd.h>

namespace kit {

inline constexpr size_t kHeaderLength = 20;
inline constexpr uint32_t kWireMaxBody = 64u * 1024u * 1024u;
inline constexpr uint16_t kMaxReplyMode = 255;
inline constexpr char kReplyMode[] = "VantorUIAgentMessageMode";

enum : uint8_t { kKindOneWay = 1, kKindTwoWay = 2, kKindReply = 3 };

// The fields of a header as they lie on the wire, unchecked, so that bad ones can be written.
struct RawHeader {
    char magic[4] = {'Z', 'E', 'L', 'P'};
    uint8_t version = 1;
    uint8_t kind = kKindOneWay;
    uint16_t modeLength = 0;
    int32_t id = 0;
    uint32_t sequence = 0;
    uint32_t bodyLength = 0;
};

std::string EncodeHeader(const RawHeader& header);
// A whole frame: the header made to fit `mode` and `body`.
std::string EncodeFrame(uint8_t kind, int32_t id, uint32_t sequence, std::string_view mode,
                        std::string_view body);
RawHeader DecodeHeader(const uint8_t* bytes);
// What is wrong with a header by the docs' rules for `direction` ("request" or "reply"); empty
// when nothing is.
std::string HeaderFault(const RawHeader& header, bool isReply);

// Seconds on the monotonic clock.
double Now();

struct Frame {
    RawHeader header;
    std::string mode;
    std::string body;
};

enum class ReadOutcome { Frame, Closed, Cut, TimedOut, BadHeader, Failed };
const char* OutcomeText(ReadOutcome outcome);

// One stream socket with deadlines on everything; never raises SIGPIPE.
class Stream {
public:
    Stream() = default;
    explicit Stream(zel::Fd fd) : fFd(std::move(fd)) {}
    static std::optional<Stream> Connect(const std::string& path, std::string* error);

    int fd() const { return fFd.get(); }
    bool valid() const { return fFd.get() >= 0; }
    void Close() { fFd.Reset(); }

    // False when not every byte went before `seconds` passed or the peer went away.
    bool WriteAll(std::string_view bytes, double seconds);
    // Reads one frame. BadHeader: the header (in frame->header) breaks the docs' rules; nothing
    // it announces is read. Cut: the peer closed inside a frame.
    ReadOutcome ReadFrame(double seconds, Frame* frame, bool isReply = true);
    // True when the peer closes (end of stream or reset) within `seconds`; *bytes counts what it
    // sent before.
    bool WaitForClose(double seconds, size_t* bytes);
    // True when the peer has read every byte written (the kernel's unread count is 0) within
    // `seconds`.
    bool WaitUntilRead(double seconds);
    // True when nothing arrives within `seconds` (the peer neither sends nor closes).
    bool StaysQuiet(double seconds);
    // The peer's credentials.
    bool PeerCredentials(pid_t* pid, uid_t* uid) const;

private:
    bool WaitFor(short events, double deadline);
    std::string fPending;  // bytes read past the last frame
    zel::Fd fFd;
};

}  // namespace kit

#endif
