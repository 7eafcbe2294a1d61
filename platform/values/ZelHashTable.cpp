// SPDX-License-Identifier: MIT
#include "ZelHashTable.h"

#include <cstdlib>
#include <cstring>

#include "ZelObject.h"

namespace {

// Returns 0 when lookups scan instead. The size is a power of two so that a mask can replace the
// modulo: capacity 9 needs at least 18 slots and gets 32, and 17 gets 64.
ZelIndex IndexSizeFor(ZelIndex capacity) {
    if (capacity <= kZelHashTableScanLimit) return 0;
    ZelIndex size = 16;
    while (size < capacity * 2) size *= 2;  // load factor at most one half
    return size;
}

// The member's hash must already be stored. With 32 slots a hash of 37 starts at slot 5 and moves
// on to 6, 7 and so on while slots are taken; at least half the slots are empty, so the search
// ends.
void InsertIntoIndex(ZelHashTable& table, ZelIndex position) {
    size_t mask = static_cast<size_t>(table.indexSize - 1);
    size_t slot = table.hashes[position] & mask;
    while (table.index[slot] >= 0) slot = (slot + 1) & mask;
    table.index[slot] = static_cast<int32_t>(position);
}

void RebuildIndex(ZelHashTable& table) {
    if (!table.index) return;
    // Four 0xFF bytes read as -1 in an int32_t, the mark of an empty slot.
    memset(table.index, 0xFF, static_cast<size_t>(table.indexSize) * sizeof(int32_t));
    for (ZelIndex i = 0; i < table.count; ++i) InsertIntoIndex(table, i);
}

}  // namespace

size_t ZelHashTableStorageSize(ZelIndex capacity, bool withValues) {
    // The bound keeps each position within the int32_t slots of the index.
    if (capacity < 0 || capacity > (ZelIndex{1} << 30)) return 0;
    size_t perMember = sizeof(void*) * (withValues ? 2 : 1) + sizeof(ZelHashCode);
    return static_cast<size_t>(capacity) * perMember +
           static_cast<size_t>(IndexSizeFor(capacity)) * sizeof(int32_t);
}

void ZelHashTableInit(ZelHashTable& table, void* storage, ZelIndex capacity, bool withValues) {
    auto* cursor = static_cast<char*>(storage);
    // Hands out consecutive pieces of the storage. The pieces must add up to what
    // ZelHashTableStorageSize counts, and the 4-byte index comes last so that the wider arrays
    // before it stay aligned.
    auto take = [&](size_t bytes) {
        char* start = cursor;
        cursor += bytes;
        return start;
    };
    size_t members = static_cast<size_t>(capacity);
    table.keys = reinterpret_cast<const void**>(take(members * sizeof(void*)));
    table.values =
        withValues ? reinterpret_cast<const void**>(take(members * sizeof(void*))) : nullptr;
    table.hashes = reinterpret_cast<ZelHashCode*>(take(members * sizeof(ZelHashCode)));
    table.indexSize = IndexSizeFor(capacity);
    table.index = table.indexSize ? reinterpret_cast<int32_t*>(take(
                                        static_cast<size_t>(table.indexSize) * sizeof(int32_t)))
                                  : nullptr;
    if (table.index)
        memset(table.index, 0xFF, static_cast<size_t>(table.indexSize) * sizeof(int32_t));
    table.count = 0;
    table.capacity = capacity;
}

ZelIndex ZelHashTableFind(const ZelHashTable& table, const void* key, ZelHashCode hash,
                          const ZelContainerCallBacks& keyCallBacks) {
    if (!table.index) {
        for (ZelIndex i = 0; i < table.count; ++i) {
            // The cached hash is compared first, so the equality callback runs only on a hash
            // match.
            if (table.hashes[i] == hash && ZelCallBackEqual(keyCallBacks, table.keys[i], key))
                return i;
        }
        return -1;
    }
    size_t mask = static_cast<size_t>(table.indexSize - 1);
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        int32_t position = table.index[slot];
        // An empty slot proves the key absent, because insertion would have used it. This relies
        // on removal leaving no gaps in a probe run.
        if (position < 0) return -1;
        if (table.hashes[position] == hash &&
            ZelCallBackEqual(keyCallBacks, table.keys[position], key))
            return position;
    }
}

// Neither checks for room nor retains: callers grow the table first and pass pointers whose
// references the table's owner already holds.
void ZelHashTableAppend(ZelHashTable& table, const void* key, const void* value, ZelHashCode hash) {
    ZelIndex position = table.count++;
    table.keys[position] = key;
    if (table.values) table.values[position] = value;
    table.hashes[position] = hash;
    if (table.index) InsertIntoIndex(table, position);
}

void ZelHashTableRemoveAt(ZelHashTable& table, ZelIndex position) {
    // Removing position 1 of 5 moves the 3 members after it down by one.
    size_t after = static_cast<size_t>(table.count - position - 1);
    memmove(table.keys + position, table.keys + position + 1, after * sizeof(void*));
    if (table.values)
        memmove(table.values + position, table.values + position + 1, after * sizeof(void*));
    memmove(table.hashes + position, table.hashes + position + 1, after * sizeof(ZelHashCode));
    --table.count;
    // The index is rebuilt because the later positions have changed and a cleared slot could cut a
    // probe run short. This makes each removal linear in the table's size.
    RebuildIndex(table);
}

// Copies pointers and cached hashes without calling a callback, so the references pass to the new
// table and must not be released through the old one.
void ZelHashTableMoveInto(const ZelHashTable& from, ZelHashTable& to) {
    for (ZelIndex i = 0; i < from.count; ++i)
        ZelHashTableAppend(to, from.keys[i], from.values ? from.values[i] : nullptr,
                           from.hashes[i]);
}

bool ZelHashTableGrowTo(ZelHashTable& table, void*& growableStorage, ZelIndex capacity,
                        bool withValues) {
    // The capacity must be at least the current count, since the move does not check for room. A
    // capacity of 0 gives size 0 and fails.
    size_t size = ZelHashTableStorageSize(capacity, withValues);
    void* storage = size ? malloc(size) : nullptr;
    if (!storage) return false;
    ZelHashTable grown;
    ZelHashTableInit(grown, storage, capacity, withValues);
    ZelHashTableMoveInto(table, grown);
    // Freed only after the move, as the old arrays may lie in this block; it is null at the first
    // growth.
    free(growableStorage);
    growableStorage = storage;
    table = grown;
    return true;
}

bool ZelHashTableGrowIfFull(ZelHashTable& table, void*& growableStorage, bool withValues) {
    // Starting from nothing the capacity goes 4, 8, 16, and the step to 16 is the first to bring
    // an index.
    return table.count < table.capacity ||
           ZelHashTableGrowTo(table, growableStorage, table.capacity < 4 ? 4 : table.capacity * 2,
                              withValues);
}
