// SPDX-License-Identifier: MIT
// The object runtime: class table, reference counting, equality, hashing and descriptions for
// every kind, plus the registration of kinds beyond the ten.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_GROUP_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_GROUP_POISON 1
#endif
#endif
#ifdef ZEL_GROUP_POISON
#include <sanitizer/asan_interface.h>
#endif

#include <zel/ZelString.h>
#include "ZelEntryBarrier.h"
#include "ZelObject.h"

static const __ZelAllocator sDefaultAllocator = {kZelAllocatorKindDefault};
static const __ZelAllocator sNullAllocator = {kZelAllocatorKindNull};
const __ZelAllocator* const kZelAllocatorDefault = &sDefaultAllocator;
const __ZelAllocator* const kZelAllocatorNull = &sNullAllocator;

namespace {

#define ZEL_KIND_CLASS(Kind)                                                 \
    ZelRuntimeClass {                                                        \
        "Zel" #Kind, Zel##Kind##Finalize, Zel##Kind##Equal, Zel##Kind##Hash, \
            Zel##Kind##CopyDescriptionImpl                                   \
    }

const ZelRuntimeClass sBuiltInClasses[] = {
    ZEL_KIND_CLASS(String),     ZEL_KIND_CLASS(Number),       ZEL_KIND_CLASS(Boolean),
    ZEL_KIND_CLASS(Data),       ZEL_KIND_CLASS(CharacterSet), ZEL_KIND_CLASS(Array),
    ZEL_KIND_CLASS(Dictionary), ZEL_KIND_CLASS(Set),          ZEL_KIND_CLASS(URL),
    ZEL_KIND_CLASS(UUID),
};
#undef ZEL_KIND_CLASS
constexpr size_t kBuiltInCount = sizeof(sBuiltInClasses) / sizeof(sBuiltInClasses[0]);

// Registered kinds: filled under the mutex, published by the count so that readers need no lock.
constexpr size_t kMaxRegisteredClasses = 64;
ZelRuntimeClass sRegisteredClasses[kMaxRegisteredClasses];
std::atomic<size_t> sRegisteredCount{0};
std::mutex sRegistrationMutex;

const ZelRuntimeClass* ClassForTypeID(ZelTypeID typeID) {
    if (typeID >= kZelStringTypeID && typeID < kZelStringTypeID + kBuiltInCount)
        return &sBuiltInClasses[typeID - kZelStringTypeID];
    if (typeID >= kZelFirstRegisteredTypeID) {
        size_t index = typeID - kZelFirstRegisteredTypeID;
        if (index < sRegisteredCount.load(std::memory_order_acquire))
            return &sRegisteredClasses[index];
    }
    return nullptr;
}

}  // namespace

namespace {

// The header of a new object at `object`: count 1; `groupOffset` as the header says.
void* SetUpHeader(void* object, ZelTypeID typeID, uint32_t groupOffset) {
    auto* header = new (object) ZelObjectHeader;
    header->retainCount.store(1, std::memory_order_relaxed);
    header->typeID = static_cast<uint32_t>(typeID);
    header->groupOffset = groupOffset;
    return object;
}

}  // namespace

void* ZelObjectAllocate(ZelTypeID typeID, size_t size) {
    if (size < sizeof(ZelObjectHeader)) size = sizeof(ZelObjectHeader);
    void* block = malloc(size);
    if (!block) return nullptr;
    return SetUpHeader(block, typeID, 0);
}

// --- Grouping allocators ---------------------------------------------------------------------
//
// A decoder makes thousands of small objects at once and a caller frees them together; one heap
// block each made malloc and free most of a decode's time. A grouping allocator cuts objects out
// of a few larger blocks instead. Each block counts its live objects; the count starts at a
// bias while the allocator may still place objects in the block, so that no release can take
// it to zero early, and the bias less the objects placed is taken off when the allocator moves
// on. The block goes when its last object does.

