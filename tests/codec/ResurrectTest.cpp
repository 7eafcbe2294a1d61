// SPDX-License-Identifier: MIT
// Resurrection: results, cursor positions and log lines for well-formed and damaged records,
// release of what the reader made, and the virtual dispatch that a derived context relies on.
#include <gtest/gtest.h>

#include <functional>

#include "CodecTestSupport.h"
#include "TZelStringUniquer.h"

using namespace codec_test;

namespace {

// The log checks compare whole lines, so this must match the reader's message to the letter,
// prefix included.
const char kDictionaryTruncated[] =
    "*** ResurrectZelDictionary missing either a key or a value, truncating dictionary";

// One stream with everything a caller can observe from reading it. The result is checked by a
// function because some cases need the very same object, others equality, and others null.
struct ReadCase {
    const char* name;
    Bytes bytes;
    std::function<bool(const void*)> check;  // the result
    // Bytes consumed from the start, which is where a following record would be read, so it
    // matters for damaged records as well.
    size_t cursor;
    // The complete list of expected lines, in order. An empty list demands silence.
    std::vector<std::string> log;
};

bool IsNull(const void* value) { return value == nullptr; }
// Null and an empty string are different outcomes for the reader, so null fails here. The type is
// checked before the cast.
bool IsEmptyString(const void* value) {
    return value && ZelGetTypeID(value) == ZelStringGetTypeID() &&
           ZelStringGetLength(static_cast<const __ZelString*>(value)) == 0;
}
// Captures the Value itself, so the expected object stays held for as long as the case does, even
// when the argument was a temporary such as Int(7).
std::function<bool(const void*)> EqualTo(const Value& expected) {
    return [expected](const void* value) { return ZelEqual(value, expected.get()); };
}
// Compares identity, for the shared boolean constants. It captures a bare pointer and holds no
// reference, so the object must outlive the case.
std::function<bool(const void*)> Is(const void* expected) {
    return [expected](const void* value) { return value == expected; };
}

// The expected cursors are sums of field sizes. "int 7" has a tag, a type, a size and a 4-byte
// payload: 4 + 4 + 4 + 4 = 16. The UUID record takes 8 bytes plus the fixed 16, whatever its
// length field says, so 24.
std::vector<ReadCase> WellFormedAndDamagedCases() {
    Bytes uuid16(16, 0xAB);
    ZelUUIDBytes uuidBytes;
    memset(uuidBytes.bytes, 0xAB, 16);
    Value uuid = Adopt(ZelUUIDCreateFromUUIDBytes(kZelAllocatorDefault, uuidBytes));
    Value ok = String("ok");
    // The second-key case adds up as 8 for the dictionary header, 10 for "ok", 9 for its boolean,
    // 4 for the unknown tag alone and 9 for the boolean after it: 40. A null member ends an array
    // early and silently, so the boolean after the empty byte block stays unread and the cursor
    // stops at 8 + 8 = 16.
    return {
        {"tag 8: nothing of the body consumed",
         StreamBuilder().I(8).I(1).I(2),
         IsNull,
         4,
         {"*** don't how to resurrect type 8"}},
        {"boolean payload 02 is true",
         StreamBuilder().I(259).I(1).B({2}),
         Is(kZelBooleanTrue),
         9,
         {}},
        {"boolean payload 00 is false",
         StreamBuilder().I(259).I(1).B({0}),
         Is(kZelBooleanFalse),
         9,
         {}},
        {"boolean size 4: false, payload not skipped",
         StreamBuilder().I(259).I(4).I(1),
         Is(kZelBooleanFalse),
         8,
         {"*** incorrect size 4 for boolean data, expected 1"}},
        {"string length 0", StreamBuilder().I(7).I(0), IsEmptyString, 8, {}},
        {"string length -1", StreamBuilder().I(7).I(-1).I(0), IsEmptyString, 8, {}},
        {"string bytes that do not decode",
         StreamBuilder().I(7).I(3).B({0xFF, 0xFE, 0xC0}),
         IsEmptyString,
         11,
         {}},
        {"int 7", StreamBuilder().I(22).I(kZelNumberIntType).I(4).I(7), EqualTo(Int(7)), 16, {}},
        {"byte block length 0", StreamBuilder().I(18).I(0), IsNull, 8, {}},
        {"byte block length -5", StreamBuilder().I(18).I(-5), IsNull, 8, {}},
        {"character set length 0", StreamBuilder().I(27).I(0), IsNull, 8, {}},
        {"character set bitmap that makes no set",
         StreamBuilder().I(27).I(3).B({1, 2, 3}),
         IsNull,
         11,
         {}},
        {"array count 0", StreamBuilder().I(17).I(0), EqualTo(Array({})), 8, {}},
        {"array count -1", StreamBuilder().I(17).I(-1), EqualTo(Array({})), 8, {}},
        {"set count -7", StreamBuilder().I(256).I(-7), EqualTo(Set({})), 8, {}},
        {"dictionary count -3", StreamBuilder().I(16).I(-3), EqualTo(Dictionary({})), 8, {}},
        {"UUID length 0", StreamBuilder().I(258).I(0), IsNull, 8, {}},
        {"UUID length 5 still reads 16 bytes",
         StreamBuilder().I(258).I(5).Append(uuid16),
         EqualTo(uuid),
         24,
         {}},
        {"URL length 0", StreamBuilder().I(257).I(0), EqualTo(URL("")), 8, {}},
        {"URL length -1", StreamBuilder().I(257).I(-1), EqualTo(URL("")), 8, {}},
        {"empty byte block ends an array",
         StreamBuilder().I(17).I(2).I(18).I(0).I(259).I(1).B({1}),
         EqualTo(Array({})),
         16,
         {}},
        {"empty byte block as the only value",
         StreamBuilder().I(16).I(1).I(7).I(2).Text("ok").I(18).I(0),
         EqualTo(Dictionary({})),
         26,
         {kDictionaryTruncated}},
        {"second key of tag 8, then a boolean",
         StreamBuilder().I(16).I(2).I(7).I(2).Text("ok").I(259).I(1).B({1}).I(8).I(259).I(1).B({0}),
         EqualTo(Dictionary({{ok.get(), kZelBooleanTrue}})),
         40,
         {"*** don't how to resurrect type 8", kDictionaryTruncated}},
        // Sizes outside what a number can hold: the record yields null, skipped when it fits.
        {"number size 9",
         StreamBuilder().I(22).I(kZelNumberSInt64Type).I(9).Zeros(9),
         IsNull,
         21,
         {"*** incorrect size 9 for number data, expected at most 8"}},
        {"number size -1",
         StreamBuilder().I(22).I(kZelNumberIntType).I(-1).I(0),
         IsNull,
         12,
         {"*** incorrect size -1 for number data, expected at most 8"}},
        {"number of a type the value model does not know",
         StreamBuilder().I(22).I(99).I(4).I(7),
         IsNull,
         16,
         {"*** unknown number type 99"}},
        {"number size 2 of a 4-byte type reads what is there",
         StreamBuilder().I(22).I(kZelNumberIntType).I(2).B({7, 0}),
         EqualTo(Int(7)),
         14,
         {}},
    };
}

// For input that fits, the bounded and the address-only reader agree on everything.
TEST(Resurrect, ResultsCursorsAndLogLines) {
    for (const auto& c : WellFormedAndDamagedCases()) {
        // The address-only reader does not know where the bytes end. A case may join this table
        // only if the bytes it makes the reader fetch are really there; cut-off streams need the
        // bounded reader alone.
        for (bool bounded : {true, false}) {
            // A fresh capture for each run keeps the lines of one reader from counting for the
            // next.
            LogCapture log;
            std::unique_ptr<TZelResurrectContext> context =
                bounded ? std::make_unique<TZelResurrectContext>(c.bytes.data(), c.bytes.size())
                        : std::make_unique<TZelResurrectContext>(c.bytes.data());
            Value value = Adopt(context->Resurrect());
            std::string label = std::string(c.name) + (bounded ? " (bounded)" : " (address only)");
            EXPECT_TRUE(c.check(value.get())) << label;
            EXPECT_EQ(size_t(context->GetCursor() - c.bytes.data()), c.cursor) << label;
            EXPECT_EQ(log.Lines(), c.log) << label;
        }
    }
}

// With a null address there is no stream at all, so the reader returns null and logs nothing. This
// differs from a stream of length 0 at a real address, which logs one line.
TEST(Resurrect, NullAddressReadsNothing) {
    LogCapture log;
    TZelResurrectContext context(nullptr);
    EXPECT_EQ(context.Resurrect(), nullptr);
    EXPECT_EQ(context.GetCursor(), nullptr);
    // A length of 100 must not lead the reader to fetch from the null address.
    TZelResurrectContext bounded(nullptr, 100);
    EXPECT_EQ(bounded.Resurrect(), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

// The reader hands out the shared constant without adding a reference, which the unchanged retain
// count shows. The result is therefore not adopted here.
TEST(Resurrect, BooleansAreNotRetained) {
    Bytes bytes = StreamBuilder().I(259).I(1).B({1});
    long before = ZelGetRetainCount(kZelBooleanTrue);
    TZelResurrectContext context(bytes.data(), bytes.size());
    EXPECT_EQ(context.Resurrect(), kZelBooleanTrue);
    EXPECT_EQ(ZelGetRetainCount(kZelBooleanTrue), before);
}

// The stream holds the text twice and a second read brings it once more, yet all three results are
// one object, because the reader passes strings through the uniquer. The count checked at the end
// needs a text that nothing else in the process holds, and both results must still be alive.
TEST(Resurrect, EqualStringsComeBackAsOneObject) {
    Bytes record = StreamBuilder().I(7).I(11).Text("shared-text");
    Bytes pair = StreamBuilder().I(17).I(2).Append(record).Append(record);
    Value array = Read(pair);
    Value alone = Read(record);
    ASSERT_TRUE(array && alone);
    auto* a = static_cast<const __ZelArray*>(array.get());
    EXPECT_EQ(ZelArrayGetValueAtIndex(a, 0), ZelArrayGetValueAtIndex(a, 1));
    EXPECT_EQ(ZelArrayGetValueAtIndex(a, 0), alone.get());
    // The uniquer's table, the array's two slots and the caller's reference.
    EXPECT_EQ(ZelGetRetainCount(alone.get()), 4);
}

// The local uniquer sees the same table as the reader, so its count would rise if one of these
// reads added a string. The three reads reach an empty string in different ways: length 0, a
// negative length, and bytes that do not decode.
TEST(Resurrect, EmptyStringsDoNotReachTheUniquer) {
    TZelStringUniquer uniquer;
    ZelIndex before = uniquer.GetCount();
    Read(StreamBuilder().I(7).I(0));
    Read(StreamBuilder().I(7).I(-1));
    Read(StreamBuilder().I(7).I(2).B({0xFF, 0xFF}));
    EXPECT_EQ(uniquer.GetCount(), before);
}

TEST(Resurrect, CharacterSetKeepsNoHoldOnTheStream) {
    Value written = CharacterSet(0x1F600, 3);  // a supplementary plane too
    Bytes bytes = Flatten(written.get());
    // The copy is an allocation of its own, so it can be freed while the set that was read from it
    // is still in use.
    Bytes* heapCopy = new Bytes(bytes);
    Value read = Read(*heapCopy);
    delete heapCopy;  // the address sanitizer reports any later use of these bytes
    EXPECT_TRUE(ZelEqual(read.get(), written.get()));
    // The set covers 0x1F600 to 0x1F602, so 0x1F601 is its middle member. The lookup has to
    // consult the set's own data after the stream is gone.
    EXPECT_TRUE(ZelCharacterSetIsLongCharacterMember(
        static_cast<const __ZelCharacterSet*>(read.get()), 0x1F601));
}

TEST(Resurrect, EveryKindReadsBackEqual) {
    double real = -0.5;
    Value key = String("key");
    Value graph = Dictionary({
        {key.get(),
         Array({String("text").get(), Int(-3).get(),
                Adopt(ZelNumberCreate(kZelAllocatorDefault, kZelNumberDoubleType, &real)).get(),
                kZelBooleanFalse, Data({0, 1, 2}).get(), CharacterSet(0x30, 10).get(),
                Set({String("m").get()}).get(), URL("https://example.org/a?b#c").get(),
                UUID(1).get()})
             .get()},
        {Int(5).get(), Dictionary({}).get()},
    });
    Bytes bytes = Flatten(graph.get());
    size_t cursor;
    LogCapture log;
    // The capture starts just before this read. A cursor at the very end and an empty log show
    // that no record left bytes behind or took some from the next one, which an equal result alone
    // would not prove.
    Value read = Read(bytes, &cursor);
    EXPECT_TRUE(ZelEqual(read.get(), graph.get()));
    EXPECT_EQ(cursor, bytes.size());
    EXPECT_TRUE(log.Lines().empty());
}

// The URLs and numbers of one value share blocks of memory; one of them kept when the rest of
// the value goes is whole, and so is a second value read while the first is still held.
TEST(Resurrect, AMemberKeptOutlivesTheValueItWasReadWith) {
    // These vectors own the objects, while `members` holds bare pointers to them, so they must
    // live at least until the array has been created.
    std::vector<Value> urls, numbers;
    std::vector<const void*> members;
    // URLs and numbers alternate: URL i lands at index 2i and number i at 2i + 1. Index 500 is
    // therefore urls[250], and index 7 is numbers[3], the pairs compared at the end.
    for (int i = 0; i < 400; ++i) {
        urls.push_back(URL(("file:///usr/share/fonts/f" + std::to_string(i) + ".otf").c_str()));
        numbers.push_back(Int(i));
        members.push_back(urls.back().get());
        members.push_back(numbers.back().get());
    }
    Value written = Adopt(ZelArrayCreate(kZelAllocatorDefault, members.data(),
                                         static_cast<ZelIndex>(members.size()),
                                         &kZelTypeArrayCallBacks));
    Bytes bytes = Flatten(written.get());
    Value first = Read(bytes);
    Value second = Read(bytes);
    auto memberOf = [](const Value& array, ZelIndex i) {
        return ZelArrayGetValueAtIndex(static_cast<const __ZelArray*>(array.get()), i);
    };
    // The array's accessor lends its member without a reference, so the two members must be
    // retained before the array is dropped.
    Value keptURL = Value::Retain(memberOf(first, 500));
    Value keptNumber = Value::Retain(memberOf(first, 7));
    // Drops the first value as a whole, leaving the two retained members as what is kept of it.
    // The second value was read before this point, so the last check also shows that the release
    // did not disturb it.
    first = Value();
    EXPECT_TRUE(ZelEqual(keptURL.get(), urls[250].get()));
    EXPECT_TRUE(ZelEqual(keptNumber.get(), numbers[3].get()));
    EXPECT_TRUE(ZelEqual(second.get(), written.get()));
}

// A class whose objects record their finalization, to count what the reader releases.
std::vector<int>* gFinalized = nullptr;

// Supplies a runtime class whose objects carry one int. The finalizer appends that int to the
// vector behind gFinalized, so the pointer must be valid whenever such an object can die.
struct Counting {
    static ZelTypeID TypeID() {
        // Both statics are set up on the first call and last for the whole process, so the class
        // is registered once and the address given to the runtime stays valid.
        static const ZelRuntimeClass kClass = {"CodecTestCounting",
                                               [](void* object) {
            gFinalized->push_back(*static_cast<int*>(ZelRuntimeGetPayload(object)));
                                               },
                                               nullptr, nullptr, nullptr};
        static const ZelTypeID id = ZelRuntimeRegisterClass(&kClass);
        return id;
    }
};

// Reads a record of tag 8 and one more field as a new counting object: 8 bytes, the least that a
// value's record takes.
class CountingContext : public TZelResurrectContext {
public:
    using TZelResurrectContext::TZelResurrectContext;
    // The base class calls this for the members of containers too, so counting objects turn up
    // inside arrays and dictionaries. The caller owns the object returned.
    const void* Resurrect() override {
        int32_t tag = 0;
        // Peeks at the tag without moving the cursor, so the base reader can still start at the
        // record's first byte. The memcpy is needed because a record may begin at an unaligned
        // address.
        if (GetRemaining() >= 4) memcpy(&tag, GetCursor(), 4);
        // A stream too short for a tag also goes to the base class, which deals with the missing
        // bytes.
        if (GetRemaining() < 4 || tag != 8) return TZelResurrectContext::Resurrect();
        // Now the tag is really consumed, then the field after it. The variable serves merely as a
        // place to put them; the body's value is not used.
        ReadInt32(&tag, "tag");
        ReadInt32(&tag, "body");
        const void* object =
            ZelRuntimeCreateInstance(kZelAllocatorDefault, Counting::TypeID(), sizeof(int));
        *static_cast<int*>(ZelRuntimeGetPayload(object)) = fNext++;
        return object;
    }

private:
    // Numbers the objects in the order they are read, from 0 for each context, so a finalized
    // number tells which record its object came from.
    int fNext = 0;
};

// Counts finalizations to catch both a leak, where a number is missing, and a release too many.
// Each part uses a new context, so the numbering restarts at 0.
TEST(Resurrect, ReaderReleasesWhatItMadeExactlyOnce) {
    std::vector<int> finalized;
    gFinalized = &finalized;

    // Members end up held by their container alone.
    Bytes arrayBytes = StreamBuilder().I(17).I(3).I(8).I(0).I(8).I(0).I(8).I(0);
    CountingContext arrayReader(arrayBytes.data(), arrayBytes.size());
    Value array = Adopt(arrayReader.Resurrect());
    ASSERT_EQ(ZelArrayGetCount(static_cast<const __ZelArray*>(array.get())), 3);
    // A count of 1 means that the reader gave up its own reference once the array had taken one.
    for (ZelIndex i = 0; i < 3; ++i)
        EXPECT_EQ(ZelGetRetainCount(
                      ZelArrayGetValueAtIndex(static_cast<const __ZelArray*>(array.get()), i)),
                  1);
    EXPECT_TRUE(finalized.empty());
    array = Value();
    EXPECT_EQ(finalized.size(), 3u);

    // A truncated entry: the half that was read goes at once, key or value alike.
    finalized.clear();
    // Objects 0 and 1 form the first entry. Object 2 is the second key, but the empty byte block
    // after it reads as null, so the dictionary is cut there. The records for a third entry stay
    // unread.
    Bytes dictionaryBytes =
        StreamBuilder().I(16).I(3).I(8).I(0).I(8).I(0).I(8).I(0).I(18).I(0).I(18).I(0).I(8).I(0);
    CountingContext dictionaryReader(dictionaryBytes.data(), dictionaryBytes.size());
    LogCapture log;
    Value dictionary = Adopt(dictionaryReader.Resurrect());
    EXPECT_EQ(ZelDictionaryGetCount(static_cast<const __ZelDictionary*>(dictionary.get())), 1);
    // Object 2 must be gone while the dictionary is still alive, since no entry took it.
    EXPECT_EQ(finalized, std::vector<int>{2});  // the key of the second entry
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kDictionaryTruncated});
    dictionary = Value();
    // Dropping the dictionary adds objects 0 and 1 to the earlier 2. A total of three also shows
    // that the last tag 8 record was never turned into an object.
    EXPECT_EQ(finalized.size(), 3u);

    finalized.clear();
    // The mirror case: the key is null and the value is real. The reader still reads the value
    // after a null key, so it has an object to release.
    Bytes valueOnly = StreamBuilder().I(16).I(1).I(18).I(0).I(8).I(0);
    CountingContext valueReader(valueOnly.data(), valueOnly.size());
    Value empty = Adopt(valueReader.Resurrect());
    EXPECT_EQ(ZelDictionaryGetCount(static_cast<const __ZelDictionary*>(empty.get())), 0);
    EXPECT_EQ(finalized, std::vector<int>{0});  // the value without a key
    // The vector is local, so the pointer must not outlast the test. `empty` is still held at this
    // point but has no counting object in it that could be finalized later.
    gFinalized = nullptr;
}

// The key is read and interned before its missing value cuts the entry, so it outlives the read
// although the dictionary ends up empty.
TEST(Resurrect, KeyOfATruncatedEntryLivesOnOnlyInTheUniquer) {
    Bytes bytes = StreamBuilder().I(16).I(1).I(7).I(17).Text("only-in-the-table").I(18).I(0);
    LogCapture log;
    Value dictionary = Read(bytes);
    EXPECT_EQ(ZelDictionaryGetCount(static_cast<const __ZelDictionary*>(dictionary.get())), 0);
    Value probe = String("only-in-the-table");
    TZelStringUniquer uniquer;
    // The probe is a separate object with the same text. Getting back a different pointer proves
    // that the table already held the string the reader had made.
    const __ZelString* interned =
        uniquer.GetUniqueString(static_cast<const __ZelString*>(probe.get()));
    EXPECT_NE(static_cast<const void*>(interned), probe.get());
    // The one reference is the table's own: the reader has released its hold on the key, and the
    // lookup adds none.
    EXPECT_EQ(ZelGetRetainCount(interned), 1);
}

// Numbers read as their negation: the override is reached for members of every container kind.
class NegatingContext : public TZelResurrectContext {
public:
    using TZelResurrectContext::TZelResurrectContext;
    // Lets the base class consume the record, so the cursor moves as usual, then returns a new
    // number in place of the base's, which the Value releases. If the base yields null, `value`
    // stays 0 and the result is the number 0. The caller owns what is returned.
    const void* ResurrectZelNumber() override {
        Value number = Adopt(TZelResurrectContext::ResurrectZelNumber());
        int32_t value = 0;
        if (number)
            ZelNumberGetValue(static_cast<const __ZelNumber*>(number.get()), kZelNumberIntType,
                              &value);
        value = -value;
        return ZelNumberCreate(kZelAllocatorDefault, kZelNumberIntType, &value);
    }
};

// The numbers sit directly in an array, in a nested set and as a dictionary value. A container
// that read its members by a direct call to the base class would leave its number positive and
// fail the comparison.
TEST(Resurrect, DerivedReaderIsReachedThroughEveryContainer) {
    Value key = String("k");
    Value written = Array(
        {Int(1).get(), Set({Int(2).get()}).get(), Dictionary({{key.get(), Int(3).get()}}).get()});
    Value expected = Array({Int(-1).get(), Set({Int(-2).get()}).get(),
                            Dictionary({{key.get(), Int(-3).get()}}).get()});
    Bytes bytes = Flatten(written.get());
    NegatingContext context(bytes.data(), bytes.size());
    Value read = Adopt(context.Resurrect());
    EXPECT_TRUE(ZelEqual(read.get(), expected.get()));
}

}  // namespace
