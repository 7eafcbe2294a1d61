// SPDX-License-Identifier: MIT
#include "TZelNumber.h"

#include <zel/ZelBoolean.h>

template <>
bool TZelNumber::GetZelNumberValueSafely<bool>(const __ZelNumber* value, bool& flag) {
    const void* object = value;
    if (!object) {
        flag = false;
        return false;
    }
    if (object == kZelBooleanTrue) {
        flag = true;
        return true;
    }
    if (object == kZelBooleanFalse) {
        flag = false;
        return true;
    }
    // The value comes from another process: a string or any other kind where a flag belongs
    // reads as false instead of being taken for a number.
    if (ZelGetTypeID(object) != ZelNumberGetTypeID()) {
        flag = false;
        return false;
    }
    // Whether the conversion was exact does not matter: the flag follows the integer delivered
    // (2.5 reads as 2, 0.5 as 0, a large 64-bit value saturates and stays non-zero).
    int32_t integer = 0;
    ZelNumberGetValue(value, kZelNumberIntType, &integer);
    flag = integer != 0;
    return true;
}
