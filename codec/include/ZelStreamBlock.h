// SPDX-License-Identifier: MIT
// The two ways every user meets the codec: a value flattened into a new byte block, and a byte
// block (or bytes) decoded with the bounded reader. One handling of null and empty input for all.
#ifndef XTUI_CODEC_ZEL_STREAM_BLOCK_H
#define XTUI_CODEC_ZEL_STREAM_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include <zel/ZelBase.h>
#include <zel/ZelRef.h>

#include "ZelStreamFailure.h"

// What one flatten or decode came to.
struct ZelStreamStatus {
    // False when the value could not be flattened (the block is then empty), or when the bytes
    // gave no value or could not be read in full: the reader logged (a record ran past the end, an
    // unknown tag, a container cut short, ...).
    bool ok = true;
    // Decoding only: the bytes read, from the first one; those after the root record are not read.
    size_t consumed = 0;
    // The first fault logged, what and where; none when nothing was logged.
    std::optional<ZelStreamFailure> failure;
};

// A new growable block (default allocator, no capacity limit) holding the records of `value`; a
// null value writes nothing. Null only when the block cannot be made. After a failure the block is
// empty and the failure is logged, as the flatten context does.
zel::Ref<__ZelData> ZelStreamCreateBlock(const void* value, ZelStreamStatus* status = nullptr);

// The root value of the bytes, read with the bounded reader: never outside [bytes, bytes + length).
// Null bytes read nothing (null, no log line); zero bytes are a stream that ends before its first
// record (null and one log line).
zel::Ref<const void> ZelStreamCopyValue(const uint8_t* bytes, size_t length,
                                        ZelStreamStatus* status = nullptr);
// The same for a whole block; a null block reads nothing.
zel::Ref<const void> ZelStreamCopyValue(const __ZelData* block, ZelStreamStatus* status = nullptr);

#endif
