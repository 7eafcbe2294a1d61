// SPDX-License-Identifier: MIT
// Immutable UUIDs of 16 bytes.
#ifndef ZEL_UUID_H
#define ZEL_UUID_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

typedef struct {
    uint8_t bytes[16];
} ZelUUIDBytes;

ZEL_EXPORT ZelTypeID ZelUUIDGetTypeID(void);
ZEL_EXPORT const __ZelUUID* ZelUUIDCreateFromUUIDBytes(const __ZelAllocator* allocator,
                                                       ZelUUIDBytes bytes);
// A random (version 4) UUID.
ZEL_EXPORT const __ZelUUID* ZelUUIDCreate(const __ZelAllocator* allocator);
// From the canonical text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case); null otherwise.
ZEL_EXPORT const __ZelUUID* ZelUUIDCreateFromString(const __ZelAllocator* allocator,
                                                    const __ZelString* string);
// Canonical text, upper case.
ZEL_EXPORT const __ZelString* ZelUUIDCreateString(const __ZelAllocator* allocator,
                                                  const __ZelUUID* uuid);
ZEL_EXPORT ZelUUIDBytes ZelUUIDGetUUIDBytes(const __ZelUUID* uuid);

ZEL_EXTERN_C_END

#endif
