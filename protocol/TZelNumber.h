// SPDX-License-Identifier: MIT
// Tolerant reading of the flags in the agent's reply.
#ifndef XTUI_TZEL_NUMBER_H
#define XTUI_TZEL_NUMBER_H

#include <zel/ZelNumber.h>

class TZelNumber {
public:
    // Reads `flag` from `value`, which may be null, one of the two shared booleans or a number
    // (despite the parameter type). Returns whether a flag could be read at all; the flag is
    // false whenever it returns false. Only the bool instance exists.
    template <typename T>
    static bool GetZelNumberValueSafely(const __ZelNumber* value, T& flag);
};

template <>
bool TZelNumber::GetZelNumberValueSafely<bool>(const __ZelNumber* value, bool& flag);

#endif
