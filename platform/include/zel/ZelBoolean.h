// SPDX-License-Identifier: MIT
// The two shared booleans: compared by identity, immortal (retain and release leave them).
#ifndef ZEL_BOOLEAN_H
#define ZEL_BOOLEAN_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

ZEL_EXPORT extern const __ZelBoolean* const kZelBooleanTrue;
ZEL_EXPORT extern const __ZelBoolean* const kZelBooleanFalse;

ZEL_EXPORT ZelTypeID ZelBooleanGetTypeID(void);
ZEL_EXPORT bool ZelBooleanGetValue(const __ZelBoolean* boolean);

ZEL_EXTERN_C_END

#endif
