// SPDX-License-Identifier: MIT
// The JSON form: every kind survives value -> JSON -> value, and stream -> JSON -> stream gives
// the same bytes; bad text is refused with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CodecTestSupport.h"
#include "ZelJSON.h"
#include "ZelJSONText.h"

using namespace codec_test;

namespace {

// Takes the value from `real` for the four floating types and from `integer` for the rest, and
// ignores the other argument. Number(type, -1.25, -100) is thus -1.25 as a double and -100 as a
// one-byte integer, so one call can serve a loop over the types. The buffer has 8 bytes, which is
// the widest type it can take.
Value Number(ZelNumberType type, double real, int64_t integer) {
    uint8_t buffer[8] = {};
    ZelIndex size = ZelNumberTypeGetByteSize(type);
    bool isFloat = type == kZelNumberFloat32Type || type == kZelNumberFloat64Type ||
                   type == kZelNumberFloatType || type == kZelNumberDoubleType;
    // The width comes from the type's byte size, not its name. A 4-byte type needs a real
    // conversion to float first: the first four bytes of the double would be unrelated bits.
    if (isFloat && size == 4) {
        float narrow = float(real);
        memcpy(buffer, &narrow, 4);
    } else if (isFloat) {
        memcpy(buffer, &real, 8);
    } else {
        memcpy(buffer, &integer, size_t(size));  // little-endian host: the low bytes
    }
    return Adopt(ZelNumberCreate(kZelAllocatorDefault, type, buffer));
}

// The temporaries that supply keys and members are gone once the list is built, so the containers
// must hold references of their own for the samples to stay usable after the return.
std::vector<Value> Samples() {
    // An unpaired low surrogate between 'x' and a proper pair (0xD83D 0xDE00 is U+1F600). UTF-8
    // has no form for the lone unit, so the text has to carry it as an escape.
    uint16_t lone[] = {'x', 0xDC00, 0xD83D, 0xDE00};
    Value base = URL("file:///base/");
    // The samples lean towards edges: empty strings and containers, the ends of the 32-bit range,
    // keys that are not strings, and a character set of 16 from 0x10FFF0, which ends exactly at
    // the last code point, 0x10FFFF.
    std::vector<Value> samples = {
        String(""),
        String("plain"),
        String("quote \" backslash \\ newline \n tab \t \x01 \xE2\x82\xAC \xF0\x9F\x98\x80"),
        Adopt(ZelStringCreateWithCharacters(kZelAllocatorDefault, lone, 4)),
        Value::Retain(kZelBooleanTrue),
        Value::Retain(kZelBooleanFalse),
        Int(0),
        Int(INT32_MIN),
        Int(INT32_MAX),
        Data({}),
        Data({0, 0xFF, 0x10}),
        CharacterSet(0, 0),
        CharacterSet(0x20, 95),
        CharacterSet(0x10FFF0, 16),
        Array({}),
        Set({}),
        Dictionary({}),
        URL(""),
        URL("https://example.org/p?q=1#f"),
        URL("rel/x.ttf", static_cast<const __ZelURL*>(base.get())),
        UUID(0xA0),
        Dictionary({{String("$data").get(), Int(1).get()}}),  // a reserved name as a key
        Dictionary({{Int(1).get(), String("one").get()}, {Array({}).get(), Set({}).get()}}),
        Array({Set({String("a").get(), Int(2).get()}).get(),
               Dictionary({{String("k").get(), Array({}).get()}}).get()}),
    };
    // The integers -100 and 127 fit even a signed byte, so they hold for each width. Of the reals,
    // -1.25 is exact in binary while 1e-3 is not, so the printed digits must be enough to restore
    // the same bits.
    for (ZelNumberType type = 1; type <= kZelNumberMaxType; ++type) {
        samples.push_back(Number(type, -1.25, -100));
        samples.push_back(Number(type, 1e-3, 127));
    }
    // A double of integral value must not come back as an integer.
    samples.push_back(Number(kZelNumberDoubleType, 2.0, 0));
    // JSON has no number token for an infinity, so these need a form of their own. Narrowing to
    // float keeps the second one infinite.
    samples.push_back(Number(kZelNumberDoubleType, std::numeric_limits<double>::infinity(), 0));
    samples.push_back(Number(kZelNumberFloat32Type, -std::numeric_limits<double>::infinity(), 0));
    // The magnitude of INT64_MIN is 2^63, one more than the largest positive int64_t, so a parser
    // cannot read the digits as a signed value and negate afterwards.
    samples.push_back(Number(kZelNumberSInt64Type, 0, INT64_MIN));
    return samples;
}

TEST(JSON, EveryKindRoundTrips) {
    for (const auto& sample : Samples()) {
        ASSERT_TRUE(sample);
        for (bool pretty : {false, true}) {
            std::string text = ZelJSONCopyText(sample.get(), pretty);
            std::string error;
            Value back = Adopt(ZelJSONCreateValue(text, &error));
            ASSERT_TRUE(back) << text << ": " << error;
            EXPECT_EQ(ZelGetTypeID(back.get()), ZelGetTypeID(sample.get())) << text;
            if (ZelGetTypeID(sample.get()) != ZelURLGetTypeID()) {  // a URL comes back absolute
                EXPECT_TRUE(ZelEqual(back.get(), sample.get())) << text;
            }
            // The stream carries a number's type beside its value, so a number that returns with
            // the right value but another type fails here. For URLs this is the check on content:
            // the relative sample must flatten to the same bytes as its absolute form.
            EXPECT_EQ(Flatten(back.get()), Flatten(sample.get())) << text;
        }
    }
}

// The bits are a quiet NaN with 0x123 in the low part of its mantissa. A NaN is unequal even to
// itself, so the test compares flattened bytes. The memcpy moves the bits without any numeric
// conversion.
TEST(JSON, NaNKeepsItsBits) {
    uint64_t bits = 0x7ff8000000000123ull;
    double nan;
    memcpy(&nan, &bits, 8);
    Value number = Number(kZelNumberDoubleType, nan, 0);
    std::string text = ZelJSONCopyText(number.get(), false);
    Value back = Adopt(ZelJSONCreateValue(text, nullptr));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(Flatten(back.get()), Flatten(number.get())) << text;
}

TEST(JSON, CommonFormsAreBare) {
    Value graph = Dictionary({{String("n").get(), Int(3).get()},
                              {String("d").get(), Number(kZelNumberDoubleType, 2.5, 0).get()}});
    EXPECT_EQ(ZelJSONCopyText(graph.get(), false), "{\"n\":3,\"d\":2.5}");
    EXPECT_EQ(ZelJSONCopyText(Data({0x0A}).get(), false), "{\"$data\":\"0a\"}");
    // The spelling picks the type: 1 becomes an Int, 1.0 a Double because of its fraction, and
    // 4294967296, which is 2^32, an SInt64 because 32 bits cannot hold it.
    Value parsed = Adopt(ZelJSONCreateValue("[1, 1.0, 4294967296]", nullptr));
    ASSERT_TRUE(parsed);
    auto* array = static_cast<const __ZelArray*>(parsed.get());
    EXPECT_EQ(ZelNumberGetType(static_cast<const __ZelNumber*>(ZelArrayGetValueAtIndex(array, 0))),
              kZelNumberIntType);
    EXPECT_EQ(ZelNumberGetType(static_cast<const __ZelNumber*>(ZelArrayGetValueAtIndex(array, 1))),
              kZelNumberDoubleType);
    EXPECT_EQ(ZelNumberGetType(static_cast<const __ZelNumber*>(ZelArrayGetValueAtIndex(array, 2))),
              kZelNumberSInt64Type);
}

TEST(JSON, BadTextIsRefusedWithAMessage) {
    // Several entries sit just past a limit: 128 is one above the SInt8 maximum, 1114112 is
    // 0x110000, one past the last code point, and "abc" has an odd number of hex digits. The
    // twenty nines exceed 64 bits, and 1e999 exceeds a double. A bare null is valid JSON but has
    // no value here.
    const char* bad[] = {
        "",
        "   ",
        "nul",
        "null",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{1: 2}",
        "\"open",
        "\"bad \\q\"",
        "\"\xFF\"",
        "01",
        "1.",
        "-",
        "1e",
        "{\"$data\": \"abc\"}",
        "{\"$data\": \"zz\"}",
        "{\"$uuid\": \"nope\"}",
        "{\"$url\": \"a b\"}",
        "{\"$set\": 1}",
        "{\"$dict\": [[1]]}",
        "{\"$SInt8\": 128}",
        "{\"$Int\": 1.5}",
        "{\"$charset\": [1114112]}",
        "{\"$charset\": [[5, 4]]}",
        "{\"$data\": \"00\", \"x\": 1}",
        "[1] [2]",
        "99999999999999999999",
        "1e999",
        "{\"$Double\": \"NaN:0xZZ\"}",
        "\"\\ud800\\u12\"",
    };
    for (const char* text : bad) {
        std::string error;
        const void* value = ZelJSONCreateValue(text, &error);
        EXPECT_EQ(value, nullptr) << text;
        // Runs just when the expectation above has failed, so that a wrongly accepted text does
        // not add a leak to the report.
        if (value) ZelRelease(value);
        EXPECT_FALSE(error.empty()) << text;
        // rfind with position 0 can match at the start alone, which makes this a prefix test: the
        // message must open with the place of the error.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << text << ": " << error;
    }
}

// The text has 200000 opening brackets and no closing one, so it is also incomplete. Looking for
// "deep" in the message shows that the nesting limit refused it, and not the end of the text.
TEST(JSON, DeepTextIsRefusedNotOverflowingTheStack) {
    std::string deep(200000, '[');
    std::string error;
    EXPECT_EQ(ZelJSONCreateValue(deep, &error), nullptr);
    EXPECT_NE(error.find("deep"), std::string::npos) << error;
}

TEST(JSON, ReadableFormShowsEveryKind) {
    Value graph = Dictionary(
        {{String("ok").get(),
          Array({kZelBooleanTrue, Data({1, 2}).get(), Set({}).get(), Int(7).get()}).get()}});
    // The expected text fixes two spaces of indent per level, the singular "1 entry", indexes in
    // brackets for array elements, and the number's type in parentheses.
    EXPECT_EQ(ZelJSONCopyReadable(graph.get()),
              "dictionary, 1 entry\n"
              "  \"ok\": array, 4 elements\n"
              "    [0] true\n"
              "    [1] byte block, 2 bytes: 01 02\n"
              "    [2] set, 0 members\n"
              "    [3] 7 (Int)\n");
}

// Faults pinned: a 32-bit NaN lost its payload both ways; {"$unknown": ...} was encoded as a
// dictionary that decoded to the same text; a float of integral value printed as an integer token.
TEST(JSON, FloatsAndUnknownReadBackUnambiguously) {
    // 0x17fc00000 would turn into the valid NaN 0x7fc00000 if it were cut to 32 bits, so the width
    // must be checked before narrowing. The plain quiet NaN 0x7fc00000 is written without its
    // bits. Minus zero needs the form -0.0, since an integer token would lose the sign.
    struct Case {
        const char* text;
        const char* written;  // null: refused
    } cases[] = {
        {R"({"$Float32":"NaN:0x7fc00001"})", R"({"$Float32":"NaN:0x7fc00001"})"},
        {R"({"$Float":"NaN:0x7f800001"})", R"({"$Float":"NaN:0x7f800001"})"},      // signalling
        {R"({"$Float32":"NaN:0xffc00000"})", R"({"$Float32":"NaN:0xffc00000"})"},  // negative
        {R"({"$Float32":"NaN:0x7fc00000"})", R"({"$Float32":"NaN"})"},
        {R"({"$Float64":"NaN:0x7ff0000000000001"})", R"({"$Float64":"NaN:0x7ff0000000000001"})"},
        {R"({"$Float32":"NaN:0x3f800000"})", nullptr},         // 1.0, not a NaN
        {R"({"$Float32":"NaN:0x17fc00000"})", nullptr},        // wider than 32 bits
        {R"({"$Double":"NaN:0x7ff0000000000000"})", nullptr},  // an infinity
        {R"({"$Float32":-0})", R"({"$Float32":-0.0})"},
        {R"({"$Float32":2})", R"({"$Float32":2.0})"},
        {R"({"$Float64":-3})", R"({"$Float64":-3.0})"},
        {R"({"$Float":1e20})", R"({"$Float":1e+20})"},
        {R"({"$Float32":0.5})", R"({"$Float32":0.5})"},
        {R"({"$Double":-0})", R"(-0.0)"},
        {R"({"$unknown":"x"})", nullptr},
        {R"({"$unknown":"x","y":1})", nullptr},
        {R"({"$dict":[["$unknown","x"]]})", R"({"$dict":[["$unknown","x"]]})"},
        {R"({"a":1,"$unknown":2})", R"({"a":1,"$unknown":2})"},  // only a first key is a tag
    };
    for (const auto& c : cases) {
        std::string error;
        Value value = Adopt(ZelJSONCreateValue(c.text, &error));
        if (!c.written) {
            EXPECT_FALSE(value) << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(value) << c.text << ": " << error;
        // Comparing text instead of values lets the NaN cases be checked too.
        EXPECT_EQ(ZelJSONCopyText(value.get(), false), c.written) << c.text;
        // Through the stream and back: the same bits, so the same text.
        Value back = Read(Flatten(value.get()));
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(ZelJSONCopyText(back.get(), false), c.written) << c.text;
    }
}

// The one quoter behind the JSON form, the agent's log and `xtui --json`: RFC 8259's shortest
// form, and strict UTF-8 output even for bytes that are not UTF-8 (a file name may be any bytes).
TEST(JSONText, QuoterWritesTheShortestStrictForm) {
    using namespace std::string_literals;
    struct Case {
        std::string text, quoted;
    } cases[] = {
        {"", R"("")"},
        {"plain / text", R"("plain / text")"},
        {"\"\\", R"("\"\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\0\x01\x1b\x1f"s, R"("\u0000\u0001\u001b\u001f")"},
        {"\x7f \x20", "\"\x7f \x20\""},  // DEL and space as they are
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                   // a real U+FFFD stays literal
        {"/bin/a\xFF", R"("/bin/a\ufffd")"},                    // not UTF-8 at all
        {"a\xC3", R"("a\ufffd")"},                              // cut short
        {"\xC3\x28", R"("\ufffd(")"},                           // bad continuation
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
        {"\x80\"", R"("\ufffd\"")"},                            // stray continuation byte
    };
    for (const auto& c : cases) {
        std::string quoted = ZelJSONQuoted(c.text);
        EXPECT_EQ(quoted, c.quoted) << c.text;
        // What it writes is JSON that reads back; for UTF-8 text, as the same text.
        std::string error;
        Value back = Adopt(ZelJSONCreateValue(quoted, &error));
        ASSERT_TRUE(back) << quoted << ": " << error;
        if (c.quoted.find("\\ufffd") != std::string::npos) continue;
        Value text = Adopt(ZelStringCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(c.text.data()),
            ZelIndex(c.text.size()), kZelStringEncodingUTF8, false));
        EXPECT_TRUE(ZelEqual(back.get(), text.get())) << quoted;
    }
    EXPECT_EQ(ZelJSONCopyText(String("tab\t\x7f").get(), false), "\"tab\\t\x7f\"");
}

// Fault pinned: a logged request whose strings held an unpaired surrogate was no strict Unicode.
TEST(JSONText, StrictTextHasNoUnpairedSurrogate) {
    // 0xD800 is followed by another high surrogate, so it stays unpaired, while 0xD83D 0xDE00
    // after it must still be joined into U+1F600.
    uint16_t units[] = {'a', 0xD800, 0xD83D, 0xDE00};
    Value lone = Adopt(ZelStringCreateWithCharacters(kZelAllocatorDefault, units, 4));
    Value graph = Dictionary({{String("k").get(), Array({lone.get()}).get()}});
    EXPECT_EQ(ZelJSONCopyText(graph.get(), false), "{\"k\":[\"a\\ud800\xF0\x9F\x98\x80\"]}");
    EXPECT_EQ(ZelJSONCopyStrictText(graph.get()), "{\"k\":[\"a\\ufffd\xF0\x9F\x98\x80\"]}");
}

TEST(JSONText, ObjectKeepsTheOrderOfItsMembers) {
    EXPECT_EQ(ZelJSONObject().Take(), "{}");
    // Text quotes its argument, while Raw inserts finished JSON as it stands, so whatever goes to
    // Raw must already be valid. The two list helpers produce such text.
    EXPECT_EQ(ZelJSONObject()
                  .Text("name", "a\"b")
                  .Integer("n", -7)
                  .Boolean("yes", true)
                  .Null("none")
                  .Raw("list", ZelJSONTextList({"x", "y"}))
                  .Raw("empty", ZelJSONList({}))
                  .Take(),
              R"({"name":"a\"b","n":-7,"yes":true,"none":null,"list":["x","y"],"empty":[]})");
}

}  // namespace
