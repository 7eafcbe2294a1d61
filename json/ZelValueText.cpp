// SPDX-License-Identifier: MIT
#include "ZelValueText.h"

#include <zel/ZelRef.h>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ZelJSONText.h"
#include "ZelStreamFormat.h"
#include "ZelUTF8.h"

namespace zel::json {

namespace {

// Supplies the value-to-text steps that the JSON and readable writers share. One table ties number
// types to their tags and is searched in both directions, so writing, reading and the
// reserved-name test agree. Strings and numbers are turned into text here, with NumberText also
// telling its caller whether the result needs quotes. The collection helpers flatten arrays, sets,
// dictionaries and character sets into vectors that a writer can loop over.
struct NumberTypeName {
    ZelNumberType type;
    const char* tag;
};

// Each tag must start with $, because the readable form drops the first character. A tag added
// here becomes reserved at once, since IsReservedTag searches this table too.
constexpr NumberTypeName kNumberTypeNames[] = {
    {kZelNumberSInt8Type, "$SInt8"},       {kZelNumberSInt16Type, "$SInt16"},
    {kZelNumberSInt32Type, "$SInt32"},     {kZelNumberSInt64Type, "$SInt64"},
    {kZelNumberFloat32Type, "$Float32"},   {kZelNumberFloat64Type, "$Float64"},
    {kZelNumberCharType, "$Char"},         {kZelNumberShortType, "$Short"},
    {kZelNumberIntType, "$Int"},           {kZelNumberLongType, "$Long"},
    {kZelNumberLongLongType, "$LongLong"}, {kZelNumberFloatType, "$Float"},
    {kZelNumberDoubleType, "$Double"},     {kZelNumberIndexType, "$Index"},
};

}  // namespace

// Returns null for a type that is not in the table; callers must supply their own fallback.
const char* NumberTypeTag(ZelNumberType type) {
    for (const auto& entry : kNumberTypeNames)
        if (entry.type == type) return entry.tag;
    return nullptr;
}

// On failure *type is left untouched, so the caller must test the result before using it.
bool NumberTypeFromTag(std::string_view tag, ZelNumberType* type) {
    for (const auto& entry : kNumberTypeNames) {
        if (tag == entry.tag) {
            *type = entry.type;
            return true;
        }
    }
    return false;
}

bool IsFloatType(ZelNumberType type) {
    return type == kZelNumberFloat32Type || type == kZelNumberFloat64Type ||
           type == kZelNumberFloatType || type == kZelNumberDoubleType;
}

// Must cover each tag that the JSON writer emits. One left out would let a dictionary whose first
// key has that name pass for a tagged value.
bool IsReservedTag(std::string_view name) {
    ZelNumberType type;
    return name == "$data" || name == "$charset" || name == "$set" || name == "$url" ||
           name == "$uuid" || name == "$dict" || name == "$unknown" ||
           NumberTypeFromTag(name, &type);
}

// Writing.

void AppendHex(std::string& out, const uint8_t* bytes, size_t length, bool spaced, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        if (spaced && i) out += ' ';
        // High digit first, so the byte 0x0A gives "0a", or "0A" in upper case.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

void AppendJSONString(std::string& out, const __ZelString* string, bool strictUnicode) {
    ZelIndex length = 0;
    // The quick path needs the whole string as UTF-8. When no pointer is given, the loop below
    // goes through the UTF-16 units instead.
    if (const char* utf8 = ZelStringGetUTF8Ptr(string, &length)) {
        ZelJSONAppendQuoted(out, std::string_view(utf8, static_cast<size_t>(length)));
        return;
    }
    ZelIndex units = ZelStringGetLength(string);
    std::string run;  // UTF-8 of the units since the last lone surrogate
    out += '"';
    for (ZelIndex i = 0; i < units; ++i) {
        uint32_t unit = ZelStringGetCharacterAtIndex(string, i);
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the string;
        // it then counts as lone.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            uint32_t low = ZelStringGetCharacterAtIndex(string, i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra ++i skips the low half.
                ZelAppendUTF8(run, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) {
            // The run goes out first to keep the order of the text. The escape is then written
            // straight to out, since passing it through ZelJSONAppendEscaped would double its
            // backslash.
            ZelJSONAppendEscaped(out, run);
            run.clear();
            ZelJSONAppendEscapedUnit(out, strictUnicode ? 0xFFFD : unit);
            continue;
        }
        ZelAppendUTF8(run, unit);
    }
    ZelJSONAppendEscaped(out, run);
    out += '"';
}

namespace {

// The shortest text that reads back as the same value, always with a fraction or an exponent:
// a reader that keeps JSON integers as integers would read "-0" as 0 and lose the sign.
template <typename Real>
std::string FormatFinite(Real value) {
    // The shortest form of a float or double is far below 64 characters, so the conversion cannot
    // run out of room.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // The value 3 comes out as "3" and becomes "3.0", while "1e+30" already has an exponent and
    // stays.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// Non-finite values are strings; a NaN other than the default quiet one keeps its bits.
std::string FormatReal(const __ZelNumber* number, ZelNumberType type, bool* isString) {
    *isString = false;
    char buffer[64];
    // Four-byte types are formatted as float, because the shortest text depends on the width: 0.1
    // as a float gives "0.1", but widened to double it would give "0.10000000149011612".
    if (ZelNumberTypeGetByteSize(type) == 4) {
        float value = 0;
        ZelNumberGetValue(number, type, &value);
        if (std::isfinite(value)) return FormatFinite(value);
        *isString = true;
        if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
        uint32_t bits;
        // Copying the bytes reads the bit pattern without breaking the aliasing rules or changing
        // the value.
        memcpy(&bits, &value, 4);
        if (bits == kQuietNaNBits32) return "NaN";
        // Padded to eight digits, with the sign bit included: the bits 7FC00001 give
        // "NaN:0x7fc00001".
        snprintf(buffer, sizeof buffer, "NaN:0x%08" PRIx32, bits);
        return buffer;
    }
    double value = 0;
    ZelNumberGetValue(number, type, &value);
    if (std::isfinite(value)) return FormatFinite(value);
    *isString = true;
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    uint64_t bits;
    memcpy(&bits, &value, 8);
    if (bits == kQuietNaNBits64) return "NaN";
    snprintf(buffer, sizeof buffer, "NaN:0x%016" PRIx64, bits);
    return buffer;
}

// The number's value as text: FormatReal's for the float types, the integer in decimal for the

}  // namespace

// Sets *isString on each path, so callers may pass an uninitialised flag.
std::string NumberText(const __ZelNumber* number, ZelNumberType type, bool* isString) {
    if (IsFloatType(type)) return FormatReal(number, type, isString);
    *isString = false;
    int64_t integer = 0;
    // Asking for 64 bits lets one path serve the integer types of every width.
    ZelNumberGetValue(number, kZelNumberSInt64Type, &integer);
    return std::to_string(integer);
}

// The code points of a character set as ranges, read from its bitmap representation.
std::vector<std::pair<uint32_t, uint32_t>> CharacterSetRanges(const __ZelCharacterSet* set) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    Ref<const __ZelData> bitmap = Ref<const __ZelData>::Adopt(
        ZelCharacterSetCreateBitmapRepresentation(kZelAllocatorDefault, set));
    if (!bitmap) return ranges;
    // The pointer leads into the bitmap object, so that object has to stay in scope until the last
    // addPlane call.
    const uint8_t* bytes = ZelDataGetBytePtr(bitmap.get());
    size_t length = static_cast<size_t>(ZelDataGetLength(bitmap.get()));
    auto addPlane = [&](uint32_t plane, const uint8_t* planeBits) {
        for (uint32_t c = 0; c < 0x10000; ++c) {
            // Bits are stored lowest first: U+0041 is bit 1 of byte 8.
            if (!(planeBits[c >> 3] & (1u << (c & 7)))) continue;
            uint32_t codePoint = (plane << 16) | c;
            // Extends the last range when the code point follows it directly. This relies on
            // ascending order, and it also joins ranges across a plane border, such as U+FFFF and
            // U+10000.
            if (!ranges.empty() && ranges.back().second + 1 == codePoint)
                ranges.back().second = codePoint;
            else ranges.emplace_back(codePoint, codePoint);
        }
    };
    // Without a full first plane there is nothing to read, and the result is empty.
    if (length < kZelCharacterSetBitmapPlaneSize) return ranges;
    addPlane(0, bytes);
    // Each later plane is one byte with the plane number followed by its bits. The condition asks
    // for both in full, so an incomplete tail is ignored.
    for (size_t at = kZelCharacterSetBitmapPlaneSize;
         at + 1 + kZelCharacterSetBitmapPlaneSize <= length;
         at += 1 + kZelCharacterSetBitmapPlaneSize)
        addPlane(bytes[at], bytes + at + 1);
    return ranges;
}

std::string AbsoluteURLText(const __ZelURL* url) {
    Ref<const __ZelURL> absolute = Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
    if (!absolute) return std::string();
    // The first call passes no buffer and only asks for the length; the second fills a string of
    // that size. Without an absolute URL or any bytes, the result is empty.
    ZelIndex length = ZelURLGetBytes(absolute.get(), nullptr, 0);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    ZelURLGetBytes(absolute.get(), reinterpret_cast<uint8_t*>(text.data()), length);
    return text;
}

std::string UUIDText(const __ZelUUID* uuid) {
    Ref<const __ZelString> text =
        Ref<const __ZelString>::Adopt(ZelUUIDCreateString(kZelAllocatorDefault, uuid));
    ZelIndex length = 0;
    const char* utf8 = text ? ZelStringGetUTF8Ptr(text.get(), &length) : nullptr;
    // Gives an empty string when no text can be had, unlike DescriptionText, which gives "?".
    return utf8 ? std::string(utf8, static_cast<size_t>(length)) : std::string();
}

std::string DescriptionText(const void* value) {
    Ref<const __ZelString> text = Ref<const __ZelString>::Adopt(ZelCopyDescription(value));
    ZelIndex length = 0;
    const char* utf8 = text ? ZelStringGetUTF8Ptr(text.get(), &length) : nullptr;
    return utf8 ? std::string(utf8, static_cast<size_t>(length)) : std::string("?");
}

// The vector holds the bare pointers and retains nothing, so the array must outlive it and stay
// unchanged meanwhile. The same holds for SetMembers and DictionaryEntries.
std::vector<const void*> ArrayMembers(const __ZelArray* array) {
    std::vector<const void*> members;
    ZelArrayApplyFunction(
        array, ZelRangeMake(0, ZelArrayGetCount(array)),
        [](const void* value, void* context) {
        static_cast<std::vector<const void*>*>(context)->push_back(value);
        },
        &members);
    return members;
}

// Members come in the order in which the set visits them; no sorting is done here.
std::vector<const void*> SetMembers(const __ZelSet* set) {
    std::vector<const void*> members;
    ZelSetApplyFunction(
        set,
        [](const void* value, void* context) {
        static_cast<std::vector<const void*>*>(context)->push_back(value);
        },
        &members);
    return members;
}

// The order of the visit matters to the JSON writer, which checks the first entry's key for a
// reserved name.
std::vector<std::pair<const void*, const void*>> DictionaryEntries(
    const __ZelDictionary* dictionary) {
    std::vector<std::pair<const void*, const void*>> entries;
    ZelDictionaryApplyFunction(
        dictionary,
        [](const void* key, const void* value, void* context) {
        static_cast<std::vector<std::pair<const void*, const void*>>*>(context)->emplace_back(
            key, value);
        },
        &entries);
    return entries;
}

}  // namespace zel::json
