// SPDX-License-Identifier: MIT
// Value equality and hashing across all kinds: every pair of a table of values is compared, and
// values in the same class must be equal and hash alike, values in different classes unequal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {

// Builds a table of values tagged with class names and checks ZelEqual on every ordered pair, plus
// ZelHash on the pairs that share a class. The helpers turn each created object into an AnyRef,
// and the table then owns those references until the test ends. Adding a value means adding one
// row, since the expected result comes from comparing the tags. Two smaller tests check the name
// belonging to each type identifier and the text that each kind of value is described by.
struct Entry {
    const char* equivalenceClass;
    const char* what;
    AnyRef value;
};

// Moves ownership without touching the count: release gives up the typed owner's reference and
// Adopt takes that same one over. Retaining here instead would leave one reference that nobody
// gives back.
template <typename T>
AnyRef Any(zel::Ref<const T> ref) {
    return AnyRef::Adopt(ref.release());
}

// The length comes from strlen, so the bytes end at the first zero byte.
AnyRef MutableData(const char* bytes) {
    __ZelData* data = ZelDataCreateMutable(kZelAllocatorDefault, 0);
    ZelDataAppendBytes(data, reinterpret_cast<const uint8_t*>(bytes),
                       static_cast<ZelIndex>(strlen(bytes)));
    return AnyRef::Adopt(data);
}

// Keys and values alternate, so the list must have an even length; with an odd one the loop would
// read past the end. The dictionary takes references of its own, and the caller keeps its own.
AnyRef MutableDict(std::initializer_list<const void*> keysAndValues) {
    __ZelDictionary* dictionary =
        ZelDictionaryCreateMutable(kZelAllocatorDefault, 0, nullptr, nullptr);
    for (auto it = keysAndValues.begin(); it != keysAndValues.end(); it += 2)
        ZelDictionarySetValue(dictionary, it[0], it[1]);
    return AnyRef::Adopt(dictionary);
}

// Fifteen zero bytes followed by the given one, so two results differ exactly when their arguments
// do.
AnyRef Uuid(uint8_t last) {
    ZelUUIDBytes bytes = {};
    bytes.bytes[15] = last;
    return AnyRef::Adopt(ZelUUIDCreateFromUUIDBytes(kZelAllocatorDefault, bytes));
}

// The second argument is a count and not an end: 'a' with 3 covers a, b and c.
AnyRef CharsInRange(ZelIndex from, ZelIndex count) {
    return AnyRef::Adopt(ZelCharacterSetCreateWithCharactersInRange(kZelAllocatorDefault,
                                                                    ZelRangeMake(from, count)));
}

// The temporary string lives until the end of the full expression, which is long enough for the
// call.
AnyRef CharsIn(const char* text) {
    return AnyRef::Adopt(
        ZelCharacterSetCreateWithCharactersInString(kZelAllocatorDefault, Str(text).get()));
}

}  // namespace

