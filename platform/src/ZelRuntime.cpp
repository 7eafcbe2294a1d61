// The object runtime: class table, reference counting, equality, hashing and descriptions for
// every kind, plus the registration of kinds beyond the ten.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ZelObject.h"
#include <zel/ZelString.h>

// Carries out retain, release, equality, hashing and description for an object by looking up the
// type ID in its header in a class table. Built-in kinds come from a constant table, registered
// ones from a fixed array that only grows, so lookups take no lock. An object starts with a count
// of one, and the release that takes the last reference runs the kind's finalizer and then frees
// the block. The callback helpers at the end give containers these same operations, or the ones a
// caller supplied, with plain pointer behaviour where a callback is null.
static const __ZelAllocator sDefaultAllocator = {0};
static const __ZelAllocator sNullAllocator = {1};
const __ZelAllocator* const kZelAllocatorDefault = &sDefaultAllocator;
const __ZelAllocator* const kZelAllocatorNull = &sNullAllocator;

namespace {

#define ZEL_KIND_CLASS(Kind)                                                                  \
    ZelRuntimeClass {                                                                         \
        "Zel" #Kind, Zel##Kind##Finalize, Zel##Kind##Equal, Zel##Kind##Hash,                  \
            Zel##Kind##CopyDescriptionImpl                                                    \
    }

// The order must follow the type IDs, because ClassForTypeID indexes this table by the distance
// from kZelStringTypeID. A swapped pair would run one kind's finalizer on another kind's object.
const ZelRuntimeClass sBuiltInClasses[] = {
    ZEL_KIND_CLASS(String),       ZEL_KIND_CLASS(Number), ZEL_KIND_CLASS(Boolean),
    ZEL_KIND_CLASS(Data),         ZEL_KIND_CLASS(CharacterSet), ZEL_KIND_CLASS(Array),
    ZEL_KIND_CLASS(Dictionary),   ZEL_KIND_CLASS(Set),    ZEL_KIND_CLASS(URL),
    ZEL_KIND_CLASS(UUID),
};
#undef ZEL_KIND_CLASS
constexpr size_t kBuiltInCount = sizeof(sBuiltInClasses) / sizeof(sBuiltInClasses[0]);

// Registered kinds: filled under the mutex, published by the count so that readers need no lock.
constexpr size_t kMaxRegisteredClasses = 64;
// An entry below the published count is not written again, so a pointer to it stays valid without
// the mutex.
ZelRuntimeClass sRegisteredClasses[kMaxRegisteredClasses];
std::atomic<size_t> sRegisteredCount{0};
std::mutex sRegistrationMutex;

// Returns null for an ID that belongs to no kind, 0 included. With two kinds registered,
// kZelFirstRegisteredTypeID + 1 is found and + 2 is not.
const ZelRuntimeClass* ClassForTypeID(ZelTypeID typeID) {
    if (typeID >= kZelStringTypeID && typeID < kZelStringTypeID + kBuiltInCount)
        return &sBuiltInClasses[typeID - kZelStringTypeID];
    if (typeID >= kZelFirstRegisteredTypeID) {
        size_t index = typeID - kZelFirstRegisteredTypeID;
        // The acquire pairs with the release store in ZelRuntimeRegisterClass: a reader that sees
        // the new count also sees the entry copied before it.
        if (index < sRegisteredCount.load(std::memory_order_acquire))
            return &sRegisteredClasses[index];
    }
    return nullptr;
}

}  // namespace

// Sets the count and the type, and raises a size too small for the header. The bytes past the
// header stay as malloc left them, so the creator must fill in whatever the finalizer reads before
// the object can be released.
void* ZelObjectAllocate(ZelTypeID typeID, size_t size) {
    if (size < sizeof(ZelObjectHeader)) size = sizeof(ZelObjectHeader);
    void* block = malloc(size);
    if (!block) return nullptr;
    auto* header = new (block) ZelObjectHeader;
    header->retainCount.store(1, std::memory_order_relaxed);
    header->typeID = typeID;
    return block;
}

