// SPDX-License-Identifier: MIT
// Immutable sets of Unicode code points (U+0000 to U+10FFFF).
//
// Bitmap representation (the stream carries it as is):
//   - 8192 bytes for the Basic Multilingual Plane: bit (c & 7) of byte (c >> 3) is set when code
//     point c is a member (least significant bit first);
//   - then, for each supplementary plane 1..16 that has at least one member, in ascending plane
//     order, one byte holding the plane number followed by 8192 bytes laid out the same way for
//     the code points of that plane (c & 0xFFFF).
// The empty set is 8192 zero bytes. A representation of any other length, with plane bytes out
// of range, repeated or not ascending, is rejected (null).
#ifndef ZEL_CHARACTER_SET_H
#define ZEL_CHARACTER_SET_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

enum { kZelCharacterSetBitmapPlaneSize = 8192 };

ZEL_EXPORT ZelTypeID ZelCharacterSetGetTypeID(void);

// `range` counts code points; null when it reaches past U+10FFFF or is negative.
ZEL_EXPORT const __ZelCharacterSet* ZelCharacterSetCreateWithCharactersInRange(
    const __ZelAllocator* allocator, ZelRange range);
// The code points of the string (a surrogate pair counts as its one code point).
ZEL_EXPORT const __ZelCharacterSet* ZelCharacterSetCreateWithCharactersInString(
    const __ZelAllocator* allocator, const __ZelString* string);
ZEL_EXPORT const __ZelCharacterSet* ZelCharacterSetCreateUnion(const __ZelAllocator* allocator,
                                                               const __ZelCharacterSet* a,
                                                               const __ZelCharacterSet* b);
ZEL_EXPORT bool ZelCharacterSetIsLongCharacterMember(const __ZelCharacterSet* set,
                                                     uint32_t codePoint);
ZEL_EXPORT bool ZelCharacterSetIsEmpty(const __ZelCharacterSet* set);

// A new byte block holding the representation described above.
ZEL_EXPORT const __ZelData* ZelCharacterSetCreateBitmapRepresentation(
    const __ZelAllocator* allocator, const __ZelCharacterSet* set);
// Rebuilds the set; keeps no hold on the block or its bytes. Null when malformed.
ZEL_EXPORT const __ZelCharacterSet* ZelCharacterSetCreateWithBitmapRepresentation(
    const __ZelAllocator* allocator, const __ZelData* bitmap);

ZEL_EXTERN_C_END

#endif
