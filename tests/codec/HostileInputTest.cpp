// SPDX-License-Identifier: MIT
// The bounded reader on bytes from another process: cut-off streams, counts and lengths that
// promise far more than is there, and nesting at and past the limit. No crash, no read outside
// the bytes (each test buffer is its own heap block, so the address sanitizer sees any), no leak,
// memory bounded by the input.
#include <gtest/gtest.h>

#include "CodecTestSupport.h"

using namespace codec_test;

namespace {

Bytes RichStream() {
    double real = 1.5;
    Value key = String("candidates");
    Value graph = Dictionary({
        {key.get(),
         Array({URL("file:///fonts/a.otf").get(), URL("file:///fonts/b.otf").get()}).get()},
        {String("flags").get(), Set({Int(1).get(), kZelBooleanTrue}).get()},
        {String("blob").get(), Data({1, 2, 3, 4, 5}).get()},
        {String("chars").get(), CharacterSet(0x41, 26).get()},
        {String("id").get(), UUID(9).get()},
        {String("real").get(),
         Adopt(ZelNumberCreate(kZelAllocatorDefault, kZelNumberDoubleType, &real)).get()},
        {String("a long string beyond the inline scratch").get(), String("").get()},
    });
    return Flatten(graph.get());
}

// Pins the unbounded read past the end of a short reply.
TEST(HostileInput, EveryTruncationPointYieldsWithoutReadingPastTheEnd) {
    Bytes whole = RichStream();
    ASSERT_GT(whole.size(), 8192u);
    for (size_t length = 0; length < whole.size(); ++length) {
        // Past the bitmap's first bytes every cut is alike; keep the run short.
        if (length > 300 && length % 97 != 0 && length < whole.size() - 300) continue;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
        memcpy(bytes.get(), whole.data(), length);
        LogCapture log;
        TZelResurrectContext context(bytes.get(), length);
        Value value = Adopt(context.Resurrect());
        EXPECT_TRUE(context.HasFailed()) << length;
        EXPECT_LE(context.GetCursor(), bytes.get() + length) << length;
        auto lines = log.Lines();
        ASSERT_FALSE(lines.empty()) << length;
        // One line for the end of the bytes, then at most the truncation of the dictionary.
        EXPECT_LE(lines.size(), 2u) << length;
        for (const auto& line : lines) EXPECT_EQ(line.rfind("*** ", 0), 0u) << line;
        // Nothing after a failure is read: a second read yields null silently.
        EXPECT_EQ(context.Resurrect(), nullptr);
        EXPECT_EQ(log.Lines().size(), lines.size());
    }
}

TEST(HostileInput, EmptyStreamOfAFailedFlattenYieldsNull) {
    uint8_t nothing[1] = {0};
    LogCapture log;
    TZelResurrectContext context(nothing, 0);
    EXPECT_EQ(context.Resurrect(), nullptr);
    EXPECT_EQ(context.GetCursor(), nothing);
    EXPECT_EQ(log.Lines().size(), 1u);
}

struct PromiseCase {
    const char* name;
    Bytes bytes;
    ZelIndex members;  // -1: the result is null
    size_t cursor;
};

// Pins the scratch array of gigabytes made for a count near 2^31, and the pointer arithmetic that
// a length near 2^31 could wrap.
TEST(HostileInput, CountsAndLengthsBeyondTheBytesLeft) {
    Bytes boolean = StreamBuilder().I(259).I(1).B({1});
    const int32_t kMax = INT32_MAX;
    std::vector<PromiseCase> cases = {
        {"array of 2^31-1, three members there",
         StreamBuilder().I(17).I(kMax).Append(boolean).Append(boolean).Append(boolean), 3, 35},
        {"set of 2^31-1, nothing there", StreamBuilder().I(256).I(kMax), 0, 8},
        {"dictionary of 2^31-1, one entry there",
         StreamBuilder().I(16).I(kMax).Append(boolean).Append(boolean), 1, 26},
        {"dictionary of 2^31-1, few bytes left", StreamBuilder().I(16).I(kMax).B({1, 2, 3}), 0, 8},
        {"string of 2^31-1 bytes", StreamBuilder().I(7).I(kMax).Text("abc"), -1, 8},
        {"string of 2^31-2 bytes", StreamBuilder().I(7).I(kMax - 1).Text("abc"), -1, 8},
        {"byte block of 2^31-1 bytes", StreamBuilder().I(18).I(kMax).Zeros(4), -1, 8},
        {"character set of 2^31-1 bytes", StreamBuilder().I(27).I(kMax).Zeros(4), -1, 8},
        {"URL of 2^31-1 bytes", StreamBuilder().I(257).I(kMax).Text("file:"), -1, 8},
        {"UUID of length 2^31-1, 15 bytes there", StreamBuilder().I(258).I(kMax).Zeros(15), -1, 8},
        {"number of size 2^31-1", StreamBuilder().I(22).I(kZelNumberIntType).I(kMax).I(7), -1, 12},
        {"number of size 8 with 7 bytes",
         StreamBuilder().I(22).I(kZelNumberSInt64Type).I(8).Zeros(7), -1, 12},
        {"boolean without its byte", StreamBuilder().I(259).I(1), -1, 8},
    };
    for (const auto& c : cases) {
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size()]);
        memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
        LogCapture log;
        TZelResurrectContext context(bytes.get(), c.bytes.size());
        Value value = Adopt(context.Resurrect());
        EXPECT_EQ(size_t(context.GetCursor() - bytes.get()), c.cursor) << c.name;
        EXPECT_FALSE(log.Lines().empty()) << c.name;
        if (c.members < 0) {
            EXPECT_EQ(value.get(), nullptr) << c.name;
            EXPECT_EQ(log.Lines().size(), 1u) << c.name;
            continue;
        }
        ASSERT_TRUE(value) << c.name;
        ZelTypeID type = ZelGetTypeID(value.get());
        ZelIndex count =
            type == ZelArrayGetTypeID()
                ? ZelArrayGetCount(static_cast<const __ZelArray*>(value.get()))
            : type == ZelSetGetTypeID()
                ? ZelSetGetCount(static_cast<const __ZelSet*>(value.get()))
                : ZelDictionaryGetCount(static_cast<const __ZelDictionary*>(value.get()));
        EXPECT_EQ(count, c.members) << c.name;
    }
}

