// SPDX-License-Identifier: MIT
// Numbers: the type table, and conversions between types (saturating, truncating toward zero,
// NaN to 0) with the exactness they report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ValueModelSupport.h"

using namespace vmtest;

// Checks number objects through their type codes: the byte size of each code, an exact round trip
// in a number's own type, and conversion to other types. The first two tests loop over all codes
// from 1 to kZelNumberMaxType, and the third runs a table of conversions. ZelNumberGetValue writes
// raw bytes into a buffer, which ReadAs turns into a double so that one expected column serves all
// targets.
TEST(Number, EveryCodeHasItsByteSizeAndUnknownCodesGiveNull) {
    // Indexed by type code. Codes start at 1, so entry 0 is a filler, and a new code needs a new
    // entry here because the loop below indexes up to kZelNumberMaxType.
    const ZelIndex sizes[] = {0, 1, 2, 4, 8, 4, 8, 1, 2, 4, 8, 8, 4, 8, 8};
    for (ZelNumberType type = 1; type <= kZelNumberMaxType; ++type) {
        EXPECT_EQ(ZelNumberTypeGetByteSize(type), sizes[type]) << "code " << type;
        // Eight bytes hold the widest type, so one buffer serves every code.
        uint8_t zeros[8] = {};
        auto number =
            zel::Ref<const __ZelNumber>::Adopt(ZelNumberCreate(kZelAllocatorDefault, type, zeros));
        ASSERT_TRUE(number) << "code " << type;
        EXPECT_EQ(ZelNumberGetType(number.get()), type);
        EXPECT_EQ(ZelNumberGetByteSize(number.get()), sizes[type]);
    }
    EXPECT_EQ(kZelNumberIntType, 9);
    EXPECT_EQ(ZelNumberTypeGetByteSize(kZelNumberIntType), 4);
    int32_t value = 5;
    // 0 and kZelNumberMaxType + 1 lie just outside the two ends of the valid range.
    for (ZelNumberType unknown : {0, -1, kZelNumberMaxType + 1, 1000}) {
        EXPECT_EQ(ZelNumberCreate(kZelAllocatorDefault, unknown, &value), nullptr) << unknown;
        EXPECT_EQ(ZelNumberTypeGetByteSize(unknown), 0) << unknown;
    }
    auto number = Num(kZelNumberIntType, 5);
    // The pattern shows whether a refused call wrote anything: with an unknown target type the
    // result is false and the buffer must stay as it was.
    uint8_t untouched[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(ZelNumberGetValue(number.get(), 99, untouched));
    EXPECT_EQ(untouched[0], 0xAA);
}

TEST(Number, ValueInItsOwnTypeComesBackBitForBit) {
    // The stream writer reads a number back as its own type: that must be exact for every code.
    const int64_t integer = -1234567890123LL;
    const double real = -0.1;
    for (ZelNumberType type = 1; type <= kZelNumberMaxType; ++type) {
        uint8_t in[8];
        ZelIndex size = ZelNumberTypeGetByteSize(type);
        bool isFloat = type == kZelNumberFloat32Type || type == kZelNumberFloatType ||
                       type == kZelNumberFloat64Type || type == kZelNumberDoubleType;
        // The value must be narrowed to float first; copying four bytes out of the double would
        // give half of its bit pattern instead of a number near -0.1.
        if (isFloat && size == 4) {
            float f = static_cast<float>(real);
            memcpy(in, &f, 4);
        } else if (isFloat) {
            memcpy(in, &real, 8);
        } else {
            memcpy(in, &integer, static_cast<size_t>(size));  // the low bytes: any bit pattern
        }
        auto number =
            zel::Ref<const __ZelNumber>::Adopt(ZelNumberCreate(kZelAllocatorDefault, type, in));
        EXPECT_EQ(ZelNumberIsFloatType(number.get()), isFloat) << "code " << type;
        uint8_t out[8] = {};
        EXPECT_TRUE(ZelNumberGetValue(number.get(), type, out)) << "code " << type;
        // Comparing bytes is stricter than comparing values, and only the first size bytes belong
        // to the type.
        EXPECT_EQ(memcmp(in, out, static_cast<size_t>(size)), 0) << "code " << type;
    }
}

namespace {

// One row of the conversion table, which owns its number. The expected value is a double, so a
// 64-bit integer beyond 2^53 may be rounded in it: the largest int64 is stored as 2^63, and ReadAs
// rounds it the same way, so the two still match.
struct Conversion {
    const char* what;
    zel::Ref<const __ZelNumber> number;
    ZelNumberType target;
    double expected;  // the converted value, read back as a double
    bool exact;
};

// Reads exactly as many bytes as the type has, with its sign. An int8 of -128 in a zeroed buffer
// would read as 128 if taken as a wider little-endian integer. Copying with memcpy avoids any
// demand on the alignment of the buffer.
double ReadAs(ZelNumberType type, const uint8_t* bytes) {
    switch (type) {
        case kZelNumberSInt8Type:
        case kZelNumberCharType: {
            int8_t v;
            memcpy(&v, bytes, 1);
            return v;
        }
        case kZelNumberSInt16Type:
        case kZelNumberShortType: {
            int16_t v;
            memcpy(&v, bytes, 2);
            return v;
        }
        case kZelNumberSInt32Type:
        case kZelNumberIntType: {
            int32_t v;
            memcpy(&v, bytes, 4);
            return v;
        }
        case kZelNumberFloat32Type:
        case kZelNumberFloatType: {
            float v;
            memcpy(&v, bytes, 4);
            return v;
        }
        case kZelNumberFloat64Type:
        case kZelNumberDoubleType: {
            double v;
            memcpy(&v, bytes, 8);
            return v;
        }
        // What remains are the eight-byte integer types; the cast rounds values that a double
        // cannot hold.
        default: {
            int64_t v;
            memcpy(&v, bytes, 8);
            return static_cast<double>(v);
        }
    }
}

}  // namespace

TEST(Number, ConversionsBetweenTypes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The flag is true only when the value arrives unchanged. So -3.0 to int is exact, while 2.9
    // becomes 2 and is not. The limits are tried on both sides: 2147483648.0 is one above the
    // largest int and is clamped to 2147483647, but -2147483648.0 just fits and is exact. Going to
    // float, 16777217 needs 25 bits and rounds to 16777216.
    Conversion cases[] = {
        {"int to wider int", Num(kZelNumberIntType, -7), kZelNumberSInt64Type, -7, true},
        {"int to char in range", Num(kZelNumberIntType, 127), kZelNumberCharType, 127, true},
        {"int to char above", Num(kZelNumberIntType, 128), kZelNumberCharType, 127, false},
        {"int to char below", Num(kZelNumberIntType, -129), kZelNumberSInt8Type, -128, false},
        {"int64 to int above", Num(kZelNumberSInt64Type, int64_t{1} << 40), kZelNumberIntType,
         2147483647.0, false},
        {"int64 min to short", Num(kZelNumberLongType, std::numeric_limits<int64_t>::min()),
         kZelNumberShortType, -32768, false},
        {"double to int truncates up", Num(kZelNumberDoubleType, 2.9), kZelNumberIntType, 2, false},
        {"double to int truncates toward zero", Num(kZelNumberDoubleType, -2.9), kZelNumberIntType,
         -2, false},
        {"integral double to int", Num(kZelNumberDoubleType, -3.0), kZelNumberIntType, -3, true},
        {"double above int range", Num(kZelNumberDoubleType, 3e9), kZelNumberIntType, 2147483647.0,
         false},
        {"double below int range", Num(kZelNumberDoubleType, -3e9), kZelNumberIntType,
         -2147483648.0, false},
        {"double 2^31 exactly", Num(kZelNumberDoubleType, 2147483648.0), kZelNumberIntType,
         2147483647.0, false},
        {"double -2^31 exactly", Num(kZelNumberDoubleType, -2147483648.0), kZelNumberIntType,
         -2147483648.0, true},
        {"double 2^63 to int64", Num(kZelNumberDoubleType, 9223372036854775808.0),
         kZelNumberSInt64Type, 9223372036854775807.0, false},
        {"infinity to int", Num(kZelNumberDoubleType, inf), kZelNumberIntType, 2147483647.0, false},
        {"-infinity to char", Num(kZelNumberDoubleType, -inf), kZelNumberCharType, -128, false},
        {"NaN to int", Num(kZelNumberDoubleType, nan), kZelNumberIntType, 0, false},
        {"NaN float to int64", Num(kZelNumberFloatType, std::numeric_limits<float>::quiet_NaN()),
         kZelNumberSInt64Type, 0, false},
        {"float to int", Num(kZelNumberFloat32Type, 1.5f), kZelNumberSInt16Type, 1, false},
        {"float to double", Num(kZelNumberFloatType, 0.1f), kZelNumberDoubleType,
         static_cast<double>(0.1f), true},
        {"double to float rounds", Num(kZelNumberDoubleType, 0.1), kZelNumberFloatType,
         static_cast<double>(0.1f), false},
        {"double to float exact", Num(kZelNumberDoubleType, 0.5), kZelNumberFloat32Type, 0.5, true},
        {"double beyond float range", Num(kZelNumberDoubleType, 1e300), kZelNumberFloatType, inf,
         false},
        {"int to double", Num(kZelNumberIntType, -5), kZelNumberDoubleType, -5, true},
        {"int64 2^53+1 to double", Num(kZelNumberSInt64Type, (int64_t{1} << 53) + 1),
         kZelNumberDoubleType, 9007199254740992.0, false},
        {"int 2^24+1 to float", Num(kZelNumberIntType, (1 << 24) + 1), kZelNumberFloatType,
         16777216.0, false},
        {"int64 max to double", Num(kZelNumberSInt64Type, std::numeric_limits<int64_t>::max()),
         kZelNumberDoubleType, 9223372036854775808.0, false},
    };
    for (const Conversion& c : cases) {
        // Stops the test before a null number would be passed on.
        ASSERT_TRUE(c.number) << c.what;
        uint8_t out[8] = {};
        // The result reports exactness, not success: a false here still comes with a converted
        // value, so both are checked.
        EXPECT_EQ(ZelNumberGetValue(c.number.get(), c.target, out), c.exact) << c.what;
        // Infinity compares equal to itself, but NaN would not, which is why the NaN rows convert
        // only to integers, where 0 is expected.
        EXPECT_EQ(ReadAs(c.target, out), c.expected) << c.what;
    }
}