TEST(Equality, TableOfValuesAcrossKinds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto one = Num(kZelNumberIntType, 1);
    auto two = Num(kZelNumberIntType, 2);
    auto a = Str("a");
    auto b = Str("b");
    auto base = Url("http://a/b/");
    // A second base made separately from the same text, so that the url-rel rows compare bases by
    // value and not by pointer.
    auto sameBase = Url("http://a/b/");

    std::vector<Entry> table;
    auto add = [&](const char* equivalenceClass, const char* what, AnyRef value) {
        // A failed ASSERT returns from the lambda only, so the test is marked as failed but goes
        // on without this row.
        ASSERT_TRUE(value) << what;
        table.push_back({equivalenceClass, what, std::move(value)});
    };
    // Strings: by text, however made.
    add("abc", "UTF-8 abc", Any(Str("abc")));
    add("abc", "UTF-16 abc", Any(Utf16({'a', 'b', 'c'})));
    add("empty", "empty string", Any(Str("")));
    add("e-acute", "U+00E9", Any(Str("\xC3\xA9")));
    add("e+combining", "e U+0301 (not normalised)", Any(Str("e\xCC\x81")));
    add("G-clef", "UTF-8 U+1D11E", Any(Str("\xF0\x9D\x84\x9E")));
    // The surrogates combine as 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, the code point the UTF-8
    // row above spells in four bytes.
    add("G-clef", "UTF-16 pair D834 DD1E", Any(Utf16({0xD834, 0xDD1E})));
    add("lone", "lone surrogate D834", Any(Utf16({0xD834})));
    add("1-text", "the string 1", Any(Str("1")));
    // Numbers: by mathematical value, whatever the type.
    add("one", "int 1", Any(Num(kZelNumberIntType, 1)));
    add("one", "sint8 1", Any(Num(kZelNumberSInt8Type, int8_t{1})));
    add("one", "sint64 1", Any(Num(kZelNumberSInt64Type, int64_t{1})));
    add("one", "double 1.0", Any(Num(kZelNumberDoubleType, 1.0)));
    add("one", "float32 1.0", Any(Num(kZelNumberFloat32Type, 1.0f)));
    add("zero", "int 0", Any(Num(kZelNumberIntType, 0)));
    // Negative zero has a different bit pattern from zero, so a hash taken over the raw bits would
    // break this class.
    add("zero", "double -0.0", Any(Num(kZelNumberDoubleType, -0.0)));
    add("1.5", "double 1.5", Any(Num(kZelNumberDoubleType, 1.5)));
    add("1.5", "float 1.5", Any(Num(kZelNumberFloatType, 1.5f)));
    add("0.1", "double 0.1", Any(Num(kZelNumberDoubleType, 0.1)));
    // 1.5 is exact in both widths, but 0.1 is rounded differently in each, so the float widened to
    // double is not the double 0.1.
    add("0.1f", "float 0.1 (a different value)", Any(Num(kZelNumberFloatType, 0.1f)));
    // 9007199254740993 has no double of its own and would round to 2^53. Comparing through double
    // would therefore wrongly make this equal to the next two rows.
    add("2^53+1", "sint64 2^53+1", Any(Num(kZelNumberSInt64Type, (int64_t{1} << 53) + 1)));
    add("2^53", "double 2^53", Any(Num(kZelNumberDoubleType, 9007199254740992.0)));
    add("2^53", "long long 2^53", Any(Num(kZelNumberLongLongType, int64_t{1} << 53)));
    // NaN has to equal itself here, unlike with the == operator, and both widths must hash alike.
    add("nan", "double NaN", Any(Num(kZelNumberDoubleType, nan)));
    add("nan", "float NaN", Any(Num(kZelNumberFloatType, std::numeric_limits<float>::quiet_NaN())));
    // Booleans are two objects, never equal to numbers.
    add("true", "true", AnyRef::Retain(kZelBooleanTrue));
    add("false", "false", AnyRef::Retain(kZelBooleanFalse));
    // Byte blocks: by bytes, mutable or not.
    add("bytes-abc", "data abc", Any(Bytes("abc")));
    add("bytes-abc", "mutable data abc", MutableData("abc"));
    add("bytes-empty", "empty data", Any(Bytes("")));
    // Containers: deep; arrays by order, dictionaries and sets regardless of order.
    add("array-1a", "(1, a)", Any(Array({one.get(), a.get()})));
    // The temporary members die at the end of the statement; the array lives on with its own
    // references to them.
    add("array-1a", "(1.0, a)", Any(Array({Num(kZelNumberDoubleType, 1.0).get(), Str("a").get()})));
    add("array-a1", "(a, 1)", Any(Array({a.get(), one.get()})));
    add("array-empty", "()", Any(Array({})));
    add("dict", "{a=1, b=2}", Any(Dict({a.get(), one.get(), b.get(), two.get()})));
    add("dict", "{b=2, a=1}", Any(Dict({b.get(), two.get(), a.get(), one.get()})));
    add("dict", "mutable {b=2, a=1}", MutableDict({b.get(), two.get(), a.get(), one.get()}));
    add("dict-a2", "{a=2}", Any(Dict({a.get(), two.get()})));
    add("dict-empty", "{}", Any(Dict({})));
    add("set", "{1, 2}", Any(Set({one.get(), two.get()})));
    add("set", "{2, 1.0}", Any(Set({two.get(), Num(kZelNumberDoubleType, 1.0).get()})));
    add("array-12", "(1, 2)", Any(Array({one.get(), two.get()})));
    add("set-empty", "empty set", Any(Set({})));
    // The 1 and 1.0 sit three containers deep, so both equality and hash must descend through
    // dictionary, array and set.
    add("nested", "{a=({1})}", Any(Dict({a.get(), Array({Set({one.get()}).get()}).get()})));
    add("nested", "{a=({1.0})}",
        Any(Dict(
            {Str("a").get(), Array({Set({Num(kZelNumberFloat64Type, 1.0).get()}).get()}).get()})));
    // URLs: own text and base.
    add("url-abs", "http://a/b/c", Any(Url("http://a/b/c")));
    add("url-abs", "http://a/b/c again", Any(Url("http://a/b/c")));
    // This would resolve to the same address as the url-abs rows, yet it is a class of its own
    // because the text and base differ.
    add("url-rel", "c against http://a/b/", Any(Url("c", base.get())));
    add("url-rel", "c against an equal base", Any(Url("c", sameBase.get())));
    add("url-c", "c without base", Any(Url("c")));
    // UUIDs and character sets.
    add("uuid-1", "uuid ...01", Uuid(1));
    add("uuid-1", "uuid ...01 again", Uuid(1));
    add("uuid-2", "uuid ...02", Uuid(2));
    add("chars-abc", "range a..c", CharsInRange('a', 3));
    // The letters are out of order on purpose: membership counts, not the order or the way the set
    // was made.
    add("chars-abc", "chars of cab", CharsIn("cab"));
    add("chars-ab", "chars of ab", CharsIn("ab"));
    add("chars-empty", "empty range", CharsInRange(0, 0));

    // Both loops run over the whole table, so each pair is tried in both orders and each value is
    // also compared with itself.
    for (const Entry& x : table) {
        for (const Entry& y : table) {
            bool expected = strcmp(x.equivalenceClass, y.equivalenceClass) == 0;
            EXPECT_EQ(ZelEqual(x.value.get(), y.value.get()), expected)
                << x.what << " vs " << y.what;
            // Hashes are compared for equal values only, because unequal values may collide.
            if (expected) {
                EXPECT_EQ(ZelHash(x.value.get()), ZelHash(y.value.get()))
                    << x.what << " vs " << y.what;
            }
        }
        EXPECT_FALSE(ZelEqual(x.value.get(), nullptr)) << x.what;
        EXPECT_FALSE(ZelEqual(nullptr, x.value.get())) << x.what;
    }
    EXPECT_TRUE(ZelEqual(nullptr, nullptr));
}

