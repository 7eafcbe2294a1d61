// SPDX-License-Identifier: MIT
// Byte blocks. An immutable block made by copying holds its bytes inline; a no-copy block points
// at the caller's bytes; a mutable block owns a growable buffer of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zel/ZelData.h>
#include <zel/ZelLog.h>
#include "ZelObject.h"

namespace {
// Decides what bytes points at and therefore who frees it: Inline bytes sit in the object's own
// block, NoCopy bytes came from the caller, and Growable bytes are a heap buffer that realloc may
// move.
enum class Storage : uint8_t { Inline, NoCopy, Growable };
}

// One layout serves all three storages. The first length bytes are the content; for a growable
// block length <= allocated holds, and allocated <= limit when limit is not 0. The other two
// storages leave allocated and limit at 0.
struct __ZelData {
    ZelObjectHeader header;
    uint8_t* bytes;
    ZelIndex length;
    ZelIndex allocated;  // growable: bytes allocated
    ZelIndex limit;      // growable: 0, or the most bytes the block may hold
    Storage storage;
    bool freeBytes;  // no-copy: free() the bytes when the block goes
};

namespace {

// Returns an empty Inline block with bytes set just past the header; the creators then fill it or
// switch it to another storage.
__ZelData* AllocateData(size_t inlineBytes) {
    // The header is subtracted from the maximum rather than added to inlineBytes, so the test
    // itself cannot overflow.
    if (inlineBytes > static_cast<size_t>(PTRDIFF_MAX) - sizeof(__ZelData)) return nullptr;
    auto* data =
        static_cast<__ZelData*>(ZelObjectAllocate(kZelDataTypeID, sizeof(__ZelData) + inlineBytes));
    if (!data) return nullptr;
    data->bytes = reinterpret_cast<uint8_t*>(data + 1);
    data->length = 0;
    data->allocated = 0;
    data->limit = 0;
    data->storage = Storage::Inline;
    data->freeBytes = false;
    return data;
}

// Makes room for `length` bytes in a growable block; false (block unchanged) when it may not
// hold that many or memory runs out.
bool Reserve(__ZelData* data, ZelIndex length) {
    // All the mutating functions come through here, so this one test keeps inline and no-copy
    // bytes from reaching realloc.
    if (data->storage != Storage::Growable) {
        ZelLog(kZelLogLevelError, "*** ZelData: %p is not a mutable byte block", data);
        return false;
    }
    if (length < 0 || (data->limit && length > data->limit)) {
        ZelLog(kZelLogLevelError, "*** ZelData: length %ld is beyond the block's capacity %ld",
               static_cast<long>(length), static_cast<long>(data->limit));
        return false;
    }
    // A request for 0 bytes succeeds here even when no buffer exists yet, so bytes may still be
    // null after a successful call.
    if (length <= data->allocated) return true;
    // Capacity doubles from at least 64, so repeated small appends reallocate rarely: with 64
    // allocated, a request for 200 goes 128, then 256. Past half of PTRDIFF_MAX it takes the exact
    // length, as doubling would overflow.
    ZelIndex grown = data->allocated < 64 ? 64 : data->allocated;
    while (grown < length) grown = grown > PTRDIFF_MAX / 2 ? length : grown * 2;
    // With a limit of 100, a request for 70 doubles 64 to 128 and is cut to 100. The result still
    // covers length, which was checked against the limit above.
    if (data->limit && grown > data->limit) grown = data->limit;
    // The result goes into a local first: when realloc fails the old buffer is still valid and
    // must stay owned by the block. On success, pointers handed out earlier may dangle.
    void* bytes = realloc(data->bytes, static_cast<size_t>(grown));
    if (!bytes) return false;
    data->bytes = static_cast<uint8_t*>(bytes);
    data->allocated = grown;
    return true;
}

}  // namespace

ZelTypeID ZelDataGetTypeID(void) { return kZelDataTypeID; }

const __ZelData* ZelDataCreate(const __ZelAllocator*, const uint8_t* bytes, ZelIndex length) {
    if (length < 0 || (length > 0 && !bytes)) return nullptr;
    __ZelData* data = AllocateData(static_cast<size_t>(length));
    if (!data) return nullptr;
    if (length) memcpy(data->bytes, bytes, static_cast<size_t>(length));
    data->length = length;
    return data;
}

const __ZelData* ZelDataCreateWithBytesNoCopy(const __ZelAllocator*, const uint8_t* bytes,
                                              ZelIndex length,
                                              const __ZelAllocator* bytesDeallocator) {
    // A null pointer is accepted only together with a zero length.
    if (length < 0 || (length > 0 && !bytes)) return nullptr;
    __ZelData* data = AllocateData(0);
    if (!data) return nullptr;
    // The const is cast away only to fit the shared field; ZelDataGetMutableBytePtr returns null
    // for this storage.
    data->bytes = const_cast<uint8_t*>(bytes);
    data->length = length;
    data->storage = Storage::NoCopy;
    // Any deallocator but kZelAllocatorNull hands the bytes to free(), so they must come from
    // malloc. When creation fails they are not freed and stay with the caller.
    data->freeBytes = bytesDeallocator != kZelAllocatorNull;
    return data;
}

