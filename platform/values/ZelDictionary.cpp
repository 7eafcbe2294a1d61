// SPDX-License-Identifier: MIT
// Dictionaries: an insertion-ordered hash table (ZelHashTable). An immutable dictionary is one
// block holding its table; a mutable one keeps the table in a second block that it grows.
#include <cstdlib>
#include <string>

#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include "ZelHashTable.h"
#include "ZelObject.h"

// The callbacks are copied in, so the caller's structs need not outlive the call. The table's
// arrays lie either right behind this struct or in growableStorage, and the dictionary holds one
// retain on each stored key and value.
struct __ZelDictionary {
    ZelObjectHeader header;
    ZelContainerCallBacks keyCallBacks;
    ZelContainerCallBacks valueCallBacks;
    ZelHashTable table;
    void* growableStorage;  // mutable: the table's block; null for an immutable dictionary
    bool isMutable;
};

namespace {

// Returns an immutable dictionary with a table of capacity 0. The caller then lays the table over
// the inlineBytes behind the struct, or marks the dictionary mutable and lets the table grow. Null
// callbacks select the default set.
__ZelDictionary* AllocateDictionary(size_t inlineBytes,
                                    const ZelDictionaryKeyCallBacks* keyCallBacks,
                                    const ZelDictionaryValueCallBacks* valueCallBacks) {
    auto* dictionary = static_cast<__ZelDictionary*>(
        ZelObjectAllocate(kZelDictionaryTypeID, sizeof(__ZelDictionary) + inlineBytes));
    if (!dictionary) return nullptr;
    dictionary->keyCallBacks = keyCallBacks ? *keyCallBacks : kZelTypeDictionaryKeyCallBacks;
    dictionary->valueCallBacks =
        valueCallBacks ? *valueCallBacks : kZelTypeDictionaryValueCallBacks;
    dictionary->table = ZelHashTable{};
    dictionary->growableStorage = nullptr;
    dictionary->isMutable = false;
    return dictionary;
}

// The final true says that the table carries values as well as keys. Failure leaves the old table
// in use.
bool GrowTo(__ZelDictionary* dictionary, ZelIndex capacity) {
    return ZelHashTableGrowTo(dictionary->table, dictionary->growableStorage, capacity, true);
}

bool GrowIfFull(__ZelDictionary* dictionary) {
    return ZelHashTableGrowIfFull(dictionary->table, dictionary->growableStorage, true);
}

// Appends key and value, the key known to be absent; `hash` is its hash. A full table grows first
// (an immutable dictionary is made with room for all of its entries and never does).
void Append(__ZelDictionary* dictionary, const void* key, const void* value, ZelHashCode hash) {
    // Growth comes before the retains: when memory runs out the entry is left out with no retain
    // to undo.
    if (!GrowIfFull(dictionary)) return;
    // The pointers returned by the retain callbacks are what the table stores.
    ZelHashTableAppend(dictionary->table, ZelCallBackRetain(dictionary->keyCallBacks, key),
                       ZelCallBackRetain(dictionary->valueCallBacks, value), hash);
}

// Adds key and value unless an equal key is present.
void AddIfAbsent(__ZelDictionary* dictionary, const void* key, const void* value) {
    // One hash serves both the lookup and the append, so the key's hash callback runs once.
    ZelHashCode hash = ZelCallBackHash(dictionary->keyCallBacks, key);
    if (ZelHashTableFind(dictionary->table, key, hash, dictionary->keyCallBacks) >= 0) return;
    Append(dictionary, key, value, hash);
}

// A mutable container's capacity hint is honoured up to this many members at creation.
constexpr ZelIndex kLargestReservation = 1 << 16;

// Returns the entry's position in the parallel arrays, or -1. Positions are short-lived: a removal
// shifts the later entries down by one.
ZelIndex Find(const __ZelDictionary* dictionary, const void* key) {
    return ZelHashTableFind(dictionary->table, key, ZelCallBackHash(dictionary->keyCallBacks, key),
                            dictionary->keyCallBacks);
}

}  // namespace

ZelTypeID ZelDictionaryGetTypeID(void) { return kZelDictionaryTypeID; }

// Of equal keys the first wins, with its value. Keys A, B, A leave a count of 2 in a table with
// room for 3.
const __ZelDictionary* ZelDictionaryCreate(const __ZelAllocator*, const void** keys,
                                           const void** values, ZelIndex numValues,
                                           const ZelDictionaryKeyCallBacks* keyCallBacks,
                                           const ZelDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
    size_t storageSize = ZelHashTableStorageSize(numValues, true);
    // A size of 0 is normal for an empty dictionary; with entries to store it means the count is
    // beyond what the table takes.
    if (numValues > 0 && !storageSize) return nullptr;
    __ZelDictionary* dictionary = AllocateDictionary(storageSize, keyCallBacks, valueCallBacks);
    if (!dictionary) return nullptr;
    // The arrays start right behind the struct, in the bytes AllocateDictionary added. This must
    // precede the first AddIfAbsent, which would otherwise find a table without room and grow a
    // separate block.
    ZelHashTableInit(dictionary->table, dictionary + 1, numValues, true);
    for (ZelIndex i = 0; i < numValues; ++i) AddIfAbsent(dictionary, keys[i], values[i]);
    return dictionary;
}

