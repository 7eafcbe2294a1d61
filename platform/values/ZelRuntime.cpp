// SPDX-License-Identifier: MIT
// The object runtime: class table, reference counting, equality, hashing and descriptions for
// every kind, plus the registration of kinds beyond the ten.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <zel/ZelString.h>
#include "ZelEntryBarrier.h"
#include "ZelObject.h"

static const __ZelAllocator sDefaultAllocator = {0};
static const __ZelAllocator sNullAllocator = {1};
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

void* ZelObjectAllocate(ZelTypeID typeID, size_t size) {
    if (size < sizeof(ZelObjectHeader)) size = sizeof(ZelObjectHeader);
    void* block = malloc(size);
    if (!block) return nullptr;
    auto* header = new (block) ZelObjectHeader;
    header->retainCount.store(1, std::memory_order_relaxed);
    header->typeID = typeID;
    return block;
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
    if (header->retainCount.load(std::memory_order_relaxed) == kZelImmortalCount) return;
    if (header->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(header->typeID);
    void* mutableObject = const_cast<void*>(object);
    if (runtimeClass && runtimeClass->finalize) runtimeClass->finalize(mutableObject);
    header->~ZelObjectHeader();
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
