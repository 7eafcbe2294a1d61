// SPDX-License-Identifier: MIT
// Immutable numbers of a fixed type.
//
// Conversions (ZelNumberGetValue to another type): integer to integer and float to integer
// saturate at the target's limits; float to integer truncates toward zero and NaN gives 0;
// integer to float rounds to nearest. The result says whether the conversion was exact.
#ifndef ZEL_NUMBER_H
#define ZEL_NUMBER_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

// The type codes and the byte size of each (the stream carries them; both ends share the table).
typedef int32_t ZelNumberType;
enum {
    kZelNumberSInt8Type = 1,      // 1 byte
    kZelNumberSInt16Type = 2,     // 2
    kZelNumberSInt32Type = 3,     // 4
    kZelNumberSInt64Type = 4,     // 8
    kZelNumberFloat32Type = 5,    // 4
    kZelNumberFloat64Type = 6,    // 8
    kZelNumberCharType = 7,       // 1, signed char
    kZelNumberShortType = 8,      // 2
    kZelNumberIntType = 9,        // 4, 32-bit signed
    kZelNumberLongType = 10,      // 8
    kZelNumberLongLongType = 11,  // 8
    kZelNumberFloatType = 12,     // 4
    kZelNumberDoubleType = 13,    // 8
    kZelNumberIndexType = 14,     // 8, ZelIndex
    kZelNumberMaxType = 14
};

ZEL_EXPORT ZelTypeID ZelNumberGetTypeID(void);

// Reads as many bytes from valuePtr as the type occupies. Null for a type code outside the table.
ZEL_EXPORT const __ZelNumber* ZelNumberCreate(const __ZelAllocator* allocator, ZelNumberType type,
                                              const void* valuePtr);
ZEL_EXPORT ZelNumberType ZelNumberGetType(const __ZelNumber* number);
ZEL_EXPORT ZelIndex ZelNumberGetByteSize(const __ZelNumber* number);
// The byte size of a type code; 0 for a code outside the table.
ZEL_EXPORT ZelIndex ZelNumberTypeGetByteSize(ZelNumberType type);
ZEL_EXPORT bool ZelNumberIsFloatType(const __ZelNumber* number);
// Writes the value converted to `type` at valuePtr (the size of `type`). False when the
// conversion was not exact or the type is unknown (then nothing is written).
ZEL_EXPORT bool ZelNumberGetValue(const __ZelNumber* number, ZelNumberType type, void* valuePtr);

ZEL_EXTERN_C_END

#endif
