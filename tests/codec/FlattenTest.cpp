// SPDX-License-Identifier: MIT
// Flattening: the bytes written for each kind, the failure state, stream ownership and the
// virtual dispatch that a derived context relies on.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "CodecTestSupport.h"

using namespace codec_test;

namespace {

// Checks that the writer turns value graphs into exactly the bytes spelled out by hand, and that
// the readers turn such bytes back into equal values. Most tests build a graph with the helpers,
// flatten it and compare whole buffers; those about failure state, ownership or bytes already
// present set up a TZelFlattenContext over their own data block, because the Flatten helper hides
// it. A failed flatten shows as an empty stream, a false status and one log line. A LogCapture has
// to be alive before the call to see that line.
Value Example54Value() {
    Value data = Data({0x0A, 0x0B, 0x0C});
    Value set = Set({});
    Value array = Array({kZelBooleanTrue, data.get(), set.get()});
    Value key = String("ok");
    return Dictionary({{key.get(), array.get()}});
}

TEST(Flatten, Example54BothDirections) {
    Value dictionary = Example54Value();
    Bytes expected = Example54();
    // Checks the hand-written bytes first, so a slip there is not taken for an error of the
    // writer.
    ASSERT_EQ(expected.size(), 54u);
    EXPECT_EQ(Flatten(dictionary.get()), expected);

    size_t cursor = 0;
    Value read = Read(expected, &cursor);
    EXPECT_EQ(cursor, 54u);
    ASSERT_TRUE(ZelEqual(read.get(), dictionary.get()));
    auto* array = static_cast<const __ZelArray*>(
        ZelDictionaryGetValue(static_cast<const __ZelDictionary*>(read.get()), String("ok").get()));
    ASSERT_NE(array, nullptr);
    // Compares addresses, not values: a boolean must be read back as the shared object.
    EXPECT_EQ(ZelArrayGetValueAtIndex(array, 0), kZelBooleanTrue);

    // The address-only reader reads the same.
    TZelResurrectContext unbounded(expected.data());
    Value again = Adopt(unbounded.Resurrect());
    // This reader is given only a start address, so the distance its cursor moved is the one sign
    // that it stopped at the end of the example.
    EXPECT_EQ(unbounded.GetCursor() - expected.data(), 54);
    EXPECT_TRUE(ZelEqual(again.get(), dictionary.get()));
}

struct RecordCase {
    const char* name;
    Value value;
    Bytes expected;
};

TEST(Flatten, RecordOfEachKind) {
    double pi = 3.25;
    int64_t big = -2;
    // 0xD800 without its partner has no UTF-8 form. The expected record has length 0, so the valid
    // "a" and "b" are not written either.
    uint16_t loneSurrogate[] = {'a', 0xD800, 'b'};
    Value base = URL("file:///fonts/");
    Bytes uuidBytes;
    for (int i = 0; i < 16; ++i) uuidBytes.push_back(uint8_t(0x40 + i));
    Bytes bitmap(8192, 0);
    // The bitmap has one bit for each of 65536 codes, hence 8192 bytes. 0x41 falls in byte 8 (0x41
    // >> 3) at bit 1 (0x41 & 7) and 0x42 in the same byte at bit 2, so byte 8 becomes 0x06.
    bitmap[0x41 >> 3] |= 1 << (0x41 & 7);
    bitmap[0x42 >> 3] |= 1 << (0x42 & 7);

    std::vector<RecordCase> cases;
    cases.push_back({"empty string", String(""), StreamBuilder().I(7).I(0)});
    // The length counts UTF-8 bytes, not characters: the accented letter takes two, so three
    // characters give 4.
    cases.push_back({"string", String("ab\xC3\xA9"), StreamBuilder().I(7).I(4).Text("ab\xC3\xA9")});
    cases.push_back({"string not convertible in full",
                     Adopt(ZelStringCreateWithCharacters(kZelAllocatorDefault, loneSurrogate, 3)),
                     StreamBuilder().I(7).I(0)});
    cases.push_back({"int", Int(7), StreamBuilder().I(22).I(kZelNumberIntType).I(4).I(7)});
    cases.push_back(
        {"double, 20 bytes",
         Adopt(ZelNumberCreate(kZelAllocatorDefault, kZelNumberDoubleType, &pi)),
         StreamBuilder()
             .I(22)
             .I(kZelNumberDoubleType)
             .I(8)
             .Append(Bytes(reinterpret_cast<uint8_t*>(&pi), reinterpret_cast<uint8_t*>(&pi) + 8))});
    // -2 in 64 bits is a low half of -2 and a high half of -1; written in this order they match a
    // little-endian host.
    cases.push_back({"sint64",
                     Adopt(ZelNumberCreate(kZelAllocatorDefault, kZelNumberSInt64Type, &big)),
                     StreamBuilder().I(22).I(kZelNumberSInt64Type).I(8).I(-2).I(-1)});
    // The boolean is a shared object that the test does not own, so it is retained to balance the
    // release by the case's Value.
    cases.push_back({"true", Value::Retain(kZelBooleanTrue), StreamBuilder().I(259).I(1).B({1})});
    cases.push_back({"false", Value::Retain(kZelBooleanFalse), StreamBuilder().I(259).I(1).B({0})});
    cases.push_back({"empty byte block", Data({}), StreamBuilder().I(18).I(0)});
    cases.push_back({"byte block", Data({1, 2}), StreamBuilder().I(18).I(2).B({1, 2})});
    cases.push_back(
        {"character set", CharacterSet(0x41, 2), StreamBuilder().I(27).I(8192).Append(bitmap)});
    cases.push_back({"empty array", Array({}), StreamBuilder().I(17).I(0)});
    cases.push_back({"empty dictionary", Dictionary({}), StreamBuilder().I(16).I(0)});
    cases.push_back({"empty set", Set({}), StreamBuilder().I(256).I(0)});
    cases.push_back({"URL", URL("file:///a"), StreamBuilder().I(257).I(9).Text("file:///a")});
    cases.push_back({"relative URL goes in its absolute form",
                     URL("b.ttf", static_cast<const __ZelURL*>(base.get())),
                     StreamBuilder().I(257).I(19).Text("file:///fonts/b.ttf")});
    cases.push_back({"URL of zero bytes", URL(""), StreamBuilder().I(257).I(0)});
    cases.push_back({"UUID", UUID(0x40), StreamBuilder().I(258).I(16).Append(uuidBytes)});
    // 30 and 31 bytes lie on either side of the change of scratch buffer that the case names
    // mention. The record must have the same form on both sides.
    cases.push_back({"30-byte string, inline scratch", String(std::string(30, 'x').c_str()),
                     StreamBuilder().I(7).I(30).Text(std::string(30, 'x'))});
    cases.push_back({"31-byte string, heap scratch", String(std::string(31, 'y').c_str()),
                     StreamBuilder().I(7).I(31).Text(std::string(31, 'y'))});
    cases.push_back({"31-byte URL", URL(("file:///" + std::string(23, 'z')).c_str()),
                     StreamBuilder().I(257).I(31).Text("file:///" + std::string(23, 'z'))});

    for (const auto& c : cases) {
        // A null value would flatten to nothing, so a helper that failed to create its value is
        // caught here and not as a confusing byte mismatch.
        ASSERT_TRUE(c.value) << c.name;
        LogCapture log;
        EXPECT_EQ(Flatten(c.value.get()), c.expected) << c.name;
        // The string that cannot be converted is included: it becomes an empty record without a
        // log line and does not count as a failure.
        EXPECT_TRUE(log.Lines().empty()) << c.name;
    }
}

TEST(Flatten, NullUUIDGivenStraightToTheWriter) {
    zel::Ref<__ZelData> stream =
        zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    TZelFlattenContext context(stream.get(), false);
    // Called directly because Flatten writes nothing at all for null. The UUID writer given null
    // still writes its tag and a length of 0.
    context.FlattenZelUUID(nullptr);
    Bytes expected = StreamBuilder().I(258).I(0);
    EXPECT_EQ(Bytes(context.GetBytePtr(), context.GetBytePtr() + context.GetLength()), expected);
}

TEST(Flatten, NullWritesNothingAndAppendsAfterExistingBytes) {
    zel::Ref<__ZelData> stream =
        zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    const uint8_t prefix[] = {0xEE, 0xFF};
    ZelDataAppendBytes(stream.get(), prefix, 2);
    TZelFlattenContext context(stream.get(), false);
    context.Flatten(nullptr);
    // GetLength covers the whole stream, so the 2 is the prefix alone. Null adds nothing and is
    // not a failure, which is why the next value can still be appended.
    EXPECT_EQ(context.GetLength(), 2);
    EXPECT_TRUE(context.IsOK());
    context.Flatten(Value::Retain(kZelBooleanTrue).get());
    Bytes expected = StreamBuilder().B({0xEE, 0xFF}).I(259).I(1).B({1});
    EXPECT_EQ(Bytes(context.GetBytePtr(), context.GetBytePtr() + context.GetLength()), expected);
    EXPECT_EQ(context.GetStream(), stream.get());
}

TEST(Flatten, AdoptFlagDecidesWhoseReferenceTheContextHolds) {
    __ZelData* stream = ZelDataCreateMutable(kZelAllocatorDefault, 0);
    // Counts are compared with this starting value, so the test does not depend on what a new
    // object's count is.
    long before = ZelGetRetainCount(stream);
    {
        TZelFlattenContext context(stream, false);
        EXPECT_EQ(ZelGetRetainCount(stream), before + 1);
    }
    EXPECT_EQ(ZelGetRetainCount(stream), before);

    // This extra reference is the one the adopting context takes over and releases. Without it the
    // context would release the test's own, and the count below would be read from a dead object.
    ZelRetain(stream);
    {
        TZelFlattenContext context(stream, true);
        // The extra reference came from the ZelRetain above; an adopting context adds none of its
        // own.
        EXPECT_EQ(ZelGetRetainCount(stream), before + 1);
    }
    EXPECT_EQ(ZelGetRetainCount(stream), before);
    ZelRelease(stream);

    // A null stream is accepted and nothing is ever written.
    TZelFlattenContext empty(nullptr, false);
    empty.Flatten(String("x").get());
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_EQ(empty.GetBytePtr(), nullptr);
}

// Where a value of a kind outside the ten sits in the graph does not matter: the stream ends
// empty (also the bytes that were there before), one line is logged, and nothing more is written.
TEST(Flatten, UnknownKindEmptiesTheStreamAndRefusesFurtherWork) {
    Value foreign = Foreign();
    Value a = String("a"), b = String("b"), d = String("d");
    struct Case {
        const char* name;
        // The wrapped graphs put good values before the foreign one, so bytes already written for
        // them must disappear as well.
        Value value;
    } cases[] = {
        {"at the root", Value(foreign)},
        {"third element of an array", Array({a.get(), b.get(), foreign.get(), d.get()})},
        {"dictionary key", Dictionary({{a.get(), b.get()}, {foreign.get(), d.get()}})},
        {"dictionary value, nested", Array({Dictionary({{a.get(), foreign.get()}}).get()})},
    };
    // The type ID is known only at run time and the rest of the line depends on the object, so
    // only this beginning is compared.
    std::string expectedLine =
        "*** don't know how to flatten type " + std::to_string(ForeignTypeID()) + " (object ";
    for (const auto& c : cases) {
        zel::Ref<__ZelData> stream =
            zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
        const uint8_t earlier[] = {1, 2, 3};
        ZelDataAppendBytes(stream.get(), earlier, 3);
        LogCapture log;
        TZelFlattenContext context(stream.get(), false);
        context.Flatten(c.value.get());
        EXPECT_EQ(context.GetLength(), 0) << c.name;
        EXPECT_FALSE(context.IsOK()) << c.name;
        auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // rfind with position 0 can match only at the start, so this means "begins with".
        EXPECT_EQ(lines[0].rfind(expectedLine, 0), 0u) << c.name << ": " << lines[0];
        // The failure is lasting: even a plain string afterwards is neither written nor logged.
        context.Flatten(String("later").get());
        EXPECT_EQ(context.GetLength(), 0) << c.name;
        EXPECT_EQ(log.Lines().size(), 1u) << c.name;
    }
}

// The leaf counts as a level: Nested(1) is the bare string and Nested(3) is that string inside two
// arrays.
Value Nested(int depth) {
    Value value = String("leaf");
    for (int i = 1; i < depth; ++i) value = Array({value.get()});
    return value;
}

// Pins that the writer stops where the reader stops, so that every stream written reads back.
TEST(Flatten, NestingLimitMatchesTheReader) {
    Value deepest = Nested(kZelStreamMaxDepth);
    Bytes bytes = Flatten(deepest.get());
    ASSERT_FALSE(bytes.empty());
    // Starts after the first flatten, so up to the second one it sees only the reader. The single
    // line counted at the end then belongs to the graph that is one level too deep.
    LogCapture log;
    size_t cursor;
    Value read = Read(bytes, &cursor);
    EXPECT_TRUE(ZelEqual(read.get(), deepest.get()));
    EXPECT_EQ(cursor, bytes.size());
    EXPECT_TRUE(log.Lines().empty());

    Value tooDeep = Nested(kZelStreamMaxDepth + 1);
    EXPECT_TRUE(Flatten(tooDeep.get()).empty());
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].rfind("*** ", 0), 0u);
}

