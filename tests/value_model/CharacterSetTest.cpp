// SPDX-License-Identifier: MIT
// Character sets: membership, and the bitmap representation and its inverse for members in the
// Basic Multilingual Plane and in supplementary planes.
#include <gtest/gtest.h>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {

// Adopt takes over the reference the create call returns, so the set is released with the Ref. A
// refused range comes back as a null Ref for the caller to test, while a count of zero gives a
// real, empty set.
zel::Ref<const __ZelCharacterSet> Range(ZelIndex from, ZelIndex count) {
    return zel::Ref<const __ZelCharacterSet>::Adopt(ZelCharacterSetCreateWithCharactersInRange(
        kZelAllocatorDefault, ZelRangeMake(from, count)));
}

zel::Ref<const __ZelCharacterSet> Union(const zel::Ref<const __ZelCharacterSet>& a,
                                        const zel::Ref<const __ZelCharacterSet>& b) {
    return zel::Ref<const __ZelCharacterSet>::Adopt(
        ZelCharacterSetCreateUnion(kZelAllocatorDefault, a.get(), b.get()));
}

zel::Ref<const __ZelData> Bitmap(const __ZelCharacterSet* set) {
    return zel::Ref<const __ZelData>::Adopt(
        ZelCharacterSetCreateBitmapRepresentation(kZelAllocatorDefault, set));
}

// The temporary data object lives until the end of the full expression, so it outlasts the create
// call that reads it. A malformed bitmap gives a null Ref.
zel::Ref<const __ZelCharacterSet> FromBitmap(const std::string& bytes) {
    return zel::Ref<const __ZelCharacterSet>::Adopt(
        ZelCharacterSetCreateWithBitmapRepresentation(kZelAllocatorDefault, Bytes(bytes).get()));
}

// The length is passed explicitly because bitmaps contain zero bytes, and building from the
// pointer alone would stop at the first one.
std::string BitmapBytes(const __ZelData* data) {
    return std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(data)),
                       static_cast<size_t>(ZelDataGetLength(data)));
}

// Plane 0 fills the first kPlane bytes with no index in front; each supplementary plane that
// follows takes one index byte and then kPlane bytes.
constexpr size_t kPlane = kZelCharacterSetBitmapPlaneSize;

}  // namespace

TEST(CharacterSet, BitmapRoundTripForBasicAndSupplementaryMembers) {
    struct Case {
        const char* what;
        zel::Ref<const __ZelCharacterSet> set;
        std::vector<uint8_t> planes;  // supplementary planes expected in the bitmap
    } cases[] = {
        {"empty", Range(0, 0), {}},
        {"U+0000 alone", Range(0, 1), {}},
        {"ASCII letters", Union(Range('A', 26), Range('a', 26)), {}},
        {"up to U+FFFF", Range(0xFFF0, 16), {}},
        {"string with a pair",
         zel::Ref<const __ZelCharacterSet>::Adopt(ZelCharacterSetCreateWithCharactersInString(
             kZelAllocatorDefault, Str("a\xF0\x9F\x98\x80"
                                       "b")
                                       .get())),
         {1}},
        {"across the plane 0/1 boundary", Range(0xFFFE, 4), {1}},
        {"planes 2 and 16", Union(Range(0x20000, 5), Range(0x10FFFF, 1)), {2, 16}},
        {"everything", Range(0, 0x110000), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.set) << c.what;
        auto bitmap = Bitmap(c.set.get());
        ASSERT_TRUE(bitmap) << c.what;
        std::string bytes = BitmapBytes(bitmap.get());
        // Planes 2 and 16 give kPlane + 2 * (kPlane + 1) bytes. This asserts, since the index
        // reads below would run past a shorter string.
        ASSERT_EQ(bytes.size(), kPlane + c.planes.size() * (kPlane + 1)) << c.what;
        for (size_t i = 0; i < c.planes.size(); ++i)
            EXPECT_EQ(static_cast<uint8_t>(bytes[kPlane + i * (kPlane + 1)]), c.planes[i])
                << c.what;
        auto back = FromBitmap(bytes);
        ASSERT_TRUE(back) << c.what;
        EXPECT_TRUE(ZelEqual(back.get(), c.set.get())) << c.what;
        // Equality of the sets does not show that the bytes are stable, so the rebuilt set must
        // also produce the same bitmap.
        EXPECT_EQ(BitmapBytes(Bitmap(back.get()).get()), bytes) << c.what;
    }
}

TEST(CharacterSet, BitLayoutAndMembership) {
    // 'A' is U+0041: byte 8, bit 1. U+1F600 is plane 1, byte 0xF600 >> 3 = 0x1EC0, bit 0.
    auto set = Union(Range('A', 1), Range(0x1F600, 1));
    std::string bytes = BitmapBytes(Bitmap(set.get()).get());
    // Plane 0, one index byte and the block of plane 1.
    ASSERT_EQ(bytes.size(), 2 * kPlane + 1);
    EXPECT_EQ(static_cast<uint8_t>(bytes[8]), 0x02);
    EXPECT_EQ(static_cast<uint8_t>(bytes[kPlane]), 1);
    EXPECT_EQ(static_cast<uint8_t>(bytes[kPlane + 1 + 0x1EC0]), 0x01);
    for (uint32_t c : {0x41u, 0x1F600u})
        EXPECT_TRUE(ZelCharacterSetIsLongCharacterMember(set.get(), c));
    // These are near misses: the direct neighbours of both members, then 0xF600 and 0x2F600, which
    // share their low 16 bits with U+1F600 but lie in planes 0 and 2, and 0x110000, one past the
    // last code point.
    for (uint32_t c : {0x40u, 0x42u, 0xF600u, 0x1F5FFu, 0x1F601u, 0x2F600u, 0x110000u})
        EXPECT_FALSE(ZelCharacterSetIsLongCharacterMember(set.get(), c)) << c;
    EXPECT_FALSE(ZelCharacterSetIsEmpty(set.get()));
    EXPECT_TRUE(ZelCharacterSetIsEmpty(Range(5, 0).get()));
    EXPECT_FALSE(Range(0x10FFFF, 2)) << "a range past U+10FFFF gives null";
    EXPECT_FALSE(Range(-1, 2));
}

// Each case breaks one rule of the layout: the total length, or supplementary plane indexes that
// run from 1 to 16 and strictly ascend.
TEST(CharacterSet, MalformedBitmapsGiveNull) {
    std::string bmp(kPlane, '\0');
    std::string plane(kPlane, '\x01');
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short", std::string(kPlane - 1, '\0')},
        {"one byte too many", bmp + '\x01'},
        {"plane block cut short", bmp + '\x01' + plane.substr(1)},
        {"plane 0 again", bmp + '\0' + plane},
        {"plane 17", bmp + '\x11' + plane},
        {"planes not ascending", bmp + '\x02' + plane + '\x01' + plane},
        {"plane repeated", bmp + '\x03' + plane + '\x03' + plane},
    };
    for (const Case& c : cases) EXPECT_FALSE(FromBitmap(c.bytes)) << c.what;
    // The well-formed counterpart: the same block content is accepted under indexes 1 and 16, with
    // the planes between left out, so the refusals above come from length and index alone.
    EXPECT_TRUE(FromBitmap(bmp + '\x01' + plane + '\x10' + plane));
}