namespace {

struct alignas(16) GroupBlock {
    std::atomic<long> live;
    size_t size;
};
static_assert(sizeof(GroupBlock) == 16, "objects in a block start 16-byte aligned");

constexpr long kGroupBias = LONG_MAX / 2;
constexpr size_t kGroupFirstBlock = 2048;
constexpr size_t kGroupLargestBlock = size_t{16} * 1024;
// Larger objects get blocks of their own: a block fills with what decoders make most (numbers
// and URLs of a path's length), and no one long object keeps a block of small ones alive.
constexpr size_t kGroupLargestObject = 512;

#ifdef ZEL_GROUP_POISON
// Under AddressSanitizer every object is preceded by 16 poisoned bytes that hold its size, and a
// released object is poisoned, so that a read past an object or after its release is caught as
// it would be for an object of its own block.
constexpr size_t kGroupGap = 16;
#else
constexpr size_t kGroupGap = 0;
#endif

struct GroupingAllocator {
    __ZelAllocator base;  // first: the allocator handed out is this
    char* block;          // the block objects are placed in, or null
    char* cursor;
    char* end;
    long placed;  // objects placed in `block`
    size_t nextSize;
};

void FreeGroupBlock(GroupBlock* block) {
#ifdef ZEL_GROUP_POISON
    __asan_unpoison_memory_region(block, block->size);
#endif
    block->~GroupBlock();
    free(block);
}

void MoveOnFromBlock(GroupingAllocator* group) {
    if (!group->block) return;
    auto* block = reinterpret_cast<GroupBlock*>(group->block);
    long unplaced = kGroupBias - group->placed;
    if (block->live.fetch_sub(unplaced, std::memory_order_acq_rel) == unplaced)
        FreeGroupBlock(block);
    group->block = group->cursor = group->end = nullptr;
    group->placed = 0;
}

void* AllocateInGroup(GroupingAllocator* group, size_t size) {
    size_t needed = kGroupGap + ((size + 15) & ~size_t{15});
    // Without a block, cursor and end are both null: no room, so a block is made.
    if (static_cast<size_t>(group->end - group->cursor) < needed) {
        MoveOnFromBlock(group);
        size_t blockSize = group->nextSize;
        void* memory = malloc(blockSize);
        if (!memory) return nullptr;
        auto* block = new (memory) GroupBlock;
        block->live.store(kGroupBias, std::memory_order_relaxed);
        block->size = blockSize;
        group->block = static_cast<char*>(memory);
        group->cursor = group->block + sizeof(GroupBlock);
        group->end = group->block + blockSize;
        group->nextSize = std::min(blockSize * 2, kGroupLargestBlock);
#ifdef ZEL_GROUP_POISON
        __asan_poison_memory_region(group->cursor, static_cast<size_t>(group->end - group->cursor));
#endif
    }
    char* object = group->cursor + kGroupGap;
    group->cursor += needed;
    ++group->placed;
#ifdef ZEL_GROUP_POISON
    __asan_unpoison_memory_region(object - kGroupGap, sizeof size);
    memcpy(object - kGroupGap, &size, sizeof size);
    __asan_poison_memory_region(object - kGroupGap, sizeof size);
    __asan_unpoison_memory_region(object, size);
#endif
    return object;
}

// Called once the object's kind has finalized it.
void ReleaseFromGroup(void* object, uint32_t groupOffset) {
    auto* block =
        reinterpret_cast<GroupBlock*>(static_cast<char*>(object) - size_t{groupOffset} * 16);
#ifdef ZEL_GROUP_POISON
    size_t size;
    __asan_unpoison_memory_region(static_cast<char*>(object) - kGroupGap, kGroupGap);
    memcpy(&size, static_cast<char*>(object) - kGroupGap, sizeof size);
    __asan_poison_memory_region(static_cast<char*>(object) - kGroupGap, kGroupGap + size);
#endif
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeGroupBlock(block);
}

}  // namespace

void* ZelObjectAllocate(const __ZelAllocator* allocator, ZelTypeID typeID, size_t size) {
    if (!allocator || allocator->kind != kZelAllocatorKindGrouping || size > kGroupLargestObject)
        return ZelObjectAllocate(typeID, size);
    auto* group = reinterpret_cast<GroupingAllocator*>(const_cast<__ZelAllocator*>(allocator));
    if (size < sizeof(ZelObjectHeader)) size = sizeof(ZelObjectHeader);
    void* object = AllocateInGroup(group, size);
    if (!object) return ZelObjectAllocate(typeID, size);
    return SetUpHeader(object, typeID,
                       static_cast<uint32_t>((static_cast<char*>(object) - group->block) / 16));
}

const __ZelAllocator* ZelAllocatorCreateGrouping(void) {
    void* memory = malloc(sizeof(GroupingAllocator));
    if (!memory) return kZelAllocatorDefault;
    auto* group = new (memory) GroupingAllocator{};
    group->base.kind = kZelAllocatorKindGrouping;
    group->nextSize = kGroupFirstBlock;
    return &group->base;
}

void ZelAllocatorEndGrouping(const __ZelAllocator* allocator) {
    if (!allocator || allocator->kind != kZelAllocatorKindGrouping) return;
    auto* group = reinterpret_cast<GroupingAllocator*>(const_cast<__ZelAllocator*>(allocator));
    MoveOnFromBlock(group);
    group->~GroupingAllocator();
    free(group);
}

void ZelObjectMakeImmortal(const void* object) {
    const_cast<ZelObjectHeader*>(ZelObjectGetHeader(object))
        ->retainCount.store(kZelImmortalCount, std::memory_order_release);
}

