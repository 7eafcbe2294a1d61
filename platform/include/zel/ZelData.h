// SPDX-License-Identifier: MIT
// Byte blocks: immutable (Create), wrapping foreign bytes (CreateWithBytesNoCopy) or growable
// (CreateMutable). Only a mutable block may be appended to or resized.
#ifndef ZEL_DATA_H
#define ZEL_DATA_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXPORT ZelTypeID ZelDataGetTypeID(void);

// Copies the bytes.
ZEL_EXPORT const __ZelData* ZelDataCreate(const __ZelAllocator* allocator, const uint8_t* bytes,
                                          ZelIndex length);
// Refers to the bytes without copying them. bytesDeallocator kZelAllocatorNull: the bytes are
// never freed; kZelAllocatorDefault: they are freed with free() when the block goes.
ZEL_EXPORT const __ZelData* ZelDataCreateWithBytesNoCopy(const __ZelAllocator* allocator,
                                                         const uint8_t* bytes, ZelIndex length,
                                                         const __ZelAllocator* bytesDeallocator);
// An empty growable block; capacity 0 means no limit, otherwise the length never exceeds it: an
// append or SetLength that would pass it changes nothing and logs an error line.
ZEL_EXPORT __ZelData* ZelDataCreateMutable(const __ZelAllocator* allocator, ZelIndex capacity);
ZEL_EXPORT __ZelData* ZelDataCreateMutableCopy(const __ZelAllocator* allocator, ZelIndex capacity,
                                               const __ZelData* data);

ZEL_EXPORT ZelIndex ZelDataGetLength(const __ZelData* data);
ZEL_EXPORT const uint8_t* ZelDataGetBytePtr(const __ZelData* data);
ZEL_EXPORT uint8_t* ZelDataGetMutableBytePtr(__ZelData* data);
ZEL_EXPORT void ZelDataAppendBytes(__ZelData* data, const uint8_t* bytes, ZelIndex length);
// Grows with zero bytes or cuts at the end.
ZEL_EXPORT void ZelDataSetLength(__ZelData* data, ZelIndex length);
// Makes room for `length` bytes in all, the block's length and bytes unchanged, so that appends up
// to it neither move nor clear anything; false when the block may not hold that many (it is not
// growable, or its capacity is smaller) or memory runs out.
ZEL_EXPORT bool ZelDataReserveCapacity(__ZelData* data, ZelIndex length);
// Lengthens the block by `count` bytes and gives where they start, for a writer that fills every
// one of them at once (until it has, they hold whatever the memory held); null, the block
// unchanged, when it may not grow that far.
ZEL_EXPORT uint8_t* ZelDataAppendUninitialized(__ZelData* data, ZelIndex count);

ZEL_EXTERN_C_END

#endif
