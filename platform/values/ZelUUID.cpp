// SPDX-License-Identifier: MIT
// UUIDs: 16 bytes inline.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zel/ZelString.h>
#include <zel/ZelUUID.h>
#include "ZelObject.h"

// Makes immutable-size identifier objects from random, given or parsed bytes, and turns them back
// into bytes or text. Random creation and parsing both fill a local byte array first and then go
// through ZelUUIDCreateFromUUIDBytes, so a failed read or malformed string returns null before any
// object is allocated. Equality, hashing and description work directly on the stored bytes.
struct __ZelUUID {
    ZelObjectHeader header;
    ZelUUIDBytes bytes;
};

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void FormatCanonical(const ZelUUIDBytes& bytes, char text[37]) {
    const uint8_t* b = bytes.bytes;
    // 37 is 32 digits, 4 hyphens and the terminating NUL; the digits come out in upper case,
    // though parsing takes either case.
    snprintf(text, 37, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
             b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
             b[14], b[15]);
}
}  // namespace

ZelTypeID ZelUUIDGetTypeID(void) { return kZelUUIDTypeID; }

const __ZelUUID* ZelUUIDCreateFromUUIDBytes(const __ZelAllocator* allocator, ZelUUIDBytes bytes) {
    auto* uuid =
        static_cast<__ZelUUID*>(ZelObjectAllocate(allocator, kZelUUIDTypeID, sizeof(__ZelUUID)));
    if (!uuid) return nullptr;
    uuid->bytes = bytes;
    return uuid;
}

const __ZelUUID* ZelUUIDCreate(const __ZelAllocator* allocator) {
    ZelUUIDBytes bytes;
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `filled` until all 16 are there.
    while (filled < sizeof bytes.bytes) {
        ssize_t got = getrandom(bytes.bytes + filled, sizeof bytes.bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        filled += static_cast<size_t>(got);
    }
    // Only the high half is replaced: 0xAB becomes 0x4B.
    bytes.bytes[6] = static_cast<uint8_t>((bytes.bytes[6] & 0x0F) | 0x40);  // version 4
    bytes.bytes[8] = static_cast<uint8_t>((bytes.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return ZelUUIDCreateFromUUIDBytes(allocator, bytes);
}

const __ZelUUID* ZelUUIDCreateFromString(const __ZelAllocator* allocator,
                                         const __ZelString* string) {
    ZelIndex length = 0;
    const char* text = string ? ZelStringGetUTF8Ptr(string, &length) : nullptr;
    // The exact length keeps every read below in bounds, including text[i + 1].
    if (!text || length != 36) return nullptr;
    ZelUUIDBytes bytes;
    size_t byteIndex = 0;
    for (ZelIndex i = 0; i < 36;) {
        // The groups between hyphens have 8, 4, 4, 4 and 12 digits, all even, so a pair never
        // straddles a hyphen and exactly 16 bytes are written.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return nullptr;
            ++i;
            continue;
        }
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return nullptr;
        bytes.bytes[byteIndex++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    return ZelUUIDCreateFromUUIDBytes(allocator, bytes);
}

const __ZelString* ZelUUIDCreateString(const __ZelAllocator*, const __ZelUUID* uuid) {
    char text[37];
    FormatCanonical(uuid->bytes, text);
    return ZelStringCreateFromUTF8(text, 36);
}

ZelUUIDBytes ZelUUIDGetUUIDBytes(const __ZelUUID* uuid) { return uuid->bytes; }

// The bytes lie inside the object, so there is nothing further to release.
void ZelUUIDFinalize(void*) {}

bool ZelUUIDEqual(const void* a, const void* b) {
    return memcmp(&static_cast<const __ZelUUID*>(a)->bytes,
                  &static_cast<const __ZelUUID*>(b)->bytes, 16) == 0;
}

// Hashes the same 16 bytes that ZelUUIDEqual compares, so equal UUIDs hash alike.
ZelHashCode ZelUUIDHash(const void* object) {
    return ZelHashBytes(&static_cast<const __ZelUUID*>(object)->bytes, 16, 0x0001d);
}

const __ZelString* ZelUUIDCopyDescriptionImpl(const void* object) {
    return ZelUUIDCreateString(kZelAllocatorDefault, static_cast<const __ZelUUID*>(object));
}
