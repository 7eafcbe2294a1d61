// SPDX-License-Identifier: MIT
// Reading one entry of a message from another process: an entry of an unexpected kind is absent.
#ifndef XTUI_PROTOCOL_XTUI_MESSAGE_ENTRY_H
#define XTUI_PROTOCOL_XTUI_MESSAGE_ENTRY_H

#include <zel/ZelDictionary.h>

// The entry under `key` when it is of `kind`, borrowed; null otherwise or when `body` is null.
inline const void* XTUIGetEntryOfKind(const __ZelDictionary* body, const __ZelString* key,
                                      ZelTypeID kind) {
    const void* value = body ? ZelDictionaryGetValue(body, key) : nullptr;
    return value && ZelGetTypeID(value) == kind ? value : nullptr;
}

#endif