// Once the mark is stored, ZelRetain and ZelRelease leave the count alone, so the object is not
// freed through them.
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
    // Relaxed order is enough because the caller already holds a reference, which keeps the object
    // alive during the call.
    if (count.load(std::memory_order_relaxed) != kZelImmortalCount)
        count.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void ZelRelease(const void* object) {
    if (!object) return;
    auto* header = const_cast<ZelObjectHeader*>(ZelObjectGetHeader(object));
    // Must come before the subtraction: immortal objects can be static, like the two booleans, and
    // must never reach free.
    if (header->retainCount.load(std::memory_order_relaxed) == kZelImmortalCount) return;
    // fetch_sub gives the count before the subtraction, so 1 means this call dropped the last
    // reference, while 2 leaves one holder and returns. The acquire and release order lets the
    // finalizer see what other threads wrote before their own releases.
    if (header->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(header->typeID);
    void* mutableObject = const_cast<void*>(object);
    // A finalizer gives up what the object holds but must not free the object itself, since the
    // block is freed just below.
    if (runtimeClass && runtimeClass->finalize) runtimeClass->finalize(mutableObject);
    header->~ZelObjectHeader();
    free(mutableObject);
}

long ZelGetRetainCount(const void* object) {
    if (!object) return 0;
    return ZelObjectGetHeader(object)->retainCount.load(std::memory_order_relaxed);
}

// Identity comes first, so two nulls are equal and a kind without an equal function compares by
// address. Objects of different kinds are never equal.
bool ZelEqual(const void* a, const void* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    ZelTypeID typeID = ZelGetTypeID(a);
    if (typeID != ZelGetTypeID(b)) return false;
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(typeID);
    return runtimeClass && runtimeClass->equal && runtimeClass->equal(a, b);
}

// The address fallback matches the identity comparison in ZelEqual. A class that supplies equal
// therefore needs a hash too, or equal objects would hash differently.
ZelHashCode ZelHash(const void* object) {
    if (!object) return 0;
    const ZelRuntimeClass* runtimeClass = ClassForTypeID(ZelGetTypeID(object));
    if (runtimeClass && runtimeClass->hash) return runtimeClass->hash(object);
    return ZelHashMix(reinterpret_cast<uintptr_t>(object));
}

// The caller owns the returned string. A class with no description function, or one whose function
// returns null, gets its name and address instead.
const __ZelString* ZelCopyDescription(const void* object) {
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

// The struct is copied but the name is kept as a pointer, so that string must outlive its use
// here. Returns 0 for a null class, a missing name or a full table; registering the same class
// twice gives two IDs.
ZelTypeID ZelRuntimeRegisterClass(const ZelRuntimeClass* runtimeClass) {
    if (!runtimeClass || !runtimeClass->name) return 0;
    std::lock_guard<std::mutex> lock(sRegistrationMutex);
    size_t index = sRegisteredCount.load(std::memory_order_relaxed);
    if (index == kMaxRegisteredClasses) return 0;
    sRegisteredClasses[index] = *runtimeClass;
    // Raising the count last is what publishes the entry; done earlier, a reader could fetch a
    // half-copied class.
    sRegisteredCount.store(index + 1, std::memory_order_release);
    return kZelFirstRegisteredTypeID + index;
}

// Serves registered kinds only, since the built-in ones have fields of their own that their
// creators must set. The payload starts out zeroed.
const void* ZelRuntimeCreateInstance(const __ZelAllocator*, ZelTypeID typeID, size_t extraBytes) {
    if (typeID < kZelFirstRegisteredTypeID || !ClassForTypeID(typeID)) return nullptr;
    // Without this bound the sum could wrap to a small block that the memset below would overrun.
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

ZelHashCode ZelHashBytes(const void* bytes, size_t length, ZelHashCode seed) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t hash = seed ^ (0x9e3779b97f4a7c15ULL * (length + 1));
    while (length >= 8) {
        uint64_t word;
        // Words are copied out with memcpy because the input need not be aligned. Twelve bytes
        // make one turn of this loop and leave a tail of four.
        memcpy(&word, p, 8);
        hash = (hash ^ ZelHashMix(word)) * 0x100000001b3ULL;
        p += 8;
        length -= 8;
    }
    uint64_t tail = 0;
    // By now length is the 0 to 7 bytes left over. The test keeps memcpy from being given a null
    // pointer when the input is empty.
    if (length) memcpy(&tail, p, length);
    return ZelHashMix(hash ^ tail ^ (length << 56));
}

// --- Container callbacks -------------------------------------------------------------------

static const void* StandardRetain(const __ZelAllocator*, const void* value) {
    return ZelRetain(value);
}
static void StandardRelease(const __ZelAllocator*, const void* value) { ZelRelease(value); }

#define ZEL_STANDARD_CALLBACKS \
    {0, StandardRetain, StandardRelease, ZelCopyDescription, ZelEqual, ZelHash}
// A container using these holds a reference to each member and compares and hashes it by its kind.
const ZelContainerCallBacks kZelTypeArrayCallBacks = ZEL_STANDARD_CALLBACKS;
const ZelContainerCallBacks kZelTypeDictionaryKeyCallBacks = ZEL_STANDARD_CALLBACKS;
const ZelContainerCallBacks kZelTypeDictionaryValueCallBacks = ZEL_STANDARD_CALLBACKS;
const ZelContainerCallBacks kZelTypeSetCallBacks = ZEL_STANDARD_CALLBACKS;
#undef ZEL_STANDARD_CALLBACKS

// Store the returned pointer rather than the argument, since a custom retain may hand back another
// one. With no retain callback the value is kept as it is and need not be an object.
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

// Hashing the pointer value agrees with ZelCallBackEqual, which falls back to identity when there
// is no equal callback.
ZelHashCode ZelCallBackHash(const ZelContainerCallBacks& callBacks, const void* value) {
    return callBacks.hash ? callBacks.hash(value)
                          : ZelHashMix(reinterpret_cast<uintptr_t>(value));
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
    // The description may be null, in which case nothing is appended. Otherwise it is owned here
    // and released only after its bytes have been copied into the text.
    const __ZelString* description = ZelCallBackCopyDescription(callBacks, value);
    if (!description) return;
    ZelIndex length = 0;
    if (const char* utf8 = ZelStringGetUTF8Ptr(description, &length))
        text.append(utf8, static_cast<size_t>(length));
    ZelRelease(description);
}
