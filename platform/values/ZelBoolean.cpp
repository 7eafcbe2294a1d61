// SPDX-License-Identifier: MIT
// The two shared booleans: static objects whose count is the immortal mark, so retain and release
// never touch them and they are never freed.
#include <zel/ZelBoolean.h>
#include "ZelObject.h"

struct __ZelBoolean {
    ZelObjectHeader header;
    bool value;
};

static __ZelBoolean sTrue = {{kZelImmortalCount, kZelBooleanTypeID, 0}, true};
static __ZelBoolean sFalse = {{kZelImmortalCount, kZelBooleanTypeID, 0}, false};

const __ZelBoolean* const kZelBooleanTrue = &sTrue;
const __ZelBoolean* const kZelBooleanFalse = &sFalse;

ZelTypeID ZelBooleanGetTypeID(void) { return kZelBooleanTypeID; }

bool ZelBooleanGetValue(const __ZelBoolean* boolean) { return boolean->value; }

void ZelBooleanFinalize(void*) {}

// Only two objects exist, so equal booleans are the same object (ZelEqual checks identity first).
bool ZelBooleanEqual(const void*, const void*) { return false; }

ZelHashCode ZelBooleanHash(const void* object) {
    return static_cast<const __ZelBoolean*>(object)->value ? 0x1f2e3d4c5b6a7988ULL
                                                           : 0x0123456789abcdefULL;
}

const __ZelString* ZelBooleanCopyDescriptionImpl(const void* object) {
    return static_cast<const __ZelBoolean*>(object)->value ? ZelStringCreateFromUTF8("true", 4)
                                                           : ZelStringCreateFromUTF8("false", 5);
}
