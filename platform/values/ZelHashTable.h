// SPDX-License-Identifier: MIT
// The insertion-ordered hash table under dictionaries and sets: members in parallel arrays in
// insertion order (keys, values for a dictionary, cached hashes), plus an open-addressing index of
// 32-bit positions with linear probing. Up to kZelHashTableScanLimit members there is no index and
// a lookup scans the cached hashes, which keeps small containers to one small block.
//
// The table does not own its storage: an immutable container places it inline in its own block,
// a mutable one in a separate block that it grows.
#ifndef ZEL_HASH_TABLE_H
#define ZEL_HASH_TABLE_H

#include <zel/ZelBase.h>
#include <cstddef>
#include <cstdint>

inline constexpr ZelIndex kZelHashTableScanLimit = 8;

struct ZelHashTable {
    const void** keys = nullptr;
    const void** values = nullptr;  // null for a set
    ZelHashCode* hashes = nullptr;
    int32_t* index = nullptr;  // indexSize slots, -1 when empty; null below the scan limit
    ZelIndex count = 0;
    ZelIndex capacity = 0;
    ZelIndex indexSize = 0;
};

// Bytes of storage for `capacity` members; 0 when the capacity is beyond what the table takes.
size_t ZelHashTableStorageSize(ZelIndex capacity, bool withValues);
// Lays an empty table over `storage` (8-byte aligned, of the size above).
void ZelHashTableInit(ZelHashTable& table, void* storage, ZelIndex capacity, bool withValues);
// The position of the member equal to key, or -1.
ZelIndex ZelHashTableFind(const ZelHashTable& table, const void* key, ZelHashCode hash,
                          const ZelContainerCallBacks& keyCallBacks);
// Appends a member known to be absent; the table has room.
void ZelHashTableAppend(ZelHashTable& table, const void* key, const void* value, ZelHashCode hash);
// Removes the member at a position, keeping the order of the others.
void ZelHashTableRemoveAt(ZelHashTable& table, ZelIndex position);
// Moves the members of `from` into `to` (laid over larger storage).
void ZelHashTableMoveInto(const ZelHashTable& from, ZelHashTable& to);
// For a mutable container: moves the table into a new block of `growableStorage` for `capacity`
// members, freeing the old block. False, with nothing changed, when the block cannot be had.
bool ZelHashTableGrowTo(ZelHashTable& table, void*& growableStorage, ZelIndex capacity,
                        bool withValues);
// Makes room for one more member, doubling (at least 4) when full. False when it cannot.
bool ZelHashTableGrowIfFull(ZelHashTable& table, void*& growableStorage, bool withValues);

#endif
