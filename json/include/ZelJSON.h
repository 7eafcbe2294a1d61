// SPDX-License-Identifier: MIT
// The JSON form of a value graph, lossless for the ten kinds that the flattened value stream
// carries. Kinds that JSON lacks are spelled as tagged objects: an object of exactly one member
// whose name is one of the reserved tags ("$data", "$charset", "$set", "$url", "$uuid", "$dict",
// or a number type such as "$SInt64"). docs/zelstream.md describes the form.
#ifndef XTUI_TOOLS_ZEL_JSON_H
#define XTUI_TOOLS_ZEL_JSON_H

#include <string>
#include <string_view>

// The JSON text of any value graph; pretty indents with two spaces per level. A null value gives
// "null", an object of a kind outside the ten {"$unknown": "<its description>"}.
std::string ZelJSONCopyText(const void* value, bool pretty);

// The compact JSON text with every string valid Unicode, for a log that any strict reader takes:
// an unpaired surrogate is written \ufffd, so such a string does not read back as it was.
std::string ZelJSONCopyStrictText(const void* value);

// A new value (the caller releases it) made from JSON text, or null with a message saying where
// and why in *error (when error is not null).
const void* ZelJSONCreateValue(std::string_view text, std::string* error);

// An indented, human-readable rendering, one line per value.
std::string ZelJSONCopyReadable(const void* value);

#endif
