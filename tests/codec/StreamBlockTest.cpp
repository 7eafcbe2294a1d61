// SPDX-License-Identifier: MIT
// The two stream helpers: every user gets the same answer for null, empty, whole and cut input.
#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "ZelStreamBlock.h"

namespace codec_test {
namespace {

// Checks both directions between a value and a stream kept in a data block: reading with
// ZelStreamCopyValue and writing with ZelStreamCreateBlock. Streams are built by hand with
// StreamBuilder, and Block wraps the bytes in a reference that takes over the newly created
// object. The tests compare the returned value or block, the ZelStreamStatus filled by the call
// and the lines caught by LogCapture, so the different reports of one failure have to agree.
zel::Ref<const __ZelData> Block(const Bytes& bytes) {
    return zel::Ref<const __ZelData>::Adopt(
        ZelDataCreate(kZelAllocatorDefault, bytes.data(), static_cast<ZelIndex>(bytes.size())));
}

TEST(StreamBlock, DecodesNullEmptyWholeAndCutInputAlike) {
    // Two 4-byte integers and four characters make word 12 bytes long, trailing 16 and cut 11.
    // Both readable cases must consume 12, the end of the root record and not of the block. For
    // cut, consumed stays at 8, past the tag and the length, since the text can't be read whole.
    const Bytes word = StreamBuilder().I(7).I(4).Text("word");
    const Bytes trailing = StreamBuilder().Append(word).I(0);
    const Bytes cut(word.begin(), word.end() - 1);
    const Bytes empty;
    struct Case {
        const char* what;
        const Bytes* bytes;  // null: no block at all
        bool value, ok;
        size_t consumed, logLines;
    };
    const Case cases[] = {
        {"no block", nullptr, false, false, 0, 0},
        {"an empty block: the stream of a failed flatten", &empty, false, false, 0, 1},
        {"one whole record", &word, true, true, word.size(), 0},
        {"bytes after the root record are left unread", &trailing, true, true, word.size(), 0},
        {"a record cut inside its text", &cut, false, false, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ZelStreamStatus status;
        zel::Ref<const __ZelData> block = c.bytes ? Block(*c.bytes) : zel::Ref<const __ZelData>();
        Value value = ZelStreamCopyValue(block.get(), &status);
        EXPECT_EQ(bool(value), c.value);
        EXPECT_EQ(status.ok, c.ok);
        EXPECT_EQ(status.consumed, c.consumed);
        EXPECT_EQ(log.Lines().size(), c.logLines);
    }
    LogCapture log;
    // The size claims 100 bytes, so the pointer itself has to be checked, not only the size.
    EXPECT_FALSE(ZelStreamCopyValue(nullptr, 100)) << "null bytes read nothing";
    EXPECT_TRUE(log.Lines().empty());
}

TEST(StreamBlock, FlattensIntoANewBlockOrAnEmptyOneOnFailure) {
    ZelStreamStatus status;
    Value word = String("word");
    zel::Ref<__ZelData> block = ZelStreamCreateBlock(word.get(), &status);
    ASSERT_TRUE(block);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(Flatten(word.get()),
              Bytes(ZelDataGetBytePtr(block.get()),
                    ZelDataGetBytePtr(block.get()) + ZelDataGetLength(block.get())));
    EXPECT_EQ(ZelGetRetainCount(block.get()), 1) << "the context's reference is gone";

    LogCapture log;
    Value foreign = Foreign();
    // The string before the foreign value can be flattened, yet the block must have length 0: a
    // failure drops what was already written instead of returning half a stream.
    block = ZelStreamCreateBlock(Array({word.get(), foreign.get()}).get(), &status);
    ASSERT_TRUE(block);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(ZelDataGetLength(block.get()), 0);
    EXPECT_EQ(log.Lines().size(), 1u);

    block = ZelStreamCreateBlock(nullptr, &status);
    EXPECT_TRUE(status.ok) << "null writes nothing, and that is no failure";
    EXPECT_EQ(ZelDataGetLength(block.get()), 0);
}

}  // namespace
}  // namespace codec_test

namespace codec_test {
namespace {

// The contexts keep the first fault as a value, what and where, beside their log lines.
TEST(StreamBlock, FirstFailureSaysWhatAndWhere) {
    const Bytes word = StreamBuilder().I(7).I(4).Text("word");
    struct Case {
        const char* what;
        Bytes bytes;
        std::string failure;  // the start of its text; empty: none
        size_t offset;
    };
    // An offset is where reading stood when the fault was found. In the cut member, four integers
    // end at 16, where the text starts, although two of its nine characters are there. The unknown
    // tag lies at 8 and is reported at 12, after it was read.
    const Case cases[] = {
        {"read in full", StreamBuilder().I(17).I(1).Append(word), "", 0},
        {"cut inside a member", StreamBuilder().I(17).I(1).I(7).I(9).Text("wo"),
         "stream ends inside the string text at offset 16", 16},
        {"an unknown tag, then a cut dictionary", StreamBuilder().I(16).I(1).I(8).Append(word),
         "don't how to resurrect type 8", 12},
        {"a boolean of the wrong size", StreamBuilder().I(17).I(2).I(259).I(2).Append(word),
         "incorrect size 2 for boolean data", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ZelStreamStatus status;
        Value value = ZelStreamCopyValue(c.bytes.data(), c.bytes.size(), &status);
        ASSERT_EQ(status.failure.has_value(), !c.failure.empty());
        EXPECT_EQ(status.ok, c.failure.empty());
        if (c.failure.empty()) continue;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(status.failure->what.rfind(c.failure, 0), 0u) << status.failure->what;
        EXPECT_EQ(status.failure->offset, c.offset);
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_EQ(log.Lines()[0], "*** " + status.failure->what)
            << "the first log line says the same";
    }

    LogCapture log;
    ZelStreamStatus status;
    Value foreign = Foreign(), a = String("a");
    ZelStreamCreateBlock(Array({a.get(), foreign.get()}).get(), &status);
    ASSERT_TRUE(status.failure);
    EXPECT_EQ(status.failure->what,
              "don't know how to flatten type " + std::to_string(ForeignTypeID()));
    // The array's tag and count take 8 bytes, and the string "a" takes 4 + 4 + 1 = 9, so the
    // foreign value would have started at 17.
    EXPECT_EQ(status.failure->offset, 8u + 9u) << "the array's fields and the string before it";
}

}  // namespace
}  // namespace codec_test
