// SPDX-License-Identifier: MIT
// Sets: an insertion-ordered hash table (ZelHashTable) without values. An immutable set is one
// block holding its table; a mutable one keeps the table in a second block that it grows. The
// string uniquer runs its lookup and add on a mutable set under its own lock.
#include <cstdlib>
#include <string>

#include <zel/ZelSet.h>
#include "ZelHashTable.h"
#include "ZelObject.h"

struct __ZelSet {
    ZelObjectHeader header;
    ZelContainerCallBacks callBacks;
    ZelHashTable table;
    void* growableStorage;  // mutable: the table's block; null for an immutable set
    bool isMutable;
};

namespace {

__ZelSet* AllocateSet(size_t inlineBytes, const ZelSetCallBacks* callBacks) {
    auto* set =
        static_cast<__ZelSet*>(ZelObjectAllocate(kZelSetTypeID, sizeof(__ZelSet) + inlineBytes));
    if (!set) return nullptr;
    set->callBacks = callBacks ? *callBacks : kZelTypeSetCallBacks;
    set->table = ZelHashTable{};
    set->growableStorage = nullptr;
    set->isMutable = false;
    return set;
}

bool GrowTo(__ZelSet* set, ZelIndex capacity) {
    return ZelHashTableGrowTo(set->table, set->growableStorage, capacity, false);
}

bool GrowIfFull(__ZelSet* set) {
    return ZelHashTableGrowIfFull(set->table, set->growableStorage, false);
}

// A mutable set's capacity hint is honoured up to this many members at creation.
constexpr ZelIndex kLargestReservation = 1 << 16;

// Adds the value unless an equal member is present; `hash` is its hash.
void AddIfAbsent(__ZelSet* set, const void* value, ZelHashCode hash) {
    if (ZelHashTableFind(set->table, value, hash, set->callBacks) >= 0) return;
    if (!GrowIfFull(set)) return;
    ZelHashTableAppend(set->table, ZelCallBackRetain(set->callBacks, value), nullptr, hash);
}

ZelIndex Find(const __ZelSet* set, const void* candidate) {
    return ZelHashTableFind(set->table, candidate, ZelCallBackHash(set->callBacks, candidate),
                            set->callBacks);
}

}  // namespace

ZelTypeID ZelSetGetTypeID(void) { return kZelSetTypeID; }

const __ZelSet* ZelSetCreate(const __ZelAllocator*, const void** values, ZelIndex numValues,
                             const ZelSetCallBacks* callBacks) {
    if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
    size_t storageSize = ZelHashTableStorageSize(numValues, false);
    if (numValues > 0 && !storageSize) return nullptr;
    __ZelSet* set = AllocateSet(storageSize, callBacks);
    if (!set) return nullptr;
    ZelHashTableInit(set->table, set + 1, numValues, false);
    for (ZelIndex i = 0; i < numValues; ++i)
        AddIfAbsent(set, values[i], ZelCallBackHash(set->callBacks, values[i]));
    return set;
}

__ZelSet* ZelSetCreateMutable(const __ZelAllocator*, ZelIndex capacity,
                              const ZelSetCallBacks* callBacks) {
    if (capacity < 0) return nullptr;
    __ZelSet* set = AllocateSet(0, callBacks);
    if (!set) return nullptr;
    set->isMutable = true;
    if (capacity > 0) GrowTo(set, capacity < kLargestReservation ? capacity : kLargestReservation);
    return set;
}

ZelIndex ZelSetGetCount(const __ZelSet* set) { return set->table.count; }

const void* ZelSetGetValue(const __ZelSet* set, const void* candidate) {
    ZelIndex position = Find(set, candidate);
    return position < 0 ? nullptr : set->table.keys[position];
}

bool ZelSetContainsValue(const __ZelSet* set, const void* candidate) {
    return Find(set, candidate) >= 0;
}

void ZelSetAddValue(__ZelSet* set, const void* value) {
    if (!set->isMutable) return;
    AddIfAbsent(set, value, ZelCallBackHash(set->callBacks, value));
}

void ZelSetApplyFunction(const __ZelSet* set, ZelSetApplierFunction applier, void* context) {
    for (ZelIndex i = 0; i < set->table.count; ++i) applier(set->table.keys[i], context);
}

void ZelSetFinalize(void* object) {
    auto* set = static_cast<__ZelSet*>(object);
    for (ZelIndex i = 0; i < set->table.count; ++i)
        ZelCallBackRelease(set->callBacks, set->table.keys[i]);
    free(set->growableStorage);
}

// Equal when each member of one has an equal member in the other, whatever the order.
bool ZelSetEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelSet*>(a);
    auto* y = static_cast<const __ZelSet*>(b);
    if (x->table.count != y->table.count) return false;
    for (ZelIndex i = 0; i < x->table.count; ++i)
        if (Find(y, x->table.keys[i]) < 0) return false;
    return true;
}

ZelHashCode ZelSetHash(const void* object) {
    auto* set = static_cast<const __ZelSet*>(object);
    ZelHashCode hash = ZelHashMix(static_cast<uint64_t>(set->table.count) ^ 0x5e7);
    for (ZelIndex i = 0; i < set->table.count; ++i) hash += ZelHashMix(set->table.hashes[i]);
    return hash;
}

// "{(a, b)}" in enumeration order.
const __ZelString* ZelSetCopyDescriptionImpl(const void* object) {
    auto* set = static_cast<const __ZelSet*>(object);
    std::string text = "{(";
    for (ZelIndex i = 0; i < set->table.count; ++i) {
        if (i) text += ", ";
        ZelAppendDescription(text, set->callBacks, set->table.keys[i]);
    }
    text += ")}";
    return ZelStringCreateFromUTF8(text.data(), text.size());
}
