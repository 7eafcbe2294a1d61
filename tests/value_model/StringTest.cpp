// SPDX-License-Identifier: MIT
// Strings: which bytes make a string, and what the conversion back to bytes gives, including the
// strings that cannot be converted to UTF-8 in full.
#include <gtest/gtest.h>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {

const __ZelString* FromBytes(const std::string& bytes, ZelStringEncoding encoding,
                             bool external = true) {
    return ZelStringCreateWithBytes(kZelAllocatorDefault,
                                    reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<ZelIndex>(bytes.size()), encoding, external);
}

// Converts the whole string as the stream writer does: measure, then convert into a buffer of
// the measured size. Returns the units converted; `bytes` receives the bytes.
ZelIndex ConvertWhole(const __ZelString* string, ZelStringEncoding encoding, std::string& bytes,
                      uint8_t lossByte = 0, bool external = true) {
    ZelRange all = ZelRangeMake(0, ZelStringGetLength(string));
    ZelIndex needed = -1;
    ZelIndex measured =
        ZelStringGetBytes(string, all, encoding, lossByte, external, nullptr, 0, &needed);
    std::string buffer(static_cast<size_t>(needed), '\0');
    ZelIndex used = -1;
    ZelIndex converted =
        ZelStringGetBytes(string, all, encoding, lossByte, external,
                          reinterpret_cast<uint8_t*>(buffer.data()), needed, &used);
    EXPECT_EQ(converted, measured) << "measuring and converting disagree";
    EXPECT_EQ(used, needed);
    bytes = buffer.substr(0, static_cast<size_t>(used));
    return converted;
}

}  // namespace

TEST(String, WellFormedUTF8MakesAStringAndIllFormedGivesNull) {
    struct Case {
        const char* what;
        std::string bytes;
        ZelIndex utf16Length;  // -1: null expected
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"two-byte", "\xC3\xA9", 1},
        {"three-byte", "\xE2\x82\xAC", 1},
        {"four-byte counts two units", "\xF0\x9F\x98\x80", 2},
        {"largest code point", "\xF4\x8F\xBF\xBF", 2},
        {"leading byte-order mark is a character", "\xEF\xBB\xBFx", 2},
        {"embedded zero byte", std::string("a\0b", 3), 3},
        {"overlong slash", "\xC0\xAF", -1},
        {"overlong three-byte", "\xE0\x80\xAF", -1},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", -1},
        {"encoded surrogate", "\xED\xA0\x80", -1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", -1},
        {"lead F5", "\xF5\x80\x80\x80", -1},
        {"truncated sequence", "\xE2\x82", -1},
        {"lone continuation byte", "\x80", -1},
        {"continuation missing mid-string",
         "\xC3"
         "a",
         -1},
        {"byte FF", "\xFF", -1},
        // Runs of eight ASCII bytes and more are checked a word at a time: what follows them
        // and what they hide must still count.
        {"long ASCII run, then four-byte", "abcdefghijklmnopq\xF0\x9F\x98\x80", 19},
        {"four-byte, then long ASCII run",
         "\xF0\x9F\x98\x80"
         "abcdefghijklmnop",
         18},
        {"ill-formed byte after a long run", "abcdefghijklmnop\xC0\xAF", -1},
        {"high byte inside an eight-byte word", "abcdefg\xC3\xA9hijklmno", 16},
        {"truncated at the end of a long run", "abcdefghijklmnop\xE2\x82", -1},
    };
    for (const Case& c : cases) {
        auto string =
            zel::Ref<const __ZelString>::Adopt(FromBytes(c.bytes, kZelStringEncodingUTF8));
        if (c.utf16Length < 0) {
            EXPECT_FALSE(string) << c.what;
            continue;
        }
        ASSERT_TRUE(string) << c.what;
        EXPECT_EQ(ZelStringGetLength(string.get()), c.utf16Length) << c.what;
        // The external-representation flag changes nothing for UTF-8: the bytes come back as is.
        std::string back;
        EXPECT_EQ(ConvertWhole(string.get(), kZelStringEncodingUTF8, back), c.utf16Length);
        EXPECT_EQ(back, c.bytes) << c.what;
    }
    EXPECT_EQ(
        ZelStringCreateWithBytes(kZelAllocatorDefault, nullptr, -1, kZelStringEncodingUTF8, true),
        nullptr);
    auto empty = zel::Ref<const __ZelString>::Adopt(
        ZelStringCreateWithBytes(kZelAllocatorDefault, nullptr, 0, kZelStringEncodingUTF8, true));
    ASSERT_TRUE(empty);
    EXPECT_EQ(ZelStringGetLength(empty.get()), 0);
}

TEST(String, UnpairedSurrogateIsKeptAndStopsUTF8Conversion) {
    // "ab", lone high surrogate, "c": converts two units, then stops in front of the surrogate.
    auto string = Utf16({'a', 'b', 0xD800, 'c'});
    ASSERT_TRUE(string);
    EXPECT_EQ(ZelStringGetLength(string.get()), 4);
    EXPECT_EQ(ZelStringGetCharacterAtIndex(string.get(), 2), 0xD800);
    std::string bytes;
    EXPECT_EQ(ConvertWhole(string.get(), kZelStringEncodingUTF8, bytes), 2);
    EXPECT_EQ(bytes, "ab");
    EXPECT_EQ(ZelStringGetUTF8Ptr(string.get(), nullptr), nullptr);
    // With a loss byte the surrogate is replaced and the rest converts.
    EXPECT_EQ(ConvertWhole(string.get(), kZelStringEncodingUTF8, bytes, '?'), 4);
    EXPECT_EQ(bytes, "ab?c");
    // UTF-16 holds it: the units come back exactly, after a byte-order mark.
    EXPECT_EQ(ConvertWhole(string.get(), kZelStringEncodingUTF16, bytes), 4);
    const uint16_t expected[] = {0xFEFF, 'a', 'b', 0xD800, 'c'};
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), sizeof expected));

    // A lone low surrogate, and a range that cuts a pair in half, behave the same way.
    EXPECT_EQ(ConvertWhole(Utf16({0xDC00, 'x'}).get(), kZelStringEncodingUTF8, bytes), 0);
    auto pair = Utf16({'a', 0xD83D, 0xDE00});
    ZelIndex used = -1;
    EXPECT_EQ(ZelStringGetBytes(pair.get(), ZelRangeMake(0, 2), kZelStringEncodingUTF8, 0, true,
                                nullptr, 0, &used),
              1);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(ZelStringGetBytes(pair.get(), ZelRangeMake(0, 3), kZelStringEncodingUTF8, 0, true,
                                nullptr, 0, &used),
              3);
    EXPECT_EQ(used, 5);
}