// Takes over one reference to each key and value instead of retaining them. Once the arguments
// pass the check, the caller's references are gone whether creation succeeds or not.
const __ZelDictionary* ZelDictionaryCreateTakingValues(const void** keys, const void** values,
                                                       ZelIndex numValues) {
    auto releaseAll = [&] {
        for (ZelIndex i = 0; i < numValues; ++i) {
            ZelRelease(keys[i]);
            ZelRelease(values[i]);
        }
    };
    // Must come before any use of releaseAll, which indexes both arrays.
    if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
    size_t storageSize = ZelHashTableStorageSize(numValues, true);
    __ZelDictionary* dictionary =
        numValues > 0 && !storageSize ? nullptr : AllocateDictionary(storageSize, nullptr, nullptr);
    if (!dictionary) {
        // The references were handed over with the call, so they are dropped here as well;
        // otherwise a failed creation would leak them.
        releaseAll();
        return nullptr;
    }
    ZelHashTableInit(dictionary->table, dictionary + 1, numValues, true);
    for (ZelIndex i = 0; i < numValues; ++i) {
        ZelHashCode hash = ZelCallBackHash(dictionary->keyCallBacks, keys[i]);
        // A repeated key loses to the earlier one. Its references have no place in the table and
        // are given back at once.
        if (ZelHashTableFind(dictionary->table, keys[i], hash, dictionary->keyCallBacks) >= 0) {
            ZelRelease(keys[i]);
            ZelRelease(values[i]);
            continue;
        }
        // Made with room for every entry: the table never grows here.
        ZelHashTableAppend(dictionary->table, keys[i], values[i], hash);
    }
    return dictionary;
}

// Unlike the capacity of a mutable byte block, this one is only a hint: the dictionary may grow
// past it.
__ZelDictionary* ZelDictionaryCreateMutable(const __ZelAllocator*, ZelIndex capacity,
                                            const ZelDictionaryKeyCallBacks* keyCallBacks,
                                            const ZelDictionaryValueCallBacks* valueCallBacks) {
    if (capacity < 0) return nullptr;
    __ZelDictionary* dictionary = AllocateDictionary(0, keyCallBacks, valueCallBacks);
    if (!dictionary) return nullptr;
    dictionary->isMutable = true;
    // A hint of 1,000,000 reserves 65,536 entries. The result of GrowTo is ignored on purpose, as
    // a failed reservation leaves an empty table that grows at the first append.
    if (capacity > 0)
        GrowTo(dictionary, capacity < kLargestReservation ? capacity : kLargestReservation);
    return dictionary;
}

ZelIndex ZelDictionaryGetCount(const __ZelDictionary* dictionary) {
    return dictionary->table.count;
}

// Null means either that the key is absent or that its stored value is null;
// ZelDictionaryGetValueIfPresent tells the two apart. The value is returned without a retain.
const void* ZelDictionaryGetValue(const __ZelDictionary* dictionary, const void* key) {
    ZelIndex position = Find(dictionary, key);
    return position < 0 ? nullptr : dictionary->table.values[position];
}

bool ZelDictionaryGetValueIfPresent(const __ZelDictionary* dictionary, const void* key,
                                    const void** value) {
    ZelIndex position = Find(dictionary, key);
    // When the key is absent *value is left untouched.
    if (position < 0) return false;
    if (value) *value = dictionary->table.values[position];
    return true;
}

// Either array may be null to skip it; one that is given needs room for the whole count. Index i
// names the same entry in both, and nothing is retained for the caller.
void ZelDictionaryGetKeysAndValues(const __ZelDictionary* dictionary, const void** keys,
                                   const void** values) {
    for (ZelIndex i = 0; i < dictionary->table.count; ++i) {
        if (keys) keys[i] = dictionary->table.keys[i];
        if (values) values[i] = dictionary->table.values[i];
    }
}

// An existing key keeps its old value; ZelDictionarySetValue is the call that replaces it. On an
// immutable dictionary nothing happens.
void ZelDictionaryAddValue(__ZelDictionary* dictionary, const void* key, const void* value) {
    if (!dictionary->isMutable) return;
    AddIfAbsent(dictionary, key, value);
}

