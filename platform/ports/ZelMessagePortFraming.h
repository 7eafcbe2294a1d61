// SPDX-License-Identifier: MIT
// The frame that carries one request or reply over a port's stream socket. docs/protocol.md is
// the contract for other implementations; any change here changes the wire and needs a new
// version number.
//
//   offset  width  field
//   0       4      magic: the bytes 'Z' 'E' 'L' 'P'
//   4       1      version: 1
//   5       1      kind: 1 request, 2 request that wants a reply, 3 reply
//   6       2      M: length of the reply mode text (uint16, host order); 0 unless kind is 2
//   8       4      message id (int32, host order)
//   12      4      sequence number (uint32, host order)
//   16      4      L: body length (uint32, host order), at most kZelFrameMaxBodyLength
//   20      M      the reply mode, UTF-8
//   20+M    L      the body
#ifndef ZEL_MESSAGE_PORT_FRAMING_H
#define ZEL_MESSAGE_PORT_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel {

inline constexpr uint8_t kZelFrameMagic[4] = {'Z', 'E', 'L', 'P'};
inline constexpr uint8_t kZelFrameVersion = 1;
inline constexpr size_t kZelFrameHeaderLength = 20;
// Neither side allocates for a body larger than this; a frame announcing more is a bad frame.
inline constexpr uint32_t kZelFrameMaxBodyLength = 64u * 1024u * 1024u;
inline constexpr uint16_t kZelFrameMaxReplyModeLength = 255;

enum class FrameKind : uint8_t {
    Request = 1,
    RequestWantingReply = 2,
    Reply = 3,
};

struct FrameHeader {
    FrameKind kind = FrameKind::Request;
    uint16_t replyModeLength = 0;
    int32_t messageID = 0;
    uint32_t sequence = 0;
    uint32_t bodyLength = 0;
};

inline void EncodeFrameHeader(const FrameHeader& header, uint8_t out[kZelFrameHeaderLength]) {
    std::memcpy(out, kZelFrameMagic, 4);
    out[4] = kZelFrameVersion;
    out[5] = static_cast<uint8_t>(header.kind);
    std::memcpy(out + 6, &header.replyModeLength, 2);
    std::memcpy(out + 8, &header.messageID, 4);
    std::memcpy(out + 12, &header.sequence, 4);
    std::memcpy(out + 16, &header.bodyLength, 4);
}

// False for anything a well-behaved peer never sends: wrong magic or version, unknown kind, a
// reply mode outside a request that wants a reply or longer than allowed, a body over the limit.
// The caller drops the connection then; nothing announced by a bad header is ever allocated.
inline bool DecodeFrameHeader(const uint8_t in[kZelFrameHeaderLength], FrameHeader* header) {
    if (std::memcmp(in, kZelFrameMagic, 4) != 0 || in[4] != kZelFrameVersion) return false;
    uint8_t kind = in[5];
    if (kind < 1 || kind > 3) return false;
    header->kind = static_cast<FrameKind>(kind);
    std::memcpy(&header->replyModeLength, in + 6, 2);
    std::memcpy(&header->messageID, in + 8, 4);
    std::memcpy(&header->sequence, in + 12, 4);
    std::memcpy(&header->bodyLength, in + 16, 4);
    if (header->replyModeLength > kZelFrameMaxReplyModeLength) return false;
    if (header->replyModeLength != 0 && header->kind != FrameKind::RequestWantingReply)
        return false;
    if (header->bodyLength > kZelFrameMaxBodyLength) return false;
    return true;
}

}  // namespace zel

#endif