ZelTypeID ZelGetTypeID(const void* object) {
    return object ? ZelObjectGetHeader(object)->typeID : 0;
}

const void* ZelRetain(const void* object) {
    if (!object) return nullptr;
    auto& count = const_cast<ZelObjectHeader*>(ZelObjectGetHeader(object))->retainCount;
    if (count.load(std::memory_order_relaxed) != kZelImmortalCount)
        count.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void ZelRelease(const void* object) {
    if (!object) return;
    auto* header = const_cast<ZelObjectHeader*>(ZelObjectGetHeader(object));
    long count = header->retainCount.load(std::memory_order_acquire);
    if (count == kZelImmortalCount) return;
    // The last reference needs no atomic decrement: no other thread holds one to retain with,
    // and the load above already saw what earlier releases on other threads wrote.
    if (count != 1 && header->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(header->typeID);
    const uint32_t groupOffset = header->groupOffset;
    void* mutableObject = const_cast<void*>(object);
    if (runtimeClass && runtimeClass->finalize) runtimeClass->finalize(mutableObject);
    header->~ZelObjectHeader();
    if (groupOffset)
        ReleaseFromGroup(mutableObject, groupOffset);
    else
        free(mutableObject);
}

long ZelGetRetainCount(const void* object) {
    if (!object) return 0;
    return ZelObjectGetHeader(object)->retainCount.load(std::memory_order_relaxed);
}

bool ZelEqual(const void* a, const void* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    ZelTypeID typeID = ZelGetTypeID(a);
    if (typeID != ZelGetTypeID(b)) return false;
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(typeID);
    return runtimeClass && runtimeClass->equal && runtimeClass->equal(a, b);
}

ZelHashCode ZelHash(const void* object) {
    if (!object) return 0;
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(ZelGetTypeID(object));
    if (runtimeClass && runtimeClass->hash) return runtimeClass->hash(object);
    return ZelHashMix(reinterpret_cast<uintptr_t>(object));
}

static const __ZelString* UnguardedZelCopyDescription(const void* object) {
    if (!object) return ZelStringCreateFromUTF8("(null)", 6);
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(ZelGetTypeID(object));
    if (runtimeClass && runtimeClass->copyDescription) {
        if (const __ZelString* description = runtimeClass->copyDescription(object))
            return description;
    }
    char text[128];
    int length = snprintf(text, sizeof text, "<%s %p>",
                          runtimeClass ? runtimeClass->name : "unknown", object);
    return ZelStringCreateFromUTF8(text, static_cast<size_t>(length));
}

const char* ZelGetTypeName(ZelTypeID typeID) {
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(typeID);
    return runtimeClass ? runtimeClass->name : nullptr;
}

ZelTypeID ZelRuntimeRegisterClass(const ZelRuntimeClass* runtimeClass) {
    if (!runtimeClass || !runtimeClass->name) return 0;
    std::lock_guard<std::mutex> lock(sRegistrationMutex);
    size_t index = sRegisteredCount.load(std::memory_order_relaxed);
    if (index == kMaxRegisteredClasses) return 0;
    sRegisteredClasses[index] = *runtimeClass;
    sRegisteredCount.store(index + 1, std::memory_order_release);
    return kZelFirstRegisteredTypeID + index;
}

const void* ZelRuntimeCreateInstance(const __ZelAllocator*, ZelTypeID typeID, size_t extraBytes) {
    if (typeID < kZelFirstRegisteredTypeID || !ClassForTypeID(typeID)) return nullptr;
    if (extraBytes > SIZE_MAX - sizeof(ZelObjectHeader)) return nullptr;
    void* object = ZelObjectAllocate(typeID, sizeof(ZelObjectHeader) + extraBytes);
    if (!object) return nullptr;
    memset(ZelRuntimeGetPayload(object), 0, extraBytes);
    return object;
}

void* ZelRuntimeGetPayload(const void* object) {
    return const_cast<char*>(static_cast<const char*>(object)) + sizeof(ZelObjectHeader);
}

// --- Hashing ---------------------------------------------------------------------------------

namespace {

uint64_t Read64(const uint8_t* p) {
    uint64_t value;
    memcpy(&value, p, 8);
    return value;
}

uint64_t Read32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

// The 128-bit product of a and b, its halves folded together: one multiply mixes every bit of
// both inputs.
uint64_t MultiplyFold(uint64_t a, uint64_t b) {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

constexpr uint64_t kHashSecret[] = {0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL,
                                    0x8ebc6af09c88c6e3ULL, 0x589965cc75374cc3ULL};

}  // namespace

// Keys, URLs and names are short, so the work per string matters more than the work per byte:
// up to 16 bytes take two overlapping reads and two multiplies; longer input folds 16 bytes per
// multiply (three independent lanes past 48 bytes, for bitmaps and byte blocks).
ZelHashCode ZelHashBytes(const void* bytes, size_t length, ZelHashCode seed) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    seed ^= MultiplyFold(seed ^ kHashSecret[0], kHashSecret[1]);
    uint64_t a = 0, b = 0;
    if (length <= 16) {
        if (length >= 4) {
            size_t middle = (length >> 3) << 2;
            a = (Read32(p) << 32) | Read32(p + middle);
            b = (Read32(p + length - 4) << 32) | Read32(p + length - 4 - middle);
        } else if (length > 0) {
            a = (static_cast<uint64_t>(p[0]) << 16) | (static_cast<uint64_t>(p[length >> 1]) << 8) |
                p[length - 1];
        }
    } else {
        size_t left = length;
        if (left > 48) {
            uint64_t lane1 = seed, lane2 = seed;
            do {
                seed = MultiplyFold(Read64(p) ^ kHashSecret[1], Read64(p + 8) ^ seed);
                lane1 = MultiplyFold(Read64(p + 16) ^ kHashSecret[2], Read64(p + 24) ^ lane1);
                lane2 = MultiplyFold(Read64(p + 32) ^ kHashSecret[3], Read64(p + 40) ^ lane2);
                p += 48;
                left -= 48;
            } while (left > 48);
            seed ^= lane1 ^ lane2;
        }
        while (left > 16) {
            seed = MultiplyFold(Read64(p) ^ kHashSecret[1], Read64(p + 8) ^ seed);
            p += 16;
            left -= 16;
        }
        a = Read64(p + left - 16);
        b = Read64(p + left - 8);
    }
    a ^= kHashSecret[1];
    b ^= seed;
    return MultiplyFold(kHashSecret[0] ^ length, MultiplyFold(a, b) ^ kHashSecret[1]);
}

// --- Container callbacks -------------------------------------------------------------------

static const void* StandardRetain(const __ZelAllocator*, const void* value) {
    return ZelRetain(value);
}
static void StandardRelease(const __ZelAllocator*, const void* value) { ZelRelease(value); }

#define ZEL_STANDARD_CALLBACKS \
    { 0, StandardRetain, StandardRelease, ZelCopyDescription, ZelEqual, ZelHash }
const ZelContainerCallBacks kZelTypeArrayCallBacks = ZEL_STANDARD_CALLBACKS;
const ZelContainerCallBacks kZelTypeDictionaryKeyCallBacks = ZEL_STANDARD_CALLBACKS;
const ZelContainerCallBacks kZelTypeDictionaryValueCallBacks = ZEL_STANDARD_CALLBACKS;
const ZelContainerCallBacks kZelTypeSetCallBacks = ZEL_STANDARD_CALLBACKS;
#undef ZEL_STANDARD_CALLBACKS

const void* ZelCallBackRetain(const ZelContainerCallBacks& callBacks, const void* value) {
    return callBacks.retain ? callBacks.retain(kZelAllocatorDefault, value) : value;
}

void ZelCallBackRelease(const ZelContainerCallBacks& callBacks, const void* value) {
    if (callBacks.release) callBacks.release(kZelAllocatorDefault, value);
}

bool ZelCallBackEqual(const ZelContainerCallBacks& callBacks, const void* a, const void* b) {
    if (a == b) return true;
    return callBacks.equal && callBacks.equal(a, b);
}

ZelHashCode ZelCallBackHash(const ZelContainerCallBacks& callBacks, const void* value) {
    return callBacks.hash ? callBacks.hash(value) : ZelHashMix(reinterpret_cast<uintptr_t>(value));
}

const __ZelString* ZelCallBackCopyDescription(const ZelContainerCallBacks& callBacks,
                                              const void* value) {
    if (callBacks.copyDescription) return callBacks.copyDescription(value);
    char text[32];
    int length = snprintf(text, sizeof text, "<%p>", value);
    return ZelStringCreateFromUTF8(text, static_cast<size_t>(length));
}

void ZelAppendDescription(std::string& text, const ZelContainerCallBacks& callBacks,
                          const void* value) {
    const __ZelString* description = ZelCallBackCopyDescription(callBacks, value);
    if (!description) return;
    ZelIndex length = 0;
    if (const char* utf8 = ZelStringGetUTF8Ptr(description, &length))
        text.append(utf8, static_cast<size_t>(length));
    ZelRelease(description);
}

// The entries: an exception from below (out of memory) gives the failure value, not a crash.
const __ZelString* ZelCopyDescription(const void* a0) {
    return ZelEntryBarrier("ZelCopyDescription", static_cast<const __ZelString*>(nullptr),
                           [&] { return UnguardedZelCopyDescription(a0); });
}