Bytes NestedArrays(size_t depth) {
    StreamBuilder builder;
    for (size_t i = 1; i < depth; ++i) builder.I(17).I(1);
    builder.I(259).I(1).B({1});
    return builder;
}

size_t DepthOf(const void* value) {
    size_t depth = 1;
    while (value && ZelGetTypeID(value) == ZelArrayGetTypeID()) {
        auto* array = static_cast<const __ZelArray*>(value);
        if (ZelArrayGetCount(array) == 0) break;
        value = ZelArrayGetValueAtIndex(array, 0);
        ++depth;
    }
    return depth;
}

// Pins the stack overflow that a deeply nested reply caused.
TEST(HostileInput, NestingAtTheLimitReadsAndOnePastItStops) {
    Bytes atLimit = NestedArrays(kZelStreamMaxDepth);
    LogCapture log;
    size_t cursor;
    Value read = Read(atLimit, &cursor);
    EXPECT_EQ(DepthOf(read.get()), size_t(kZelStreamMaxDepth));
    EXPECT_EQ(cursor, atLimit.size());
    EXPECT_TRUE(log.Lines().empty());

    for (size_t depth : {size_t(kZelStreamMaxDepth) + 1, size_t(200000)}) {
        log.Clear();
        Bytes tooDeep = NestedArrays(depth);
        Value partial = Read(tooDeep, &cursor);
        // The innermost array that fits is read without its member.
        EXPECT_EQ(DepthOf(partial.get()), size_t(kZelStreamMaxDepth)) << depth;
        EXPECT_EQ(cursor, size_t(kZelStreamMaxDepth) * 8) << depth;
        EXPECT_EQ(log.Lines().size(), 1u) << depth;
        // The address-only reader has the same limit.
        TZelResurrectContext unbounded(tooDeep.data());
        Value again = Adopt(unbounded.Resurrect());
        EXPECT_EQ(DepthOf(again.get()), size_t(kZelStreamMaxDepth)) << depth;
    }
}

}  // namespace
