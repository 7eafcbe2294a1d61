// SPDX-License-Identifier: MIT
// What the port tests and their fixture process agree on: the fixture agent's messages, the echo
// reply layout, test patterns, and frames written byte by byte from docs/protocol.md (not from the
// library's own framing code, so that the tests pin the documented wire format).
#ifndef XTUI_TESTS_PORTS_PORT_PROTOCOL_H
#define XTUI_TESTS_PORTS_PORT_PROTOCOL_H

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

namespace ports {

// Two-way: kept unanswered until kReleaseHeldMessage; the agent prints "held <id> <pid>".
constexpr int32_t kHoldMessage = 77;
// Two-way: answers every held request with "released"; replies with how many it answered.
constexpr int32_t kReleaseHeldMessage = 78;
// Two-way: replies with the log of one-way requests received so far (OneWayLogEntry lines).
constexpr int32_t kOneWayLogMessage = 80;
// Any other two-way request is echoed (EncodeEcho); any other one-way request is logged.

inline uint64_t Fnv1a(const uint8_t* bytes, size_t length) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

inline std::string OneWayLogEntry(int32_t id, const uint8_t* bytes, size_t length) {
    return std::to_string(id) + ":" + std::to_string(length) + ":" +
           std::to_string(Fnv1a(bytes, length)) + "\n";
}

// Echo reply: int32 id, int32 sender pid, uint32 sender uid, uint32 mode length, mode, body.
inline std::vector<uint8_t> EncodeEcho(int32_t id, pid_t pid, uid_t uid, const std::string& mode,
                                       const uint8_t* body, size_t length) {
    std::vector<uint8_t> out(16 + mode.size() + length);
    int32_t pid32 = pid;
    uint32_t uid32 = uid, modeLength = static_cast<uint32_t>(mode.size());
    std::memcpy(out.data(), &id, 4);
    std::memcpy(out.data() + 4, &pid32, 4);
    std::memcpy(out.data() + 8, &uid32, 4);
    std::memcpy(out.data() + 12, &modeLength, 4);
    if (!mode.empty()) std::memcpy(out.data() + 16, mode.data(), mode.size());
    if (length) std::memcpy(out.data() + 16 + mode.size(), body, length);
    return out;
}

struct Echo {
    int32_t id = 0;
    int32_t pid = 0;
    uint32_t uid = 0;
    std::string mode;
    std::vector<uint8_t> body;
};

inline bool DecodeEcho(const uint8_t* bytes, size_t length, Echo* echo) {
    if (length < 16) return false;
    uint32_t modeLength;
    std::memcpy(&echo->id, bytes, 4);
    std::memcpy(&echo->pid, bytes + 4, 4);
    std::memcpy(&echo->uid, bytes + 8, 4);
    std::memcpy(&modeLength, bytes + 12, 4);
    if (modeLength > length - 16) return false;
    echo->mode.assign(reinterpret_cast<const char*>(bytes + 16), modeLength);
    echo->body.assign(bytes + 16 + modeLength, bytes + length);
    return true;
}

// Sizes that cross the frame header, page and socket-buffer boundaries, up to 256 KiB.
inline size_t SizeFor(unsigned seed, int i) {
    static const size_t kSizes[] = {0, 1, 19, 20, 21, 4095, 4096, 65537, 200000, 262144};
    return kSizes[(seed + static_cast<unsigned>(i)) % (sizeof kSizes / sizeof kSizes[0])];
}

// One echoed two-way request through the library; "" when the reply matches, else what went wrong.
inline std::string EchoRoundTrip(__ZelMessagePort* port, size_t size, uint32_t seed) {
    std::vector<uint8_t> body = Pattern(size, seed);
    zel::Ref<const __ZelData> request = zel::Ref<const __ZelData>::Adopt(
        ZelDataCreate(kZelAllocatorDefault, body.data(), static_cast<ZelIndex>(body.size())));
    int32_t id = 100 + static_cast<int32_t>(seed % 100000);
    const __ZelData* replyData = nullptr;
    int32_t status =
        ZelMessagePortSendRequest(port, id, request.get(), 30, 60,
                                  ZelStringGetConstant("VantorUIAgentMessageMode"), &replyData);
    if (status != kZelMessagePortSuccess) return "status " + std::to_string(status);
    if (!replyData) return "no reply";
    zel::Ref<const __ZelData> reply = zel::Ref<const __ZelData>::Adopt(replyData);
    Echo echo;
    if (!DecodeEcho(ZelDataGetBytePtr(reply.get()),
                    static_cast<size_t>(ZelDataGetLength(reply.get())), &echo))
        return "short reply";
    if (echo.id != id) return "id " + std::to_string(echo.id);
    if (echo.pid != getpid()) return "pid " + std::to_string(echo.pid);
    if (echo.uid != geteuid()) return "uid " + std::to_string(echo.uid);
    if (echo.mode != "VantorUIAgentMessageMode") return "mode " + echo.mode;
    if (echo.body != body) return "body of " + std::to_string(echo.body.size()) + " bytes differs";
    return "";
}

// A frame as docs/protocol.md lays it out: magic "ZELP", version 1, kind, mode length (uint16),
// id (int32), sequence (uint32), body length (uint32), all in host order; then mode and body.
inline std::vector<uint8_t> Frame(uint8_t kind, int32_t id, uint32_t sequence,
                                  const std::string& mode, const std::string& body) {
    std::vector<uint8_t> out(20);
    std::memcpy(out.data(), "ZELP", 4);
    out[4] = 1;
    out[5] = kind;
    uint16_t modeLength = static_cast<uint16_t>(mode.size());
    uint32_t bodyLength = static_cast<uint32_t>(body.size());
    std::memcpy(out.data() + 6, &modeLength, 2);
    std::memcpy(out.data() + 8, &id, 4);
    std::memcpy(out.data() + 12, &sequence, 4);
    std::memcpy(out.data() + 16, &bodyLength, 4);
    out.insert(out.end(), mode.begin(), mode.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace ports

#endif
