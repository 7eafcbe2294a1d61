// SPDX-License-Identifier: MIT
// The flattened value stream: one value graph as one record, a record being a 32-bit type tag and
// the body of its kind. Every integer field (tag, length, count, number type code, byte size) is a
// 32-bit signed integer in host byte order, unaligned; nothing precedes or follows the root record.
// The writer (TZelFlattenContext) and the reader (TZelResurrectContext) both depend on this layout.
#ifndef XTUI_CODEC_ZEL_STREAM_FORMAT_H
#define XTUI_CODEC_ZEL_STREAM_FORMAT_H

#include <cstddef>
#include <cstdint>

typedef int32_t ZelStreamTypeTag;

// Not contiguous: 7 to 27 for the first six kinds, 256 to 259 for the other four. No other tag is
// ever written.
enum : ZelStreamTypeTag {
    kTypeTagString = 7,
    kTypeTagDictionary = 16,
    kTypeTagArray = 17,
    kTypeTagData = 18,
    kTypeTagNumber = 22,
    kTypeTagCharacterSet = 27,
    kTypeTagSet = 256,
    kTypeTagURL = 257,
    kTypeTagUUID = 258,
    kTypeTagBoolean = 259,
};

// The deepest nesting that the writer writes and the reader reads, counted in records on the path
// from the root to the deepest leaf, the root included: a bare string is depth 1, an array holding
// a string depth 2. The reader recurses once per level, so the limit bounds the stack that a
// hostile reply can make us use; the writer keeps the same limit so that everything it writes can
// be read back.
constexpr int kZelStreamMaxDepth = 512;

// The smallest record that yields a value takes 8 bytes (a tag and a zero length or count), so a
// reader never needs room for more members than the bytes left divided by this.
constexpr size_t kZelStreamMinValueRecordSize = 8;

// The number reader copies the value into a buffer of this size; no number type is larger.
constexpr int32_t kZelStreamMaxNumberSize = 8;

// The kind's name in the stream's own terms ("string", "byte block", ...), or null for a tag
// outside the table. For tools and messages.
const char* ZelStreamTypeTagGetName(ZelStreamTypeTag tag);

#endif