// Pins that a container that holds itself no longer makes the writer descend without end.
TEST(Flatten, SelfContainingContainerFailsInsteadOfOverflowingTheStack) {
    __ZelArray* array = ZelArrayCreateMutable(kZelAllocatorDefault, 0, &kZelTypeArrayCallBacks);
    ZelArrayAppendValue(array, array);
    LogCapture log;
    // The depth limit is what ends the descent; every level leads back to the same array.
    EXPECT_TRUE(Flatten(array).empty());
    EXPECT_EQ(log.Lines().size(), 1u);
    // The array holds a reference to itself, so the release below could not free it until this
    // member is gone.
    ZelArrayRemoveValueAtIndex(array, 0);
    ZelRelease(array);
}

// Numbers written as strings: the override is reached for members of every container kind, so
// members go back through the virtual Flatten.
class NumbersAsText : public TZelFlattenContext {
public:
    using TZelFlattenContext::TZelFlattenContext;
    void FlattenZelNumber(const __ZelNumber*) override {
        // The temporary string lives until the end of the full expression, so it outlasts the call
        // that writes it.
        FlattenZelString(static_cast<const __ZelString*>(String("#").get()));
    }
};

TEST(Flatten, DerivedWriterIsReachedThroughEveryContainer) {
    Value seven = Int(7);
    Value key = String("k");
    // One number sits directly in the array, one in a set and one as a dictionary value. The set
    // and dictionary have a single member each, so their iteration order cannot affect the bytes.
    Value graph = Array(
        {seven.get(), Set({seven.get()}).get(), Dictionary({{key.get(), seven.get()}}).get()});
    zel::Ref<__ZelData> stream =
        zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    {
        NumbersAsText context(stream.get(), false);
        context.Flatten(graph.get());
    }
    Value hash = String("#");
    Value expected =
        Array({hash.get(), Set({hash.get()}).get(), Dictionary({{key.get(), hash.get()}}).get()});
    const uint8_t* bytes = ZelDataGetBytePtr(stream.get());
    // The expected graph goes through the ordinary writer with "#" in place of each 7. Equal bytes
    // mean the override was reached in all three places.
    EXPECT_EQ(Bytes(bytes, bytes + ZelDataGetLength(stream.get())), Flatten(expected.get()));
}

}  // namespace

