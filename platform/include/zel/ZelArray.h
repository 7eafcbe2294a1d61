// SPDX-License-Identifier: MIT
// Ordered arrays, immutable or mutable.
#ifndef ZEL_ARRAY_H
#define ZEL_ARRAY_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

typedef void (*ZelArrayApplierFunction)(const void* value, void* context);

ZEL_EXPORT ZelTypeID ZelArrayGetTypeID(void);

// callBacks null means kZelTypeArrayCallBacks. Null values are not allowed.
ZEL_EXPORT const __ZelArray* ZelArrayCreate(const __ZelAllocator* allocator, const void** values,
                                            ZelIndex numValues, const ZelArrayCallBacks* callBacks);
// An immutable array with the standard callbacks that takes over the caller's reference to each
// value instead of retaining it: for code that makes values only to put them in an array (a
// decoder). The references are the array's whatever happens: on failure they are released.
ZEL_EXPORT const __ZelArray* ZelArrayCreateTakingValues(const void** values, ZelIndex numValues);
// capacity is a hint only; a mutable array grows as needed.
ZEL_EXPORT __ZelArray* ZelArrayCreateMutable(const __ZelAllocator* allocator, ZelIndex capacity,
                                             const ZelArrayCallBacks* callBacks);
ZEL_EXPORT ZelIndex ZelArrayGetCount(const __ZelArray* array);
// Borrowed; null when the index is out of range.
ZEL_EXPORT const void* ZelArrayGetValueAtIndex(const __ZelArray* array, ZelIndex index);
ZEL_EXPORT void ZelArrayAppendValue(__ZelArray* array, const void* value);
ZEL_EXPORT void ZelArrayRemoveValueAtIndex(__ZelArray* array, ZelIndex index);
// Calls the applier once per element of the range, in index order, before returning.
ZEL_EXPORT void ZelArrayApplyFunction(const __ZelArray* array, ZelRange range,
                                      ZelArrayApplierFunction applier, void* context);

ZEL_EXTERN_C_END

#endif
