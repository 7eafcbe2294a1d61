// SPDX-License-Identifier: MIT
// Inside of every value-model object: the common header, the class table and the allocation
// helpers that each kind's source builds on.
//
// An object is one heap block (or a piece of a grouping allocator's block): this header, then the
// kind's payload. The header holds the type identifier and the reference count; immortal objects
// (the shared booleans, constant strings) carry kZelImmortalCount, which retain and release leave
// alone.
#ifndef ZEL_OBJECT_H
#define ZEL_OBJECT_H

#include <zel/ZelBase.h>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct __ZelAllocator {
    int kind;
};

enum : int { kZelAllocatorKindDefault, kZelAllocatorKindNull, kZelAllocatorKindGrouping };

struct ZelObjectHeader {
    std::atomic<long> retainCount;
    uint32_t typeID;
    // 0 for an object of its own heap block; otherwise how far, in 16-byte units, the object
    // lies past the start of the grouping allocator's block that holds it.
    uint32_t groupOffset;
};
static_assert(sizeof(ZelObjectHeader) == 16, "payloads start 16-byte aligned");

inline constexpr long kZelImmortalCount = LONG_MAX;

// The built-in kinds have fixed identifiers; registered kinds follow them.
enum : ZelTypeID {
    kZelStringTypeID = 1,
    kZelNumberTypeID,
    kZelBooleanTypeID,
    kZelDataTypeID,
    kZelCharacterSetTypeID,
    kZelArrayTypeID,
    kZelDictionaryTypeID,
    kZelSetTypeID,
    kZelURLTypeID,
    kZelUUIDTypeID,
    kZelFirstRegisteredTypeID = 16,
};

// The behaviour of each built-in kind, defined in the kind's own source.
#define ZEL_DECLARE_KIND(Kind)                           \
    void Zel##Kind##Finalize(void* object);              \
    bool Zel##Kind##Equal(const void* a, const void* b); \
    ZelHashCode Zel##Kind##Hash(const void* object);     \
    const __ZelString* Zel##Kind##CopyDescriptionImpl(const void* object);

ZEL_DECLARE_KIND(String)
ZEL_DECLARE_KIND(Number)
ZEL_DECLARE_KIND(Boolean)
ZEL_DECLARE_KIND(Data)
ZEL_DECLARE_KIND(CharacterSet)
ZEL_DECLARE_KIND(Array)
ZEL_DECLARE_KIND(Dictionary)
ZEL_DECLARE_KIND(Set)
ZEL_DECLARE_KIND(URL)
ZEL_DECLARE_KIND(UUID)
#undef ZEL_DECLARE_KIND

// A new block of `size` bytes (at least the header) with the header set up: count 1. Null when
// memory runs out. The payload is not cleared.
void* ZelObjectAllocate(ZelTypeID typeID, size_t size);
// The same from `allocator`: a grouping allocator places small objects in its shared blocks,
// any other allocator (or null) gives each its own block. Only kinds that are never kept in a
// process-wide table are made this way: one such object would keep its whole block alive.
void* ZelObjectAllocate(const __ZelAllocator* allocator, ZelTypeID typeID, size_t size);

inline const ZelObjectHeader* ZelObjectGetHeader(const void* object) {
    return static_cast<const ZelObjectHeader*>(object);
}
inline bool ZelObjectIsKind(const void* object, ZelTypeID typeID) {
    return object && ZelObjectGetHeader(object)->typeID == typeID;
}

// Hashing shared by the kinds: a 64-bit mix of bytes, and a combiner.
ZelHashCode ZelHashBytes(const void* bytes, size_t length, ZelHashCode seed = 0);
inline ZelHashCode ZelHashMix(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// True when no byte has the high bit set; eight bytes at a time.
inline bool ZelBytesAreASCII(const uint8_t* bytes, size_t length) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t i = 0;
    for (; length - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        if (word & kHighBits) return false;
    }
    for (; i < length; ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

// Container callbacks applied with their documented defaults for null entries.
const void* ZelCallBackRetain(const ZelContainerCallBacks& callBacks, const void* value);
void ZelCallBackRelease(const ZelContainerCallBacks& callBacks, const void* value);
bool ZelCallBackEqual(const ZelContainerCallBacks& callBacks, const void* a, const void* b);
ZelHashCode ZelCallBackHash(const ZelContainerCallBacks& callBacks, const void* value);
const __ZelString* ZelCallBackCopyDescription(const ZelContainerCallBacks& callBacks,
                                              const void* value);

// Appends the description of a container member to `text`.
void ZelAppendDescription(std::string& text, const ZelContainerCallBacks& callBacks,
                          const void* value);

// Makes a string that lives for the process (retain and release leave it).
void ZelObjectMakeImmortal(const void* object);

// A string from UTF-8 the value model itself produced (descriptions): never null for valid text.
const __ZelString* ZelStringCreateFromUTF8(const char* text, size_t length);

#endif
