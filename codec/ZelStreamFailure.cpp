// SPDX-License-Identifier: MIT
#include "ZelStreamFailure.h"

#include <cstdarg>
#include <cstdio>

// Formats into a fixed 256-byte stack buffer, so a longer message is cut to 255 characters.
std::string ZelStreamFormatFailure(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}