TEST(String, ConversionStopsAtTheBufferEndOnACharacterBoundary) {
    auto string = Str("a\xC3\xA9\xF0\x9F\x98\x80z");  // a, U+00E9, U+1F600, z: 5 units, 8 bytes
    struct Case {
        ZelIndex bufferLength, units, bytes;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 2, 3}, {6, 2, 3}, {7, 4, 7}, {8, 5, 8}};
    for (const Case& c : cases) {
        uint8_t buffer[16];
        ZelIndex used = -1;
        EXPECT_EQ(ZelStringGetBytes(string.get(), ZelRangeMake(0, 5), kZelStringEncodingUTF8, 0,
                                    true, buffer, c.bufferLength, &used),
                  c.units)
            << "buffer of " << c.bufferLength;
        EXPECT_EQ(used, c.bytes) << "buffer of " << c.bufferLength;
    }
    // A middle range, and ASCII, which cannot hold U+00E9.
    uint8_t buffer[16];
    ZelIndex used = -1;
    EXPECT_EQ(ZelStringGetBytes(string.get(), ZelRangeMake(1, 3), kZelStringEncodingUTF8, 0, true,
                                buffer, sizeof buffer, &used),
              3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(used)),
              "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(ZelStringGetBytes(string.get(), ZelRangeMake(0, 5), kZelStringEncodingASCII, 0, false,
                                buffer, sizeof buffer, &used),
              1);
    EXPECT_EQ(ZelStringGetBytes(string.get(), ZelRangeMake(4, 2), kZelStringEncodingUTF8, 0, true,
                                buffer, sizeof buffer, &used),
              0)
        << "a range past the end converts nothing";
}

TEST(String, OtherEncodingsAndTheExternalRepresentationFlag) {
    struct Case {
        const char* what;
        std::string bytes;
        ZelStringEncoding encoding;
        bool external;
        const char* utf8;  // null: null expected
    } cases[] = {
        {"ASCII", "plain", kZelStringEncodingASCII, false, "plain"},
        {"ASCII rejects high bytes", "caf\xE9", kZelStringEncodingASCII, false, nullptr},
        {"UTF-16 host order", std::string("h\0i\0", 4), kZelStringEncodingUTF16, false, "hi"},
        {"UTF-16 mark kept without the flag", std::string("\xFF\xFEh\0", 4),
         kZelStringEncodingUTF16, false, "\xEF\xBB\xBFh"},
        {"UTF-16 little-endian mark dropped", std::string("\xFF\xFEh\0", 4),
         kZelStringEncodingUTF16, true, "h"},
        {"UTF-16 big-endian mark swaps", std::string("\xFE\xFF\0h", 4), kZelStringEncodingUTF16,
         true, "h"},
        {"UTF-16 odd length", std::string("h\0i", 3), kZelStringEncodingUTF16, false, nullptr},
        {"UTF-16 lone surrogate is not well-formed", std::string("\x00\xD8", 2),
         kZelStringEncodingUTF16, false, nullptr},
        {"unknown encoding", "x", 0x7777, false, nullptr},
    };
    for (const Case& c : cases) {
        auto string =
            zel::Ref<const __ZelString>::Adopt(FromBytes(c.bytes, c.encoding, c.external));
        if (!c.utf8) {
            EXPECT_FALSE(string) << c.what;
            continue;
        }
        ASSERT_TRUE(string) << c.what;
        EXPECT_EQ(Text(string.get()), c.utf8) << c.what;
    }
    // The writer adds a host-order mark to UTF-16 only with the flag.
    std::string bytes;
    ConvertWhole(Str("h").get(), kZelStringEncodingUTF16, bytes, 0, false);
    EXPECT_EQ(bytes, std::string("h\0", 2));
}

TEST(String, CharacterAccessAndCStringComparison) {
    auto string =
        Str("a\xF0\x9F\x98\x80"
            "b");
    const uint16_t units[] = {'a', 0xD83D, 0xDE00, 'b'};
    for (ZelIndex i = 0; i < 4; ++i)
        EXPECT_EQ(ZelStringGetCharacterAtIndex(string.get(), i), units[i]);
    EXPECT_EQ(ZelStringGetCharacterAtIndex(string.get(), 4), 0);
    EXPECT_TRUE(ZelStringEqualToCString(string.get(),
                                        "a\xF0\x9F\x98\x80"
                                        "b"));
    EXPECT_FALSE(ZelStringEqualToCString(string.get(), "a"));
    EXPECT_EQ(ZelStringCreateWithCString(kZelAllocatorDefault, "\xC0\xAF", kZelStringEncodingUTF8),
              nullptr);
    ZelIndex length = 0;
    EXPECT_STREQ(ZelStringGetUTF8Ptr(Str("xyz").get(), &length), "xyz");
    EXPECT_EQ(length, 3);
}
