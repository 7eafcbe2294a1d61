// SPDX-License-Identifier: MIT
// TStackBuffer: inline up to 30 elements (30 included), one heap block of the allocator's
// rounded-up size beyond, freed on every path.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdexcept>

#include "TStackBuffer.h"

namespace {

template <typename T>
void CheckCounts() {
    struct Case {
        unsigned long count;
        bool inlineStorage;
    } cases[] = {{0, true},   {1, true},    {29, true},   {30, true},
                 {31, false}, {100, false}, {5000, false}};
    for (const auto& c : cases) {
        TStackBuffer<T> buffer(c.count);
        ASSERT_TRUE(buffer.IsValid()) << c.count;
        EXPECT_EQ(buffer.GetCount(), c.count);
        EXPECT_EQ(buffer.IsInline(), c.inlineStorage) << c.count;
        if (c.inlineStorage) {
            EXPECT_EQ(buffer.GetCapacity(), 30u);
        } else {
            EXPECT_EQ(buffer.GetCapacity(), malloc_usable_size(buffer.GetBuffer()) / sizeof(T))
                << c.count;
            EXPECT_GE(buffer.GetCapacity(), c.count);
        }
        // Every element up to the capacity is usable.
        for (unsigned long i = 0; i < buffer.GetCapacity(); ++i) buffer[i] = T();
    }
}

TEST(StackBuffer, InlineUpToThirtyThenOneRoundedUpHeapBlock) {
    CheckCounts<uint8_t>();
    CheckCounts<const void*>();
}

TEST(StackBuffer, CountTooLargeForMemoryIsInvalidNotACrash) {
    TStackBuffer<const void*> buffer(~0ul / 2);
    EXPECT_FALSE(buffer.IsValid());
    EXPECT_EQ(buffer.GetCapacity(), 0u);
}

// The leak checker reports the heap block if an exception skips the free.
TEST(StackBuffer, HeapBlockIsFreedWhenAnExceptionPasses) {
    EXPECT_THROW(
        {
            TStackBuffer<uint8_t> buffer(4096);
            buffer[0] = 1;
            throw std::runtime_error("passing through");
        },
        std::runtime_error);
}

}  // namespace
