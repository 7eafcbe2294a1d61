// SPDX-License-Identifier: MIT
// Numbers: one type code, and the value held as a 64-bit integer for the integer types or as a
// double for the float types (a 32-bit float widens to double exactly, so nothing is lost; a NaN
// is widened and narrowed by hand so that its payload bits survive too).
// Numbers of different codes are equal when they denote the same mathematical value.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <zel/ZelNumber.h>
#include "ZelObject.h"

struct __ZelNumber {
    ZelObjectHeader header;
    ZelNumberType type;
    union {
        int64_t integer;
        double real;
    } value;
};

namespace {

struct TypeInfo {
    uint8_t byteSize;  // 0: not a code of the table
    bool isFloat;
};

// The hardware conversion quiets a signalling NaN and need not keep the payload; done by hand, the
// 23 payload bits go to the top of the double's payload, where narrowing takes them back from.
double WidenFloat(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    if ((bits & 0x7F800000u) != 0x7F800000u || (bits & 0x007FFFFFu) == 0) return value;
    uint64_t wide =
        (uint64_t{bits >> 31} << 63) | 0x7FF0000000000000ull | (uint64_t{bits & 0x007FFFFFu} << 29);
    double real;
    memcpy(&real, &wide, 8);
    return real;
}

float NarrowNaN(double real) {
    uint64_t bits;
    memcpy(&bits, &real, 8);
    auto payload = static_cast<uint32_t>(bits >> 29) & 0x007FFFFFu;
    // A double NaN whose payload lies in its low bits only stays a NaN, not an infinity.
    if (payload == 0) payload = 0x00400000u;
    uint32_t narrow = (static_cast<uint32_t>(bits >> 63) << 31) | 0x7F800000u | payload;
    float value;
    memcpy(&value, &narrow, 4);
    return value;
}

// Indexed by the type code; every integer type is signed.
constexpr TypeInfo kTypeTable[kZelNumberMaxType + 1] = {
    {0, false},  // 0 is no type
    {1, false},  // kZelNumberSInt8Type
    {2, false},  // kZelNumberSInt16Type
    {4, false},  // kZelNumberSInt32Type
    {8, false},  // kZelNumberSInt64Type
    {4, true},   // kZelNumberFloat32Type
    {8, true},   // kZelNumberFloat64Type
    {1, false},  // kZelNumberCharType
    {2, false},  // kZelNumberShortType
    {4, false},  // kZelNumberIntType
    {8, false},  // kZelNumberLongType
    {8, false},  // kZelNumberLongLongType
    {4, true},   // kZelNumberFloatType
    {8, true},   // kZelNumberDoubleType
    {8, false},  // kZelNumberIndexType
};
static_assert(sizeof(long) == 8 && sizeof(ZelIndex) == 8, "the table assumes an LP64 host");

const TypeInfo* InfoFor(ZelNumberType type) {
    if (type <= 0 || type > kZelNumberMaxType) return nullptr;
    return &kTypeTable[type];
}

int64_t IntegerMinimum(int size) { return size == 8 ? INT64_MIN : -(int64_t{1} << (size * 8 - 1)); }
int64_t IntegerMaximum(int size) {
    return size == 8 ? INT64_MAX : (int64_t{1} << (size * 8 - 1)) - 1;
}

void StoreInteger(int64_t value, int size, void* out) {
    switch (size) {
        case 1: {
            int8_t v = static_cast<int8_t>(value);
            memcpy(out, &v, 1);
            break;
        }
        case 2: {
            int16_t v = static_cast<int16_t>(value);
            memcpy(out, &v, 2);
            break;
        }
        case 4: {
            int32_t v = static_cast<int32_t>(value);
            memcpy(out, &v, 4);
            break;
        }
        default: memcpy(out, &value, 8); break;
    }
}

// Converts a finite or infinite double to a signed integer of `size` bytes: truncation toward
// zero, saturation at the limits, NaN gives 0. Exact only for an integral value in range.
int64_t RealToInteger(double real, int size, bool* exact) {
    if (std::isnan(real)) {
        *exact = false;
        return 0;
    }
    int64_t minimum = IntegerMinimum(size), maximum = IntegerMaximum(size);
    // 2^63 is exactly representable; every double below it and at least -2^63 fits int64.
    if (real >= 9223372036854775808.0 || real >= static_cast<double>(maximum) + 1.0) {
        *exact = false;
        return maximum;
    }
    if (real < static_cast<double>(minimum)) {
        *exact = false;
        return minimum;
    }
    double truncated = std::trunc(real);
    *exact = truncated == real;
    int64_t value = static_cast<int64_t>(truncated);
    if (value > maximum) {  // only for sizes below 8, where maximum + 1 is exact as a double
        *exact = false;
        return maximum;
    }
    return value;
}

bool IsNumber(const void* object) { return ZelObjectIsKind(object, kZelNumberTypeID); }

}  // namespace

ZelTypeID ZelNumberGetTypeID(void) { return kZelNumberTypeID; }

ZelIndex ZelNumberTypeGetByteSize(ZelNumberType type) {
    const TypeInfo* info = InfoFor(type);
    return info ? info->byteSize : 0;
}