void ZelDictionarySetValue(__ZelDictionary* dictionary, const void* key, const void* value) {
    if (!dictionary->isMutable) return;
    // Hashed and looked up once: a missing key is appended with the hash already taken.
    ZelHashCode hash = ZelCallBackHash(dictionary->keyCallBacks, key);
    ZelIndex position = ZelHashTableFind(dictionary->table, key, hash, dictionary->keyCallBacks);
    if (position < 0) {
        Append(dictionary, key, value, hash);
        return;
    }
    // Retain first: the new value may be the old one, held only by this dictionary.
    const void* retained = ZelCallBackRetain(dictionary->valueCallBacks, value);
    ZelCallBackRelease(dictionary->valueCallBacks, dictionary->table.values[position]);
    // Only the value changes. The key already stored, its hash and its position stay, so the entry
    // keeps its place in the order and the index needs no update.
    dictionary->table.values[position] = retained;
}

void ZelDictionaryRemoveValue(__ZelDictionary* dictionary, const void* key) {
    if (!dictionary->isMutable) return;
    ZelIndex position = Find(dictionary, key);
    if (position < 0) return;
    // Both pointers must be read before the removal, which moves the later entries over this
    // position.
    const void* oldKey = dictionary->table.keys[position];
    const void* oldValue = dictionary->table.values[position];
    ZelHashTableRemoveAt(dictionary->table, position);
    // Released only after the entry has left the table, so a callback that reads the dictionary
    // finds it consistent and without the entry.
    ZelCallBackRelease(dictionary->keyCallBacks, oldKey);
    ZelCallBackRelease(dictionary->valueCallBacks, oldValue);
}

// Visits entries in insertion order. The applier must not change the set of entries: removing the
// current one shifts its successor into position i, and the loop would skip it.
void ZelDictionaryApplyFunction(const __ZelDictionary* dictionary,
                                ZelDictionaryApplierFunction applier, void* context) {
    for (ZelIndex i = 0; i < dictionary->table.count; ++i)
        applier(dictionary->table.keys[i], dictionary->table.values[i], context);
}

void ZelDictionaryFinalize(void* object) {
    auto* dictionary = static_cast<__ZelDictionary*>(object);
    // The entries are released before the storage is freed, because in a mutable dictionary the
    // arrays read here lie in that block.
    for (ZelIndex i = 0; i < dictionary->table.count; ++i) {
        ZelCallBackRelease(dictionary->keyCallBacks, dictionary->table.keys[i]);
        ZelCallBackRelease(dictionary->valueCallBacks, dictionary->table.values[i]);
    }
    // Null for an immutable dictionary, where free does nothing; its table goes with the object's
    // own block.
    free(dictionary->growableStorage);
}

// Equal when they hold equal keys with equal values, whatever the order.
bool ZelDictionaryEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelDictionary*>(a);
    auto* y = static_cast<const __ZelDictionary*>(b);
    // With equal counts and no duplicate keys in either table, finding each key of x in y is
    // enough, and the reverse search is not needed.
    if (x->table.count != y->table.count) return false;
    for (ZelIndex i = 0; i < x->table.count; ++i) {
        // The key is hashed and compared with y's callbacks, while the values are compared with
        // x's.
        ZelIndex position = Find(y, x->table.keys[i]);
        if (position < 0 ||
            !ZelCallBackEqual(x->valueCallBacks, x->table.values[i], y->table.values[position]))
            return false;
    }
    return true;
}

// Has to agree with ZelDictionaryEqual, which ignores order: the entry hashes are added up, and a
// sum comes out the same in any order.
ZelHashCode ZelDictionaryHash(const void* object) {
    auto* dictionary = static_cast<const __ZelDictionary*>(object);
    ZelHashCode hash = ZelHashMix(static_cast<uint64_t>(dictionary->table.count) ^ 0xd1c7);
    for (ZelIndex i = 0; i < dictionary->table.count; ++i) {
        ZelHashCode valueHash =
            ZelCallBackHash(dictionary->valueCallBacks, dictionary->table.values[i]);
        // The key's hash comes from the table's cache. The value's hash is mixed before the XOR,
        // since a plain XOR would give 0 for each entry whose key and value hash alike.
        hash += ZelHashMix(dictionary->table.hashes[i] ^ ZelHashMix(valueHash));
    }
    return hash;
}

// "{key = value; key = value}" in enumeration order.
const __ZelString* ZelDictionaryCopyDescriptionImpl(const void* object) {
    auto* dictionary = static_cast<const __ZelDictionary*>(object);
    std::string text = "{";
    for (ZelIndex i = 0; i < dictionary->table.count; ++i) {
        if (i) text += "; ";
        ZelAppendDescription(text, dictionary->keyCallBacks, dictionary->table.keys[i]);
        text += " = ";
        ZelAppendDescription(text, dictionary->valueCallBacks, dictionary->table.values[i]);
    }
    text += "}";
    return ZelStringCreateFromUTF8(text.data(), text.size());
}
