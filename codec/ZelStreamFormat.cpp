// SPDX-License-Identifier: MIT
#include "ZelStreamFormat.h"

// Maps a stream tag to its display name, a string literal that nobody frees. A tag outside the ten
// cases gives null, so the result needs a test before it is printed.
const char* ZelStreamTypeTagGetName(ZelStreamTypeTag tag) {
    switch (tag) {
        case kTypeTagString: return "string";
        case kTypeTagDictionary: return "dictionary";
        case kTypeTagArray: return "array";
        case kTypeTagData: return "byte block";
        case kTypeTagNumber: return "number";
        case kTypeTagCharacterSet: return "character set";
        case kTypeTagSet: return "set";
        case kTypeTagURL: return "URL";
        case kTypeTagUUID: return "UUID";
        case kTypeTagBoolean: return "boolean";
        default: return nullptr;
    }
}