const __ZelNumber* ZelNumberCreate(const __ZelAllocator* allocator, ZelNumberType type,
                                   const void* valuePtr) {
    const TypeInfo* info = InfoFor(type);
    if (!info || !valuePtr) return nullptr;
    auto* number = static_cast<__ZelNumber*>(
        ZelObjectAllocate(allocator, kZelNumberTypeID, sizeof(__ZelNumber)));
    if (!number) return nullptr;
    number->type = type;
    if (info->isFloat) {
        if (info->byteSize == 4) {
            float v;
            memcpy(&v, valuePtr, 4);
            number->value.real = WidenFloat(v);
        } else {
            memcpy(&number->value.real, valuePtr, 8);
        }
    } else {
        switch (info->byteSize) {
            case 1: {
                int8_t v;
                memcpy(&v, valuePtr, 1);
                // NOLINTNEXTLINE(bugprone-signed-char-misuse): an SInt8 is signed, its sign extends
                number->value.integer = v;
                break;
            }
            case 2: {
                int16_t v;
                memcpy(&v, valuePtr, 2);
                number->value.integer = v;
                break;
            }
            case 4: {
                int32_t v;
                memcpy(&v, valuePtr, 4);
                number->value.integer = v;
                break;
            }
            default: memcpy(&number->value.integer, valuePtr, 8); break;
        }
    }
    return number;
}

ZelNumberType ZelNumberGetType(const __ZelNumber* number) { return number->type; }

ZelIndex ZelNumberGetByteSize(const __ZelNumber* number) {
    return ZelNumberTypeGetByteSize(number->type);
}

bool ZelNumberIsFloatType(const __ZelNumber* number) { return InfoFor(number->type)->isFloat; }

bool ZelNumberGetValue(const __ZelNumber* number, ZelNumberType type, void* valuePtr) {
    const TypeInfo* target = InfoFor(type);
    if (!target || !valuePtr) return false;
    const int size = target->byteSize;
    bool exact = true;
    if (InfoFor(number->type)->isFloat) {
        double real = number->value.real;
        if (!target->isFloat) {
            StoreInteger(RealToInteger(real, size, &exact), size, valuePtr);
        } else if (size == 8) {
            memcpy(valuePtr, &real, 8);
        } else {
            float narrowed;
            if (std::isnan(real)) {
                narrowed = NarrowNaN(real);
            } else if (std::isfinite(real) && std::fabs(real) > FLT_MAX) {
                // Beyond the float range the nearest float is the infinity of that sign.
                narrowed = real > 0 ? INFINITY : -INFINITY;
                exact = false;
            } else {
                narrowed = static_cast<float>(real);
                exact = static_cast<double>(narrowed) == real || std::isinf(real);
            }
            memcpy(valuePtr, &narrowed, 4);
        }
    } else {
        int64_t integer = number->value.integer;
        if (!target->isFloat) {
            int64_t minimum = IntegerMinimum(size), maximum = IntegerMaximum(size);
            int64_t clamped = integer < minimum ? minimum : integer > maximum ? maximum : integer;
            exact = clamped == integer;
            StoreInteger(clamped, size, valuePtr);
        } else if (size == 8) {
            double real = static_cast<double>(integer);
            bool back;
            exact = RealToInteger(real, 8, &back) == integer && back;
            memcpy(valuePtr, &real, 8);
        } else {
            float real = static_cast<float>(integer);
            bool back;
            exact = RealToInteger(real, 8, &back) == integer && back;
            memcpy(valuePtr, &real, 4);
        }
    }
    return exact;
}

void ZelNumberFinalize(void*) {}

bool ZelNumberEqual(const void* a, const void* b) {
    if (!IsNumber(a) || !IsNumber(b)) return false;
    auto* x = static_cast<const __ZelNumber*>(a);
    auto* y = static_cast<const __ZelNumber*>(b);
    bool xFloat = kTypeTable[x->type].isFloat, yFloat = kTypeTable[y->type].isFloat;
    if (!xFloat && !yFloat) return x->value.integer == y->value.integer;
    if (xFloat && yFloat) {
        // NaN equals NaN here, so that a NaN can be found in a set or as a key.
        if (std::isnan(x->value.real)) return std::isnan(y->value.real);
        return x->value.real == y->value.real;
    }
    double real = xFloat ? x->value.real : y->value.real;
    int64_t integer = xFloat ? y->value.integer : x->value.integer;
    bool exact;
    int64_t asInteger = RealToInteger(real, 8, &exact);
    return exact && asInteger == integer;
}

// Equal numbers hash alike: an integral value hashes as its integer, whatever the type.
ZelHashCode ZelNumberHash(const void* object) {
    auto* number = static_cast<const __ZelNumber*>(object);
    if (!kTypeTable[number->type].isFloat)
        return ZelHashMix(static_cast<uint64_t>(number->value.integer));
    double real = number->value.real;
    if (std::isnan(real)) return ZelHashMix(0x7ff8000000000000ULL);
    bool exact;
    int64_t integer = RealToInteger(real, 8, &exact);
    if (exact) return ZelHashMix(static_cast<uint64_t>(integer));
    uint64_t bits;
    memcpy(&bits, &real, 8);
    return ZelHashMix(bits);
}

const __ZelString* ZelNumberCopyDescriptionImpl(const void* object) {
    auto* number = static_cast<const __ZelNumber*>(object);
    char text[64];
    int length;
    if (kTypeTable[number->type].isFloat)
        length = snprintf(text, sizeof text, "%.17g", number->value.real);
    else length = snprintf(text, sizeof text, "%" PRId64, number->value.integer);
    return ZelStringCreateFromUTF8(text, static_cast<size_t>(length));
}
