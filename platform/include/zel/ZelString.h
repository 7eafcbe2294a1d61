// SPDX-License-Identifier: MIT
// Immutable Unicode strings.
//
// Representation: the text is kept as UTF-8 in the object's own block, with its length in UTF-16
// units cached, so converting a whole string to UTF-8 is a copy. A string made from UTF-16 that
// holds an unpaired surrogate keeps it (stored the way UTF-8 would spell that code point); such a
// string cannot be converted to UTF-8 in full: conversion stops in front of the first unpaired
// surrogate.
//
// Lengths and ranges count UTF-16 units.
//
// The external-representation flag: for UTF-8 it changes nothing in either direction (no
// byte-order mark is added or dropped, so U+FEFF at the start is kept as a character and every
// string round-trips). For UTF-16 the writer puts a byte-order mark in host order in front and the
// reader takes a leading mark, of either order, as telling the byte order and drops it.
#ifndef ZEL_STRING_H
#define ZEL_STRING_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

typedef uint32_t ZelStringEncoding;
enum {
    kZelStringEncodingASCII = 0x0600,
    kZelStringEncodingUTF8 = 0x08000100,
    kZelStringEncodingUTF16 = 0x0100,  // host byte order unless a byte-order mark says otherwise
};

ZEL_EXPORT ZelTypeID ZelStringGetTypeID(void);

// Null when the bytes are not well-formed in the encoding (for UTF-8: overlong forms, surrogates,
// code points above U+10FFFF, truncated sequences; for UTF-16: an odd byte count or an unpaired
// surrogate; for ASCII: a byte above 0x7F). A count of 0 gives the empty string.
ZEL_EXPORT const __ZelString* ZelStringCreateWithBytes(const __ZelAllocator* allocator,
                                                       const uint8_t* bytes, ZelIndex numBytes,
                                                       ZelStringEncoding encoding,
                                                       bool isExternalRepresentation);
ZEL_EXPORT const __ZelString* ZelStringCreateWithCString(const __ZelAllocator* allocator,
                                                         const char* cString,
                                                         ZelStringEncoding encoding);
// From UTF-16 units in host order; unpaired surrogates are kept (see above).
ZEL_EXPORT const __ZelString* ZelStringCreateWithCharacters(const __ZelAllocator* allocator,
                                                            const uint16_t* characters,
                                                            ZelIndex numCharacters);
// A process-lifetime string for a literal: immortal, the same object for equal texts. For
// constants such as message keys.
ZEL_EXPORT const __ZelString* ZelStringGetConstant(const char* utf8);

// Length in UTF-16 units.
ZEL_EXPORT ZelIndex ZelStringGetLength(const __ZelString* string);
ZEL_EXPORT uint16_t ZelStringGetCharacterAtIndex(const __ZelString* string, ZelIndex index);

// Converts the characters of `range` into `encoding`. Conversion stops at the first character
// that cannot be converted when lossByte is 0 (otherwise lossByte stands in for it), or when the
// next character does not fit in maxBufferLength. With buffer null it only measures. Returns the
// number of UTF-16 units converted and stores the bytes used in *usedBufferLength (when not null).
ZEL_EXPORT ZelIndex ZelStringGetBytes(const __ZelString* string, ZelRange range,
                                      ZelStringEncoding encoding, uint8_t lossByte,
                                      bool isExternalRepresentation, uint8_t* buffer,
                                      ZelIndex maxBufferLength, ZelIndex* usedBufferLength);

// The UTF-8 bytes in place, or null when the string cannot be converted in full. *length (when not
// null) receives the byte count. Not terminated.
ZEL_EXPORT const char* ZelStringGetUTF8Ptr(const __ZelString* string, ZelIndex* length);

ZEL_EXPORT bool ZelStringEqualToCString(const __ZelString* string, const char* utf8);

ZEL_EXTERN_C_END

#endif
