// SPDX-License-Identifier: MIT
// Helpers shared by the codec tests: streams spelled field by field in host order, a log sink
// that records lines, owners for values, flatten and read in one call.
#ifndef XTUI_TESTS_CODEC_TEST_SUPPORT_H
#define XTUI_TESTS_CODEC_TEST_SUPPORT_H

#include <zel/Zel.h>
#include <zel/ZelRef.h>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "TZelFlattenContext.h"
#include "TZelResurrectContext.h"
#include "ZelStreamBlock.h"
#include "ZelStreamFormat.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;
using Value = zel::Ref<const void>;

// A stream spelled field by field: I() is a 32-bit field in host order, B() single bytes.
class StreamBuilder {
public:
    // Copying the raw bytes gives host order and needs no alignment, so a field may follow a
    // payload of odd length.
    StreamBuilder& I(int32_t value) {
        uint8_t raw[4];
        memcpy(raw, &value, 4);
        fBytes.insert(fBytes.end(), raw, raw + 4);
        return *this;
    }
    StreamBuilder& B(std::initializer_list<uint8_t> bytes) {
        fBytes.insert(fBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    StreamBuilder& Text(const std::string& text) {
        fBytes.insert(fBytes.end(), text.begin(), text.end());
        return *this;
    }
    StreamBuilder& Append(const Bytes& bytes) {
        fBytes.insert(fBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    StreamBuilder& Zeros(size_t count) {
        fBytes.insert(fBytes.end(), count, 0);
        return *this;
    }
    Bytes Build() const { return fBytes; }
    // Lets a finished chain stand wherever Bytes is expected, such as an expected value or the
    // argument of Append. Both this and Build copy, so the builder can still be extended
    // afterwards.
    operator Bytes() const { return fBytes; }

private:
    Bytes fBytes;
};

// The 54-byte example: {"ok": [true, <0A 0B 0C>, {}]}, each integer field in host order. The
// flattening and the zelstream tests both pin it.
inline Bytes Example54() {
    // Twelve integer fields take 48 bytes; the payloads add 2 for "ok", 1 for the boolean and 3
    // for the byte block, which makes 54. The empty set at the end is just its tag and a count of
    // 0.
    return StreamBuilder()
        .I(16)
        .I(1)
        .I(7)
        .I(2)
        .B({0x6F, 0x6B})
        .I(17)
        .I(3)
        .I(259)
        .I(1)
        .B({0x01})
        .I(18)
        .I(3)
        .B({0x0A, 0x0B, 0x0C})
        .I(256)
        .I(0);
}

// Records every log line while it lives.
class LogCapture {
public:
    // The sink is one setting for the whole process, so keep a single capture alive at a time: a
    // second one takes the lines over, and its end leaves no sink installed.
    LogCapture() { ZelLogSetSink(Sink, this); }
    ~LogCapture() { ZelLogSetSink(nullptr, nullptr); }
    // The sink was given this object's address, so a copy would receive no lines and its
    // destructor would switch the original off.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock, so the caller can look through it while further lines
    // arrive.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fLines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(fMutex);
        fLines.clear();
    }

private:
    static void Sink(int32_t level, const char* line, void* context) {
        auto* capture = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(capture->fMutex);
        // Error lines are stored as they are, others get a "(level N) " prefix. A test that
        // compares the start of a line therefore also fails if the line came at another level.
        capture->fLines.push_back(level == kZelLogLevelError
                                      ? line
                                      : std::string("(level ") + std::to_string(level) + ") " +
                                            line);
    }
    std::mutex fMutex;
    std::vector<std::string> fLines;
};

// Takes over the reference that a Create function returned. For a borrowed object such as
// kZelBooleanTrue use Value::Retain, or the release at the end would be one too many.
inline Value Adopt(const void* value) { return Value::Adopt(value); }

inline Value String(const char* utf8) {
    return Adopt(ZelStringCreateWithCString(kZelAllocatorDefault, utf8, kZelStringEncodingUTF8));
}

inline Value Int(int32_t value) {
    return Adopt(ZelNumberCreate(kZelAllocatorDefault, kZelNumberIntType, &value));
}

inline Value Data(const Bytes& bytes) {
    return Adopt(ZelDataCreate(kZelAllocatorDefault, bytes.data(), ZelIndex(bytes.size())));
}

// With the type callbacks the array keeps its own references, so callers may pass members held
// only by temporaries.
inline Value Array(std::initializer_list<const void*> members) {
    std::vector<const void*> values(members);
    return Adopt(ZelArrayCreate(kZelAllocatorDefault, values.data(), ZelIndex(values.size()),
                                &kZelTypeArrayCallBacks));
}

inline Value Set(std::initializer_list<const void*> members) {
    std::vector<const void*> values(members);
    return Adopt(ZelSetCreate(kZelAllocatorDefault, values.data(), ZelIndex(values.size()),
                              &kZelTypeSetCallBacks));
}

// Splits the pairs into two parallel arrays, in which the key and value of an entry share an
// index.
inline Value Dictionary(std::initializer_list<std::pair<const void*, const void*>> entries) {
    std::vector<const void*> keys, values;
    for (const auto& entry : entries) {
        keys.push_back(entry.first);
        values.push_back(entry.second);
    }
    return Adopt(ZelDictionaryCreate(kZelAllocatorDefault, keys.data(), values.data(),
                                     ZelIndex(keys.size()), &kZelTypeDictionaryKeyCallBacks,
                                     &kZelTypeDictionaryValueCallBacks));
}

inline Value URL(const char* text, const __ZelURL* base = nullptr) {
    return Adopt(ZelURLCreateWithBytes(kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text),
                                       ZelIndex(strlen(text)), kZelStringEncodingUTF8, base));
}

// Fills sixteen consecutive bytes: UUID(0x40) holds 40 to 4F. The cast wraps values beyond 255.
inline Value UUID(uint8_t first) {
    ZelUUIDBytes bytes;
    for (int i = 0; i < 16; ++i) bytes.bytes[i] = uint8_t(first + i);
    return Adopt(ZelUUIDCreateFromUUIDBytes(kZelAllocatorDefault, bytes));
}

// The second argument is a count, not an end: CharacterSet(0x41, 2) holds 0x41 and 0x42.
inline Value CharacterSet(uint32_t first, uint32_t count) {
    return Adopt(ZelCharacterSetCreateWithCharactersInRange(
        kZelAllocatorDefault, ZelRangeMake(ZelIndex(first), ZelIndex(count))));
}

// A kind outside the ten that the stream knows.
inline ZelTypeID ForeignTypeID() {
    static const ZelRuntimeClass kClass = {"CodecTestForeign", nullptr, nullptr, nullptr, nullptr};
    // Registered once, on first use, so every foreign value in the process has the same type ID
    // and tests can expect it in log lines.
    static const ZelTypeID id = ZelRuntimeRegisterClass(&kClass);
    return id;
}

inline Value Foreign() {
    return Adopt(ZelRuntimeCreateInstance(kZelAllocatorDefault, ForeignTypeID(), 0));
}

inline Bytes Flatten(const void* value) {
    // The bytes are copied out before the block is released. A failed flatten comes back as an
    // empty vector, just as a null value does; use ZelStreamCreateBlock with a status to tell them
    // apart.
    zel::Ref<__ZelData> stream = ZelStreamCreateBlock(value);
    const uint8_t* bytes = ZelDataGetBytePtr(stream.get());
    return Bytes(bytes, bytes + ZelDataGetLength(stream.get()));
}

// Reads the whole buffer with the bounded reader; *cursor gets the offset where reading ended.
inline Value Read(const Bytes& bytes, size_t* cursor = nullptr) {
    ZelStreamStatus status;
    Value value = ZelStreamCopyValue(bytes.data(), bytes.size(), &status);
    if (cursor) *cursor = status.consumed;
    return value;
}

}  // namespace codec_test

#endif
