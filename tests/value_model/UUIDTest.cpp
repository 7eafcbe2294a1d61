// SPDX-License-Identifier: MIT
// UUIDs: the 16 bytes, the canonical text both ways, random ones.
#include <gtest/gtest.h>

#include "ValueModelSupport.h"

using namespace vmtest;

TEST(UUID, CanonicalTextAndBytes) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"00112233-4455-6677-8899-AABBCCDDEEFF", true},
        {"00112233-4455-6677-8899-aabbccddeeff", true},
        {"00112233-4455-6677-8899-AABBCCDDEEF", false},
        {"00112233-4455-6677-8899-AABBCCDDEEFF0", false},
        {"001122334-455-6677-8899-AABBCCDDEEFF", false},
        {"00112233-4455-6677-8899-AABBCCDDEEFG", false},
        {"0011223344556677-8899-AABBCCDDEEFF--", false},
        {"", false},
    };
    // The refused texts include two of the right length, 36 characters with 32 digits and four
    // hyphens, whose hyphens stand in the wrong places: counting characters is not enough.
    for (const Case& c : cases) {
        auto uuid = zel::Ref<const __ZelUUID>::Adopt(
            ZelUUIDCreateFromString(kZelAllocatorDefault, Str(c.text).get()));
        EXPECT_EQ(static_cast<bool>(uuid), c.valid) << c.text;
        if (!uuid) continue;
        ZelUUIDBytes bytes = ZelUUIDGetUUIDBytes(uuid.get());
        // The digits are chosen so that byte i is i times 0x11; byte 10, for example, is 0xAA.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes.bytes[i], i * 0x11) << i;
        auto text = zel::Ref<const __ZelString>::Adopt(
            ZelUUIDCreateString(kZelAllocatorDefault, uuid.get()));
        // Lowercase input is accepted, but the text made from the bytes is uppercase for both
        // valid cases.
        EXPECT_EQ(Text(text.get()), "00112233-4455-6677-8899-AABBCCDDEEFF");
    }
}

TEST(UUID, RandomOnesAreVersion4AndDiffer) {
    auto a = zel::Ref<const __ZelUUID>::Adopt(ZelUUIDCreate(kZelAllocatorDefault));
    auto b = zel::Ref<const __ZelUUID>::Adopt(ZelUUIDCreate(kZelAllocatorDefault));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(ZelEqual(a.get(), b.get()));
    ZelUUIDBytes bytes = ZelUUIDGetUUIDBytes(a.get());
    // The high half of byte 6 holds the version, and the top two bits of byte 8 are binary 10, so
    // that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(bytes.bytes[6] >> 4, 4);
    EXPECT_EQ(bytes.bytes[8] >> 6, 2);
    auto copy =
        zel::Ref<const __ZelUUID>::Adopt(ZelUUIDCreateFromUUIDBytes(kZelAllocatorDefault, bytes));
    // Equality goes by the 16 bytes: a UUID made again from them equals the first.
    EXPECT_TRUE(ZelEqual(a.get(), copy.get()));
}
