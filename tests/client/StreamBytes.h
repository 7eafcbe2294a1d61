// SPDX-License-Identifier: MIT
// Flattened value streams written by hand, byte for byte, for the requests the library must send
// and the replies a test agent gives. Integer fields are 32-bit, host order, unaligned.
#ifndef XTUI_TESTS_STREAM_BYTES_H
#define XTUI_TESTS_STREAM_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class StreamBytes {
public:
    StreamBytes& Int32(int32_t value) {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        fBytes.insert(fBytes.end(), raw, raw + 4);
        return *this;
    }
    StreamBytes& Raw(const std::string& text) {
        fBytes.insert(fBytes.end(), text.begin(), text.end());
        return *this;
    }
    StreamBytes& String(const std::string& text) { return Int32(7).Int32(Len(text)).Raw(text); }
    StreamBytes& URL(const std::string& text) { return Int32(257).Int32(Len(text)).Raw(text); }
    StreamBytes& Boolean(bool value) {
        Int32(259).Int32(1);
        fBytes.push_back(value ? 1 : 0);
        return *this;
    }
    StreamBytes& Int(int32_t value) { return Int32(22).Int32(9).Int32(4).Int32(value); }
    StreamBytes& Dictionary(int32_t entries) { return Int32(16).Int32(entries); }
    StreamBytes& Array(int32_t elements) { return Int32(17).Int32(elements); }
    StreamBytes& Append(const Bytes& bytes) {
        fBytes.insert(fBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes Take() const { return fBytes; }
    operator Bytes() const { return fBytes; }

private:
    static int32_t Len(const std::string& text) { return static_cast<int32_t>(text.size()); }
    Bytes fBytes;
};

#endif
