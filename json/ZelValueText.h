// SPDX-License-Identifier: MIT
// What the JSON writer, the JSON reader and the readable rendering share: the number types and
// their tags, the reserved tags, and each kind's members or text taken out of a value.
#ifndef ZEL_JSON_VALUE_TEXT_H
#define ZEL_JSON_VALUE_TEXT_H

#include <zel/Zel.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::json {

// "$SInt8" and so on; null for a type code the value model does not know.
const char* NumberTypeTag(ZelNumberType type);
bool NumberTypeFromTag(std::string_view tag, ZelNumberType* type);
bool IsFloatType(ZelNumberType type);
// A name that, as the first member of a JSON object, makes a tagged value.
bool IsReservedTag(std::string_view name);

inline constexpr uint64_t kQuietNaNBits64 = 0x7ff8000000000000ull;
inline constexpr uint32_t kQuietNaNBits32 = 0x7fc00000u;

// Two hex digits a byte, optionally with a space between bytes.
void AppendHex(std::string& out, const uint8_t* bytes, size_t length, bool spaced, bool upper);

// A string as a JSON literal. A string that holds an unpaired surrogate has no UTF-8 form; that
// unit is spelled \uxxxx, or \ufffd when `strictUnicode` is set.
void AppendJSONString(std::string& out, const __ZelString* string, bool strictUnicode = false);

// The number's value as text: for a float a JSON number, or for a non-finite one (*isString set)
// "Infinity", "-Infinity", "NaN", or "NaN:0x<bits>" for a NaN other than the default quiet one;
// for the other types the integer in decimal.
std::string NumberText(const __ZelNumber* number, ZelNumberType type, bool* isString);

// The code points of a character set as inclusive ranges in ascending order.
std::vector<std::pair<uint32_t, uint32_t>> CharacterSetRanges(const __ZelCharacterSet* set);

std::string AbsoluteURLText(const __ZelURL* url);
std::string UUIDText(const __ZelUUID* uuid);
std::string DescriptionText(const void* value);

std::vector<const void*> ArrayMembers(const __ZelArray* array);
std::vector<const void*> SetMembers(const __ZelSet* set);
std::vector<std::pair<const void*, const void*>> DictionaryEntries(
    const __ZelDictionary* dictionary);

}  // namespace zel::json

#endif
