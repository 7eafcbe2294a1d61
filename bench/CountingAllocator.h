// SPDX-License-Identifier: MIT
// Counts the bytes that malloc and its kin hand out in this process (the benchmark replaces them
// in its executable, so the libraries under measurement allocate through it too).
#ifndef XTUI_BENCH_COUNTING_ALLOCATOR_H
#define XTUI_BENCH_COUNTING_ALLOCATOR_H

#include <cstddef>

struct AllocationCounts {
    long liveBytes;    // usable bytes of the blocks not yet freed
    long peakBytes;    // the most liveBytes has been since ResetPeak
    long allocations;  // blocks handed out since the start
};

AllocationCounts CurrentAllocationCounts();
// Starts a new peak from the present live bytes.
void ResetAllocationPeak();

#endif
