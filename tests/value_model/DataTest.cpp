// SPDX-License-Identifier: MIT
// Byte blocks: copies, no-copy blocks and their deallocator, and growable blocks with and
// without a capacity limit.
#include <gtest/gtest.h>

#include <cstring>

#include <cstdlib>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {
std::string Contents(const __ZelData* data) {
    return std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(data)),
                       static_cast<size_t>(ZelDataGetLength(data)));
}
}  // namespace

TEST(Data, CreateCopiesAndNoCopyRefersToTheBytes) {
    uint8_t bytes[] = {1, 2, 3};
    auto copy = zel::Ref<const __ZelData>::Adopt(ZelDataCreate(kZelAllocatorDefault, bytes, 3));
    auto view = zel::Ref<const __ZelData>::Adopt(
        ZelDataCreateWithBytesNoCopy(kZelAllocatorDefault, bytes, 3, kZelAllocatorNull));
    bytes[0] = 9;
    EXPECT_EQ(Contents(copy.get()), std::string("\1\2\3", 3));
    EXPECT_EQ(ZelDataGetBytePtr(view.get()), bytes);
    // The view goes here: with kZelAllocatorNull it must not free the stack bytes (the address
    // sanitizer reports a bad free otherwise).
    view = {};
    // With the default deallocator the block frees the bytes (the leak checker reports otherwise).
    auto* owned = static_cast<uint8_t*>(malloc(4));
    // Four bytes of data, not a C string: no terminator belongs in them.
    memcpy(owned, "abcd", 4);  // NOLINT(bugprone-not-null-terminated-result)
    auto adopted = zel::Ref<const __ZelData>::Adopt(
        ZelDataCreateWithBytesNoCopy(kZelAllocatorDefault, owned, 4, kZelAllocatorDefault));
    EXPECT_EQ(Contents(adopted.get()), "abcd");

    auto empty = zel::Ref<const __ZelData>::Adopt(ZelDataCreate(kZelAllocatorDefault, nullptr, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(ZelDataGetLength(empty.get()), 0);
    EXPECT_EQ(ZelDataCreate(kZelAllocatorDefault, bytes, -1), nullptr);
}

TEST(Data, MutableBlockGrowsCutsAndRespectsItsCapacity) {
    auto unbounded = zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    std::string expected;
    for (int i = 0; i < 1000; ++i) {  // many appends: growth must keep what was there
        std::string piece = std::to_string(i) + ",";
        ZelDataAppendBytes(unbounded.get(), reinterpret_cast<const uint8_t*>(piece.data()),
                           static_cast<ZelIndex>(piece.size()));
        expected += piece;
    }
    EXPECT_EQ(Contents(unbounded.get()), expected);
    ZelDataSetLength(unbounded.get(), 3);
    EXPECT_EQ(Contents(unbounded.get()), "0,1");
    ZelDataSetLength(unbounded.get(), 5);  // grows with zero bytes
    EXPECT_EQ(Contents(unbounded.get()), std::string("0,1\0\0", 5));
    ZelDataSetLength(unbounded.get(), 0);
    EXPECT_EQ(ZelDataGetLength(unbounded.get()), 0);
    ZelDataGetMutableBytePtr(unbounded.get());

    ZelLogSetSink([](int32_t, const char*, void*) {}, nullptr);  // the refusals below log
    auto bounded = zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 4));
    ZelDataAppendBytes(bounded.get(), reinterpret_cast<const uint8_t*>("abc"), 3);
    ZelDataAppendBytes(bounded.get(), reinterpret_cast<const uint8_t*>("de"), 2);  // would pass 4
    EXPECT_EQ(Contents(bounded.get()), "abc");
    ZelDataSetLength(bounded.get(), 5);
    EXPECT_EQ(ZelDataGetLength(bounded.get()), 3);
    ZelDataAppendBytes(bounded.get(), reinterpret_cast<const uint8_t*>("d"), 1);
    EXPECT_EQ(Contents(bounded.get()), "abcd");
    // A writer's room and records: refused past the capacity, the block as it was.
    EXPECT_FALSE(ZelDataReserveCapacity(bounded.get(), 5));
    EXPECT_EQ(ZelDataAppendUninitialized(bounded.get(), 1), nullptr);
    EXPECT_EQ(Contents(bounded.get()), "abcd");
    ZelLogSetSink(nullptr, nullptr);

    // Room made ahead changes neither length nor bytes; a record lengthens the block by its size
    // where the writer fills it, and the bytes before stay.
    auto writer = zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    ZelDataAppendBytes(writer.get(), reinterpret_cast<const uint8_t*>("ab"), 2);
    EXPECT_TRUE(ZelDataReserveCapacity(writer.get(), 100000));
    EXPECT_EQ(Contents(writer.get()), "ab");
    uint8_t* record = ZelDataAppendUninitialized(writer.get(), 3);
    ASSERT_NE(record, nullptr);
    // Three bytes of data, not a C string: no terminator belongs in them.
    memcpy(record, "cde", 3);  // NOLINT(bugprone-not-null-terminated-result)
    EXPECT_EQ(Contents(writer.get()), "abcde");
    EXPECT_EQ(ZelDataAppendUninitialized(writer.get(), -1), nullptr);
    const __ZelData* immutable = ZelDataCreate(kZelAllocatorDefault, record, 3);
    ZelLogSetSink([](int32_t, const char*, void*) {}, nullptr);
    EXPECT_EQ(ZelDataAppendUninitialized(const_cast<__ZelData*>(immutable), 1), nullptr);
    ZelLogSetSink(nullptr, nullptr);
    EXPECT_EQ(ZelDataGetLength(immutable), 3);
    ZelRelease(immutable);

    auto copy = zel::Ref<__ZelData>::Adopt(
        ZelDataCreateMutableCopy(kZelAllocatorDefault, 0, bounded.get()));
    ZelDataAppendBytes(copy.get(), reinterpret_cast<const uint8_t*>("e"), 1);
    EXPECT_EQ(Contents(copy.get()), "abcde");
    EXPECT_EQ(Contents(bounded.get()), "abcd");
}