__ZelData* ZelDataCreateMutable(const __ZelAllocator*, ZelIndex capacity) {
    if (capacity < 0) return nullptr;
    __ZelData* data = AllocateData(0);
    if (!data) return nullptr;
    // Replaces the pointer past the header, which is no heap block of its own: realloc and free
    // both accept null but not that address.
    data->bytes = nullptr;
    data->storage = Storage::Growable;
    // The capacity is a hard maximum here, not a size hint; nothing is allocated until the first
    // Reserve that needs room.
    data->limit = capacity;
    return data;
}

__ZelData* ZelDataCreateMutableCopy(const __ZelAllocator* allocator, ZelIndex capacity,
                                    const __ZelData* source) {
    // Checked before allocating, which also avoids the error Reserve would log.
    if (capacity && source->length > capacity) return nullptr;
    __ZelData* data = ZelDataCreateMutable(allocator, capacity);
    if (!data) return nullptr;
    if (!Reserve(data, source->length)) {
        ZelRelease(data);
        return nullptr;
    }
    if (source->length) memcpy(data->bytes, source->bytes, static_cast<size_t>(source->length));
    data->length = source->length;
    return data;
}

ZelIndex ZelDataGetLength(const __ZelData* data) { return data->length; }

const uint8_t* ZelDataGetBytePtr(const __ZelData* data) { return data->bytes; }

// Null for an immutable block, and also for a mutable one that has no buffer yet. The pointer
// holds only until the next call that grows the block.
uint8_t* ZelDataGetMutableBytePtr(__ZelData* data) {
    return data->storage == Storage::Growable ? data->bytes : nullptr;
}

void ZelDataAppendBytes(__ZelData* data, const uint8_t* bytes, ZelIndex length) {
    if (length <= 0) return;
    // The overflow test must come before the sum is formed for Reserve.
    if (length > PTRDIFF_MAX - data->length || !Reserve(data, data->length + length)) return;
    memmove(data->bytes + data->length, bytes, static_cast<size_t>(length));
    data->length += length;
}

void ZelDataSetLength(__ZelData* data, ZelIndex length) {
    if (!Reserve(data, length)) return;
    // Bytes left over from an earlier, longer content may lie past length, so the newly exposed
    // range is zeroed even when no reallocation took place.
    if (length > data->length)
        memset(data->bytes + data->length, 0, static_cast<size_t>(length - data->length));
    data->length = length;
}

bool ZelDataReserveCapacity(__ZelData* data, ZelIndex length) { return Reserve(data, length); }

// The new bytes count as content at once, so the caller must write all count of them before the
// block is read. A zero count on a block without a buffer also returns null.
uint8_t* ZelDataAppendUninitialized(__ZelData* data, ZelIndex count) {
    if (count < 0 || count > PTRDIFF_MAX - data->length || !Reserve(data, data->length + count))
        return nullptr;
    uint8_t* start = data->bytes + data->length;
    data->length += count;
    return start;
}

void ZelDataFinalize(void* object) {
    auto* data = static_cast<__ZelData*>(object);
    // Inline bytes go with the object's own block and must not be freed separately.
    if (data->storage == Storage::Growable || (data->storage == Storage::NoCopy && data->freeBytes))
        free(data->bytes);
}

bool ZelDataEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelData*>(a);
    auto* y = static_cast<const __ZelData*>(b);
    // Storage is ignored, so a mutable block can equal an immutable one. An empty block may have
    // null bytes, hence no memcmp for length 0.
    return x->length == y->length &&
           (x->length == 0 || memcmp(x->bytes, y->bytes, static_cast<size_t>(x->length)) == 0);
}

ZelHashCode ZelDataHash(const void* object) {
    auto* data = static_cast<const __ZelData*>(object);
    return ZelHashBytes(data->bytes, static_cast<size_t>(data->length), 0xda7a);
}

// "<0a0b0c>", cut after 64 bytes with the full length noted.
const __ZelString* ZelDataCopyDescriptionImpl(const void* object) {
    auto* data = static_cast<const __ZelData*>(object);
    std::string text = "<";
    ZelIndex shown = data->length < 64 ? data->length : 64;
    char hex[4];
    for (ZelIndex i = 0; i < shown; ++i) {
        snprintf(hex, sizeof hex, "%02x", data->bytes[i]);
        text += hex;
    }
    if (shown < data->length) text += "... " + std::to_string(data->length) + " bytes";
    text += ">";
    return ZelStringCreateFromUTF8(text.data(), text.size());
}