// Values that the stream cannot carry fail the flatten like a kind it does not know: one log line,
// an empty stream. Faults pinned: a URL relative to a relative base was written as length 0 (read
// back as the empty URL, the value lost without a word), and a byte block over 2 GiB had its
// length cut to 32 bits.
TEST(Flatten, ValuesTheStreamCannotCarryFailTheFlatten) {
    // The base has no scheme itself, so resolving against it still gives no absolute URL.
    Value base = Adopt(
        ZelURLCreateWithString(kZelAllocatorDefault, ZelStringGetConstant("fonts/"), nullptr));
    Value relative =
        Adopt(ZelURLCreateWithString(kZelAllocatorDefault, ZelStringGetConstant("Serif.otf"),
                                     static_cast<const __ZelURL*>(base.get())));
    // Reserved, never touched: the writer refuses the block before it reads a byte of it.
    const size_t hugeLength = size_t{INT32_MAX} + 1;
    // 2^31 is the first length that no longer fits a signed 32-bit field. The mapping claims
    // address space only, so the test does not need 2 GiB of memory.
    void* reserved =
        mmap(nullptr, hugeLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    // The block refers to the mapping without copying it, and the null allocator leaves the memory
    // alone on release, so unmapping stays with the test.
    Value huge = Adopt(
        ZelDataCreateWithBytesNoCopy(kZelAllocatorDefault, static_cast<const uint8_t*>(reserved),
                                     static_cast<ZelIndex>(hugeLength), kZelAllocatorNull));
    ASSERT_TRUE(huge);
    struct Case {
        const char* what;
        const void* value;
        std::string failure;
    };
    const Case cases[] = {
        {"a URL relative to a relative base", relative.get(), "URL without an absolute form"},
        {"a byte block of 2^31 bytes", huge.get(), "byte block of 2147483648 bytes is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The nested round puts the value after a good string, so bytes already written must be
        // dropped again. It expects the same failure text and still only one log line.
        for (bool nested : {false, true}) {
            Value value = nested ? Array({String("first").get(), c.value}) : Value::Retain(c.value);
            LogCapture log;
            ZelStreamStatus status;
            zel::Ref<__ZelData> block = ZelStreamCreateBlock(value.get(), &status);
            EXPECT_FALSE(status.ok);
            EXPECT_EQ(ZelDataGetLength(block.get()), 0);
            ASSERT_TRUE(status.failure);
            EXPECT_EQ(status.failure->what.rfind(c.failure, 0), 0u) << status.failure->what;
            EXPECT_EQ(log.Lines().size(), 1u);
        }
    }
    // Drops the test's reference before the mapping goes away, so the block does not outlive the
    // memory it points to.
    huge = Value();
    munmap(reserved, hugeLength);
}
