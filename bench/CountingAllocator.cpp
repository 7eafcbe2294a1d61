// SPDX-License-Identifier: MIT
#include "CountingAllocator.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <unistd.h>

extern "C" {
// Replaces the malloc family for the process and keeps running totals of live bytes, their peak
// and the blocks handed out. Each replacement calls glibc's __libc_ entry point for the real work,
// since calling malloc from here would recurse, and then passes the block to Counted or Uncounted.
// Both measure a block with malloc_usable_size, so what is added on allocation is what is taken
// off on release, whatever size was asked for.
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Constant-initialized, so the counters already work for allocations made before any static
// constructor has run.
std::atomic<long> gLiveBytes{0};
std::atomic<long> gPeakBytes{0};
std::atomic<long> gAllocations{0};

void Counted(void* block) {
    if (!block) return;
    long size = static_cast<long>(malloc_usable_size(block));
    long live = gLiveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    long peak = gPeakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak with the value another thread stored. The loop ends once this
    // thread's value is in, or a peak at least as high is there.
    while (live > peak &&
           !gPeakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void Uncounted(void* block) {
    if (block)
        gLiveBytes.fetch_sub(static_cast<long>(malloc_usable_size(block)),
                             std::memory_order_relaxed);
}

}  // namespace

// The three loads are separate, so the figures belong to one moment only while no other thread
// allocates.
AllocationCounts CurrentAllocationCounts() {
    return {gLiveBytes.load(), gPeakBytes.load(), gAllocations.load()};
}

void ResetAllocationPeak() { gPeakBytes.store(gLiveBytes.load()); }

// The replacements must be visible to the shared libraries, whatever the default visibility.
#define XTUI_BENCH_INTERPOSE extern "C" __attribute__((visibility("default")))

XTUI_BENCH_INTERPOSE void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    Counted(block);
    return block;
}

XTUI_BENCH_INTERPOSE void free(void* block) {
    // The size has to be read while the block is still allocated, hence before the real free.
    Uncounted(block);
    __libc_free(block);
}

XTUI_BENCH_INTERPOSE void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    Counted(block);
    return block;
}

XTUI_BENCH_INTERPOSE void* realloc(void* block, size_t size) {
    // Read first, because a successful realloc may already have released the old block.
    long before = block ? static_cast<long>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved) {
        // The old size comes off before Counted adds the new one, so a resize from 100 to 200
        // usable bytes raises live by 100 and never shows 300 as a peak. If realloc fails for a
        // nonzero size, the old block stays valid and no counter changes.
        gLiveBytes.fetch_sub(before, std::memory_order_relaxed);
        if (block)
            gAllocations.fetch_sub(1, std::memory_order_relaxed);  // a resize, not a new block
        Counted(moved);
    } else if (block && size == 0) {
        gLiveBytes.fetch_sub(before, std::memory_order_relaxed);  // realloc(p, 0) freed it
    }
    return moved;
}

XTUI_BENCH_INTERPOSE void* memalign(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    Counted(block);
    return block;
}

XTUI_BENCH_INTERPOSE void* aligned_alloc(size_t alignment, size_t size) {
    // Goes through the memalign above, which does the counting; counting here as well would add
    // the block twice.
    return memalign(alignment, size);
}

XTUI_BENCH_INTERPOSE int posix_memalign(void** result, size_t alignment, size_t size) {
    // An alignment of 24 is a multiple of 8 but fails the power-of-two test, as 24 & 23 is 16.
    // Errors are returned as codes, and *result stays untouched.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, size);
    if (!block) return ENOMEM;
    *result = block;
    return 0;
}

XTUI_BENCH_INTERPOSE void* valloc(size_t size) {
    return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}
