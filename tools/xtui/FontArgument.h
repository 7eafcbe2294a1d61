// SPDX-License-Identifier: MIT
// Font arguments of the xtui command line: a URL, or a file path made into a file URL.
#ifndef XTUI_TOOL_FONT_ARGUMENT_H
#define XTUI_TOOL_FONT_ARGUMENT_H

#include <cstdint>
#include <string>

#include <zel/ZelRef.h>

// A URL when the argument starts with a scheme, which must then parse and be file:, http: or
// https:; otherwise a file path, taken against the current directory. A path or file: URL must
// name an existing regular file unless `allowMissing`. Null with a message in *error.
zel::Ref<const __ZelURL> FontURLFromArgument(const std::string& argument, bool allowMissing,
                                             std::string* error);

// A 32-bit signed integer written in decimal, nothing else; false when it is not one.
bool ParseMessageID(const std::string& argument, int32_t* id);

#endif
