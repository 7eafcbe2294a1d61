// SPDX-License-Identifier: MIT
// Sets, immutable or mutable, hashed by value. Enumeration is in insertion order; a member equal
// to one already present is dropped and the first stays.
#ifndef ZEL_SET_H
#define ZEL_SET_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

typedef void (*ZelSetApplierFunction)(const void* value, void* context);

ZEL_EXPORT ZelTypeID ZelSetGetTypeID(void);

// callBacks null means kZelTypeSetCallBacks.
ZEL_EXPORT const __ZelSet* ZelSetCreate(const __ZelAllocator* allocator, const void** values,
                                        ZelIndex numValues, const ZelSetCallBacks* callBacks);
// capacity is a hint only; a mutable set grows as needed.
ZEL_EXPORT __ZelSet* ZelSetCreateMutable(const __ZelAllocator* allocator, ZelIndex capacity,
                                         const ZelSetCallBacks* callBacks);
ZEL_EXPORT ZelIndex ZelSetGetCount(const __ZelSet* set);
// The stored member equal to candidate, borrowed, or null.
ZEL_EXPORT const void* ZelSetGetValue(const __ZelSet* set, const void* candidate);
ZEL_EXPORT bool ZelSetContainsValue(const __ZelSet* set, const void* candidate);
// Adds the value unless an equal member is present.
ZEL_EXPORT void ZelSetAddValue(__ZelSet* set, const void* value);
ZEL_EXPORT void ZelSetApplyFunction(const __ZelSet* set, ZelSetApplierFunction applier,
                                    void* context);

ZEL_EXTERN_C_END

#endif