TEST(Equality, TypeIdentifiersAndNames) {
    struct Case {
        ZelTypeID typeID;
        const char* name;
    } cases[] = {
        {ZelStringGetTypeID(), "ZelString"},
        {ZelNumberGetTypeID(), "ZelNumber"},
        {ZelBooleanGetTypeID(), "ZelBoolean"},
        {ZelDataGetTypeID(), "ZelData"},
        {ZelCharacterSetGetTypeID(), "ZelCharacterSet"},
        {ZelArrayGetTypeID(), "ZelArray"},
        {ZelDictionaryGetTypeID(), "ZelDictionary"},
        {ZelSetGetTypeID(), "ZelSet"},
        {ZelURLGetTypeID(), "ZelURL"},
        {ZelUUIDGetTypeID(), "ZelUUID"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ZelGetTypeName(c.typeID), c.name);
    EXPECT_EQ(ZelGetTypeID(Str("x").get()), ZelStringGetTypeID());
    EXPECT_EQ(ZelGetTypeID(kZelBooleanTrue), ZelBooleanGetTypeID());
    EXPECT_EQ(ZelGetTypeID(Num(kZelNumberDoubleType, 2.0).get()), ZelNumberGetTypeID());
    // An identifier that belongs to no registered type gives a null name.
    EXPECT_EQ(ZelGetTypeName(12345), nullptr);
}

TEST(Equality, DescriptionsOfEachKind) {
    auto a = Str("a");
    auto one = Num(kZelNumberIntType, 1);
    struct Case {
        AnyRef value;
        const char* description;
    };
    // The dictionary and set rows hold a single entry, so the expected text does not depend on
    // iteration order. In the last row the lone surrogate has no UTF-8 form and comes out as
    // U+FFFD, the bytes EF BF BD.
    Case cases[] = {
        {Any(Str("text")), "text"},
        {Any(Num(kZelNumberIntType, -42)), "-42"},
        {Any(Num(kZelNumberDoubleType, 0.5)), "0.5"},
        {AnyRef::Retain(kZelBooleanTrue), "true"},
        {Any(Bytes("\x0a\x0b")), "<0a0b>"},
        {Any(Array({a.get(), one.get()})), "(a, 1)"},
        {Any(Dict({a.get(), one.get()})), "{a = 1}"},
        {Any(Set({one.get()})), "{(1)}"},
        {Any(Url("http://a/b")), "http://a/b"},
        {CharsIn("AB"), "<ZelCharacterSet U+0041-U+0042>"},
        {Uuid(0xAB), "00000000-0000-0000-0000-0000000000AB"},
        {Any(Utf16({'x', 0xD800})), "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(Description(c.value.get()), c.description);
    EXPECT_EQ(Description(nullptr), "(null)");
}
