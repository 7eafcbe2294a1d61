/*
 * Turns a value graph into JSON text, reads such text back into a graph, and renders a graph as an
 * indented listing for people. Kinds that JSON lacks are spelled as an object with one member
 * named by a tag such as $set, so the writer and the reader have to agree on the tags and on when
 * a dictionary may be written plainly. The reader is a recursive descent over one cursor; it keeps
 * the first failure and returns a value that the caller owns. Both writers append to a string of
 * their own and share the helpers that list members, ranges and number text.
 */
#include "json/ZelJSON.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>
#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "codec/ZelStreamFormat.h"
#include "json/ZelUTF8.h"

namespace {

using zel::Ref;

// ---------------------------------------------------------------------------------------------
// Number types and the tags that spell them.

struct NumberTypeName {
    ZelNumberType type;
    const char* tag;
};

// Both lookups below walk this table, and IsReservedTag asks it too, so an entry added here is at
// once written, read and reserved as a first dictionary key. Types that can have the same size,
// such as $Int and $SInt32, have separate tags so that a number comes back with the type it had.
constexpr NumberTypeName kNumberTypeNames[] = {
    {kZelNumberSInt8Type, "$SInt8"},   {kZelNumberSInt16Type, "$SInt16"},
    {kZelNumberSInt32Type, "$SInt32"}, {kZelNumberSInt64Type, "$SInt64"},
    {kZelNumberFloat32Type, "$Float32"}, {kZelNumberFloat64Type, "$Float64"},
    {kZelNumberCharType, "$Char"},     {kZelNumberShortType, "$Short"},
    {kZelNumberIntType, "$Int"},       {kZelNumberLongType, "$Long"},
    {kZelNumberLongLongType, "$LongLong"}, {kZelNumberFloatType, "$Float"},
    {kZelNumberDoubleType, "$Double"}, {kZelNumberIndexType, "$Index"},
};

const char* NumberTypeTag(ZelNumberType type) {
    for (const auto& entry : kNumberTypeNames)
        if (entry.type == type) return entry.tag;
    return nullptr;
}

// Leaves the output untouched when the tag is not in the table, so it may be used only after a
// true result.
bool NumberTypeFromTag(std::string_view tag, ZelNumberType* type) {
    for (const auto& entry : kNumberTypeNames) {
        if (tag == entry.tag) {
            *type = entry.type;
            return true;
        }
    }
    return false;
}

// Chooses between the two number paths: a type listed here goes through FormatReal and
// ParseDouble, another one through a 64-bit integer. Writer and reader share the test, so they
// agree on the form that a tag carries.
bool IsFloatType(ZelNumberType type) {
    return type == kZelNumberFloat32Type || type == kZelNumberFloat64Type ||
           type == kZelNumberFloatType || type == kZelNumberDoubleType;
}

// The names that make an object's first member a tagged value. WriteDictionary avoids them as a
// plain first key and ReadObject acts on them, so a new tag has to be added here as well as in
// ReadTagged, or the reader takes it for an ordinary key.
bool IsReservedTag(std::string_view name) {
    ZelNumberType type;
    return name == "$data" || name == "$charset" || name == "$set" || name == "$url" ||
           name == "$uuid" || name == "$dict" || NumberTypeFromTag(name, &type);
}

// Only these exact bit patterns are written as a plain NaN; one with another sign or payload is
// written with its bits, so that reading it back does not change it.
const uint64_t kQuietNaNBits64 = 0x7ff8000000000000ull;
const uint32_t kQuietNaNBits32 = 0x7fc00000u;

// ---------------------------------------------------------------------------------------------
// Writing.

void AppendHex(std::string& out, const uint8_t* bytes, size_t length, bool spaced, bool upper) {
    // Two digits a byte, high half first: 0x3F gives 3f, or 3F with upper. The $data form uses no
    // spaces, because its reader takes the digits strictly in pairs; the spaced form serves the
    // listing.
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        if (spaced && i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

// The buffer has room for the six characters and the terminator, so the unit must not exceed
// 0xFFFF; a larger code point has to be split or written as UTF-8 by the caller.
void AppendEscapedUnit(std::string& out, unsigned unit) {
    char buffer[8];
    snprintf(buffer, sizeof buffer, "\\u%04X", unit);
    out += buffer;
}

// Works byte by byte and passes bytes from 0x80 up unchanged, so UTF-8 sequences stay whole, and
// the output is valid UTF-8 only if the input was.
void AppendJSONStringBytes(std::string& out, const char* bytes, size_t length) {
    out += '"';
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    AppendEscapedUnit(out, c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
}

// A string that holds an unpaired surrogate has no UTF-8 form; JSON spells that unit as \uXXXX.
void AppendJSONString(std::string& out, const __ZelString* string) {
    ZelIndex length = 0;
    // The usual case ends here in one pass; the unit-by-unit loop below runs only when the string
    // has no UTF-8 pointer to give.
    if (const char* utf8 = ZelStringGetUTF8Ptr(string, &length)) {
        AppendJSONStringBytes(out, utf8, static_cast<size_t>(length));
        return;
    }
    ZelIndex units = ZelStringGetLength(string);
    std::string escaped = "\"";
    for (ZelIndex i = 0; i < units; ++i) {
        unsigned unit = ZelStringGetCharacterAtIndex(string, i);
        // A high surrogate with a low one after it is a single code point and goes out as UTF-8:
        // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test of i + 1 keeps a
        // high surrogate in last place from reading beyond the string.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            unsigned low = ZelStringGetCharacterAtIndex(string, i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                ZelAppendUTF8(escaped, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate that gets this far has no partner. Its escape is one that ReadString turns
        // back into the same unit.
        if (unit >= 0xD800 && unit < 0xE000) {
            AppendEscapedUnit(escaped, unit);
            continue;
        }
        std::string one;
        ZelAppendUTF8(one, unit);
        // Reuse the byte escaper for quotes and control characters.
        std::string quoted;
        AppendJSONStringBytes(quoted, one.data(), one.size());
        // The escaper puts quotes around its output, so the first and last characters are dropped:
        // a newline comes back as four characters, of which the middle two are kept.
        escaped.append(quoted, 1, quoted.size() - 2);
    }
    escaped += '"';
    out += escaped;
}

// Without a precision, std::to_chars gives the shortest text that parses back to the same value,
// whatever the locale: 0.1 stays 0.1. Such text is far shorter than 64 bytes.
std::string FormatDouble(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Needs its own overload, because the shortest text depends on the type: the float 0.1 prints as
// 0.1 here, but widened to double it would print as 0.10000000149011612.
std::string FormatFloat(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Non-finite values are strings; a NaN other than the default quiet one keeps its bits.
std::string FormatReal(const __ZelNumber* number, ZelNumberType type, bool* isString) {
    *isString = false;
    char buffer[64];
    // The value is fetched in its own width, so that a float gets a float's digits and its NaN
    // bits are seen as stored, not after a conversion.
    if (ZelNumberTypeGetByteSize(type) == 4) {
        float value = 0;
        ZelNumberGetValue(number, type, &value);
        if (std::isfinite(value)) return FormatFloat(value);
        *isString = true;
        if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
        uint32_t bits;
        memcpy(&bits, &value, 4);
        if (bits == kQuietNaNBits32) return "NaN";
        // The bits are padded to the type's full width: a quiet float NaN with the lowest payload
        // bit set gives NaN:0x7fc00001. ReadTypedNumber parses what follows the prefix as
        // hexadecimal.
        snprintf(buffer, sizeof buffer, "NaN:0x%08" PRIx32, bits);
        return buffer;
    }
    double value = 0;
    ZelNumberGetValue(number, type, &value);
    if (std::isfinite(value)) return FormatDouble(value);
    *isString = true;
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    uint64_t bits;
    memcpy(&bits, &value, 8);
    if (bits == kQuietNaNBits64) return "NaN";
    snprintf(buffer, sizeof buffer, "NaN:0x%016" PRIx64, bits);
    return buffer;
}

// The number's value as text: FormatReal's for the float types, the integer in decimal for the
// others.
std::string NumberText(const __ZelNumber* number, ZelNumberType type, bool* isString) {
    if (IsFloatType(type)) return FormatReal(number, type, isString);
    *isString = false;
    // Types other than the floats are widened to 64 bits, so one conversion serves every size. The
    // text alone does not tell the type; the caller has to record it.
    int64_t integer = 0;
    ZelNumberGetValue(number, kZelNumberSInt64Type, &integer);
    return std::to_string(integer);
}

// The code points of a character set as ranges, read from its bitmap representation.
std::vector<std::pair<uint32_t, uint32_t>> CharacterSetRanges(const __ZelCharacterSet* set) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    Ref<__ZelData> bitmap =
        Ref<__ZelData>::Adopt(ZelCharacterSetCreateBitmapRepresentation(kZelAllocatorDefault, set));
    if (!bitmap) return ranges;
    const uint8_t* bytes = ZelDataGetBytePtr(bitmap.get());
    size_t length = static_cast<size_t>(ZelDataGetLength(bitmap.get()));
    // Within a plane, bit c & 7 of byte c >> 3 stands for code point c: U+0041 is bit 1 of byte 8.
    // A set bit right after the last range extends it, so A, B and C become the one range 65 to
    // 67, and a run may go on from one plane into the next.
    auto addPlane = [&](uint32_t plane, const uint8_t* planeBits) {
        for (uint32_t c = 0; c < 0x10000; ++c) {
            if (!(planeBits[c >> 3] & (1u << (c & 7)))) continue;
            uint32_t codePoint = (plane << 16) | c;
            if (!ranges.empty() && ranges.back().second + 1 == codePoint)
                ranges.back().second = codePoint;
            else
                ranges.emplace_back(codePoint, codePoint);
        }
    };
    // The bitmap starts with plane 0, which has no number byte; each further plane is one byte
    // holding its number and then its bits. The loop asks for a whole group of that size, so a
    // partial one at the end is not read.
    if (length < kZelCharacterSetBitmapPlaneSize) return ranges;
    addPlane(0, bytes);
    for (size_t at = kZelCharacterSetBitmapPlaneSize; at + 1 + kZelCharacterSetBitmapPlaneSize <= length;
         at += 1 + kZelCharacterSetBitmapPlaneSize)
        addPlane(bytes[at], bytes + at + 1);
    return ranges;
}

std::string AbsoluteURLText(const __ZelURL* url) {
    Ref<__ZelURL> absolute = Ref<__ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
    if (!absolute) return std::string();
    // The call with a null buffer only measures; the second one fills a string of exactly that
    // size. A URL without an absolute form or without bytes gives an empty text.
    ZelIndex length = ZelURLGetBytes(absolute.get(), nullptr, 0);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    ZelURLGetBytes(absolute.get(), reinterpret_cast<uint8_t*>(text.data()), length);
    return text;
}

// The UTF-8 pointer belongs to the string that the local reference holds, so the bytes are copied
// out before that reference ends.
std::string UUIDText(const __ZelUUID* uuid) {
    Ref<__ZelString> text = Ref<__ZelString>::Adopt(ZelUUIDCreateString(kZelAllocatorDefault, uuid));
    ZelIndex length = 0;
    const char* utf8 = text ? ZelStringGetUTF8Ptr(text.get(), &length) : nullptr;
    return utf8 ? std::string(utf8, static_cast<size_t>(length)) : std::string();
}

// Falls back to a question mark when there is no description or it has no UTF-8 form, so the
// result is not empty in that case.
std::string DescriptionText(const void* value) {
    Ref<__ZelString> text = Ref<__ZelString>::Adopt(ZelCopyDescription(value));
    ZelIndex length = 0;
    const char* utf8 = text ? ZelStringGetUTF8Ptr(text.get(), &length) : nullptr;
    return utf8 ? std::string(utf8, static_cast<size_t>(length)) : std::string("?");
}

// Collects the pointers without taking references, so the vector is usable only while the array
// lives unchanged. The callback is a plain function pointer and can capture nothing, hence the
// vector travels through the context argument.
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

// The order is the one in which the set visits its members; nothing sorts them, so two equal sets
// may be written in different orders.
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

// Takes the entries in the dictionary's own visiting order. WriteDictionary works from one such
// list, so the key that it tests as the first is also the key that it writes first.
std::vector<std::pair<const void*, const void*>> DictionaryEntries(const __ZelDictionary* dictionary) {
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

// Appends the text of one graph to a single string. Each method continues where the last one
// stopped and adds no final line break. The level is the indent of the line on which a value
// begins, and it has an effect only in the pretty form.
class JSONWriter {
public:
    explicit JSONWriter(bool pretty) : fPretty(pretty) {}

    // Picks the spelling by runtime type; containers come back here for their members at a deeper
    // level. Strings, booleans and arrays need no tag, as JSON has them itself. A null pointer is
    // written as null, which JSONReader refuses, so that text does not read back.
    void Write(const void* value, int level) {
        if (!value) {
            fOut += "null";
            return;
        }
        ZelTypeID type = ZelGetTypeID(value);
        if (type == ZelStringGetTypeID()) {
            AppendJSONString(fOut, static_cast<const __ZelString*>(value));
        } else if (type == ZelBooleanGetTypeID()) {
            fOut += ZelBooleanGetValue(static_cast<const __ZelBoolean*>(value)) ? "true" : "false";
        } else if (type == ZelNumberGetTypeID()) {
            WriteNumber(static_cast<const __ZelNumber*>(value), level);
        } else if (type == ZelDataGetTypeID()) {
            const auto* data = static_cast<const __ZelData*>(value);
            std::string hex;
            AppendHex(hex, ZelDataGetBytePtr(data), static_cast<size_t>(ZelDataGetLength(data)),
                      false, false);
            WriteTaggedString("$data", hex, level);
        } else if (type == ZelCharacterSetGetTypeID()) {
            WriteCharacterSet(static_cast<const __ZelCharacterSet*>(value), level);
        } else if (type == ZelArrayGetTypeID()) {
            WriteList(ArrayMembers(static_cast<const __ZelArray*>(value)), level);
        } else if (type == ZelSetGetTypeID()) {
            // The list lies inside the tag's object, so it is written one level deeper; its
            // closing bracket then lines up with the tag and not with the outer brace.
            OpenTag("$set", level);
            WriteList(SetMembers(static_cast<const __ZelSet*>(value)), level + 1);
            CloseTag(level);
        } else if (type == ZelDictionaryGetTypeID()) {
            WriteDictionary(static_cast<const __ZelDictionary*>(value), level);
        } else if (type == ZelURLGetTypeID()) {
            WriteTaggedString("$url", AbsoluteURLText(static_cast<const __ZelURL*>(value)), level);
        } else if (type == ZelUUIDGetTypeID()) {
            WriteTaggedString("$uuid", UUIDText(static_cast<const __ZelUUID*>(value)), level);
        } else {
            WriteTaggedString("$unknown", DescriptionText(value), level);
        }
    }

    // Moves the text out, so a writer is good for one result.
    std::string Take() { return std::move(fOut); }

private:
    // Does nothing in the compact form, which lets the callers ask for a line break without
    // testing the mode.
    void NewLine(int level) {
        if (!fPretty) return;
        fOut += '\n';
        fOut.append(static_cast<size_t>(level) * 2, ' ');
    }

    // Stops right after the colon. The caller has to write exactly one value and then call
    // CloseTag with the same level, or the braces and the indent no longer match.
    void OpenTag(const char* tag, int level) {
        fOut += '{';
        NewLine(level + 1);
        AppendJSONStringBytes(fOut, tag, strlen(tag));
        fOut += fPretty ? ": " : ":";
    }

    void CloseTag(int level) {
        NewLine(level);
        fOut += '}';
    }

    // In the compact form the bytes 0 and 255 come out as {"$data":"00ff"}.
    void WriteTaggedString(const char* tag, const std::string& text, int level) {
        OpenTag(tag, level);
        AppendJSONStringBytes(fOut, text.data(), text.size());
        CloseTag(level);
    }

    void WriteNumber(const __ZelNumber* number, int level) {
        ZelNumberType type = ZelNumberGetType(number);
        bool isString = false;
        std::string text = NumberText(number, type, &isString);
        // The two common types go bare: a JSON integer is an Int, a JSON number with a fraction
        // or an exponent is a Double.
        if (type == kZelNumberIntType) {
            fOut += text;
            return;
        }
        // An infinite or NaN Double goes on to the tagged form, since JSON has no number for it:
        // {"$Double":"NaN"}.
        if (type == kZelNumberDoubleType && !isString) {
            // Without a point or an exponent the reader would make an Int of it, so 100 becomes
            // 100.0, while 1e+22 already reads as a real.
            if (text.find_first_of(".eE") == std::string::npos) text += ".0";
            fOut += text;
            return;
        }
        const char* tag = NumberTypeTag(type);
        OpenTag(tag ? tag : "$unknown", level);
        if (isString)
            AppendJSONStringBytes(fOut, text.data(), text.size());
        else
            fOut += text;
        CloseTag(level);
    }

    // A single code point is a bare number and a run is a pair with both ends included: A to C and
    // Z give {"$charset":[[65,67],90]} in the compact form.
    void WriteCharacterSet(const __ZelCharacterSet* set, int level) {
        OpenTag("$charset", level);
        fOut += '[';
        bool first = true;
        for (const auto& [low, high] : CharacterSetRanges(set)) {
            if (!first) fOut += fPretty ? ", " : ",";
            first = false;
            if (low == high)
                fOut += std::to_string(low);
            else
                fOut += "[" + std::to_string(low) + (fPretty ? ", " : ",") + std::to_string(high) + "]";
        }
        fOut += ']';
        CloseTag(level);
    }

    void WriteList(const std::vector<const void*>& members, int level) {
        fOut += '[';
        for (size_t i = 0; i < members.size(); ++i) {
            if (i) fOut += ',';
            NewLine(level + 1);
            Write(members[i], level + 1);
        }
        // Only a list with members breaks the line before its bracket, so an empty one stays [] in
        // the pretty form too.
        if (!members.empty()) NewLine(level);
        fOut += ']';
    }

    void WriteDictionary(const __ZelDictionary* dictionary, int level) {
        auto entries = DictionaryEntries(dictionary);
        bool plain = true;
        for (const auto& entry : entries) {
            // A JSON object takes string keys only, so a single key of another kind sends the
            // whole dictionary to the $dict form.
            if (ZelGetTypeID(entry.first) != ZelStringGetTypeID()) plain = false;
        }
        // A first key under a reserved name would read back as a tagged value.
        if (plain && !entries.empty()) {
            ZelIndex length = 0;
            const char* utf8 =
                ZelStringGetUTF8Ptr(static_cast<const __ZelString*>(entries[0].first), &length);
            // Testing the first key is enough, because ReadObject looks for a tag only there: $set
            // as the first key forces the $dict form, as a later key it does not. A key without a
            // UTF-8 form cannot be compared and takes the $dict form too.
            if (!utf8 || IsReservedTag(std::string_view(utf8, static_cast<size_t>(length))))
                plain = false;
        }
        if (!plain) {
            // Each entry becomes a list of its key and value, so a key can be of any kind: 1
            // mapped to "a" gives {"$dict":[[1,"a"]]}. Entries are indented by two levels, one for
            // the tag and one for the list.
            OpenTag("$dict", level);
            fOut += '[';
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i) fOut += ',';
                NewLine(level + 2);
                fOut += '[';
                Write(entries[i].first, level + 2);
                fOut += fPretty ? ", " : ",";
                Write(entries[i].second, level + 2);
                fOut += ']';
            }
            if (!entries.empty()) NewLine(level + 1);
            fOut += ']';
            CloseTag(level);
            return;
        }
        fOut += '{';
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i) fOut += ',';
            NewLine(level + 1);
            AppendJSONString(fOut, static_cast<const __ZelString*>(entries[i].first));
            fOut += fPretty ? ": " : ":";
            Write(entries[i].second, level + 1);
        }
        if (!entries.empty()) NewLine(level);
        fOut += '}';
    }

    bool fPretty;
    std::string fOut;
};

// ---------------------------------------------------------------------------------------------
// Reading.

// JSON nests two levels for one tagged container ({"$set": [...]}), so the text may nest twice as
// deep as the stream; the flattener refuses anything deeper than the stream's limit.
constexpr int kMaxJSONDepth = 2 * kZelStreamMaxDepth + 4;

// Views the text without copying it, so the text has to outlive the reader. The cursor fAt is
// shared by all methods and does not pass the end. A returned pointer is owned by the caller; null
// means failure, upon which the callers unwind at once and the references in their vectors release
// what was already built.
class JSONReader {
public:
    explicit JSONReader(std::string_view text) : fText(text) {}

    // Accepts one value with nothing but white space around it. The caller's error string is
    // written only when the result is null; after a success it is as it was.
    const void* ReadDocument(std::string* error) {
        SkipSpace();
        const void* value = ReadValue(0);
        if (value) {
            SkipSpace();
            if (fAt != fText.size()) {
                // The value is complete but will not be returned, so it is released here. The text
                // 1 2 ends this way, with the error at column 3.
                ZelRelease(value);
                value = nullptr;
                Fail("unexpected text after the value");
            }
        }
        if (!value && error) *error = fError;
        return value;
    }

private:
    // Every failure comes through here; the first message wins.
    const void* Fail(const std::string& message) {
        // Outer methods may fail again while the parse unwinds; their broader message is dropped
        // in favour of the one nearest the cause.
        if (fError.empty()) {
            size_t line = 1, column = 1;
            for (size_t i = 0; i < fAt && i < fText.size(); ++i) {
                if (fText[i] == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            fError = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                     message;
        }
        return nullptr;
    }

    void SkipSpace() {
        while (fAt < fText.size() && (fText[fAt] == ' ' || fText[fAt] == '\t' ||
                                       fText[fAt] == '\n' || fText[fAt] == '\r'))
            ++fAt;
    }

    // White space stays skipped even when the character is not there, so a caller can test for one
    // character and then for another at the same place.
    bool Consume(char c) {
        SkipSpace();
        if (fAt < fText.size() && fText[fAt] == c) {
            ++fAt;
            return true;
        }
        return false;
    }

    // Skips no white space, so the caller must already stand on the word. Near the end of the text
    // substr returns what is left, and a cut word such as tru just does not match.
    bool ConsumeWord(std::string_view word) {
        if (fText.substr(fAt, word.size()) == word) {
            fAt += word.size();
            return true;
        }
        return false;
    }

    const void* ReadValue(int depth) {
        // Bounds the recursion and so the stack: the limit is 2 * 512 + 4 = 1028, so a value at
        // depth 1028 is read and one at 1029 is refused.
        if (depth > kMaxJSONDepth) return Fail("nested too deeply");
        SkipSpace();
        if (fAt >= fText.size()) return Fail("unexpected end of text, a value was expected");
        char c = fText[fAt];
        if (c == '"') {
            std::string utf8;
            bool loneSurrogate = false;
            if (!ReadString(&utf8, &loneSurrogate)) return nullptr;
            return CreateString(utf8, loneSurrogate);
        }
        if (c == '{') return ReadObject(depth);
        if (c == '[') {
            std::vector<Ref<void>> members;
            if (!ReadList(depth, &members)) return nullptr;
            return CreateFromList(members, false);
        }
        if (ConsumeWord("true")) return kZelBooleanTrue;
        if (ConsumeWord("false")) return kZelBooleanFalse;
        // Has a message of its own, since a null result means failure throughout the reader and so
        // cannot stand for a value.
        if (ConsumeWord("null")) return Fail("null has no value in a stream");
        if (c == '-' || (c >= '0' && c <= '9')) return ReadPlainNumber();
        return Fail(std::string("unexpected character '") + c + "'");
    }

    // Parses a JSON string into UTF-8; an escaped unpaired surrogate is kept in its three-byte
    // form and flagged, since only the UTF-16 constructor can make such a string.
    bool ReadString(std::string* out, bool* loneSurrogate) {
        // The caller has to have seen the quote, as it is skipped without a test. The bytes that
        // follow are taken over unchecked; whether they are UTF-8 is settled in CreateString.
        ++fAt;  // the opening quote
        while (true) {
            if (fAt >= fText.size()) {
                Fail("unterminated string");
                return false;
            }
            unsigned char c = static_cast<unsigned char>(fText[fAt++]);
            if (c == '"') return true;
            if (c < 0x20) {
                // Steps back so that the message points at the control character and not behind
                // it.
                --fAt;
                Fail("control character in a string");
                return false;
            }
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (fAt >= fText.size()) {
                Fail("unterminated string");
                return false;
            }
            char e = fText[fAt++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned unit;
                    if (!ReadHex4(&unit)) return false;
                    if (unit >= 0xD800 && unit < 0xDC00 && fText.substr(fAt, 2) == "\\u") {
                        size_t save = fAt;
                        fAt += 2;
                        unsigned low;
                        if (!ReadHex4(&low)) return false;
                        if (low >= 0xDC00 && low < 0xE000) {
                            ZelAppendUTF8(*out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                            break;
                        }
                        fAt = save;
                    }
                    if (unit >= 0xD800 && unit < 0xE000) *loneSurrogate = true;
                    ZelAppendUTF8(*out, unit);
                    break;
                }
                default:
                    // Puts the reported position on the character after the backslash.
                    --fAt;
                    Fail(std::string("unknown escape \\") + e);
                    return false;
            }
        }
    }

    bool ReadHex4(unsigned* unit) {
        // The cursor is at most the size, so the unsigned subtraction cannot wrap. It moves on
        // only after four good digits, which keeps the reported position at the first of them.
        if (fText.size() - fAt < 4) {
            Fail("\\u needs four hex digits");
            return false;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char h = fText[fAt + i];
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= unsigned(h - 'A' + 10);
            else {
                Fail("\\u needs four hex digits");
                return false;
            }
        }
        fAt += 4;
        *unit = value;
        return true;
    }

    const void* CreateString(const std::string& utf8, bool loneSurrogate) {
        // Without the flag the library decodes the bytes, and a null from it is reported as bad
        // UTF-8. With the flag the bytes hold surrogates in three-byte form, which is not valid
        // UTF-8, so the units are worked out here.
        if (!loneSurrogate) {
            const void* string = ZelStringCreateWithBytes(
                kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(utf8.data()),
                static_cast<ZelIndex>(utf8.size()), kZelStringEncodingUTF8, true);
            return string ? string : Fail("string is not valid UTF-8");
        }
        // Decode our own UTF-8 (with surrogates spelled in three bytes) to UTF-16 units.
        std::vector<uint16_t> units;
        for (size_t i = 0; i < utf8.size();) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            uint32_t codePoint;
            size_t extra;
            // The top bits of the first byte tell how many bytes follow, and its other bits begin
            // the code point. A continuation byte in first place fits none of the patterns and
            // fails.
            if (c < 0x80) {
                codePoint = c;
                extra = 0;
            } else if ((c & 0xE0) == 0xC0) {
                codePoint = c & 0x1F;
                extra = 1;
            } else if ((c & 0xF0) == 0xE0) {
                codePoint = c & 0x0F;
                extra = 2;
            } else if ((c & 0xF8) == 0xF0) {
                codePoint = c & 0x07;
                extra = 3;
            } else {
                return Fail("string is not valid UTF-8");
            }
            // The sequence needs extra more bytes after the one at i. One cut off by the end of
            // the string fails here, before the loop could index past it.
            if (utf8.size() - i <= extra) return Fail("string is not valid UTF-8");
            for (size_t k = 1; k <= extra; ++k) {
                unsigned char next = static_cast<unsigned char>(utf8[i + k]);
                if ((next & 0xC0) != 0x80) return Fail("string is not valid UTF-8");
                codePoint = (codePoint << 6) | (next & 0x3F);
            }
            i += extra + 1;
            if (codePoint >= 0x10000) {
                if (codePoint > 0x10FFFF) return Fail("string is not valid UTF-8");
                // Splits a code point above 0xFFFF into a pair: 0x1F600 - 0x10000 = 0xF600, whose
                // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
                codePoint -= 0x10000;
                units.push_back(static_cast<uint16_t>(0xD800 + (codePoint >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + (codePoint & 0x3FF)));
            } else {
                // A lone surrogate arrives here too and becomes the very unit that its escape
                // named.
                units.push_back(static_cast<uint16_t>(codePoint));
            }
        }
        const void* string = ZelStringCreateWithCharacters(kZelAllocatorDefault, units.data(),
                                                           static_cast<ZelIndex>(units.size()));
        return string ? string : Fail("string could not be made");
    }

    // Starts on the opening bracket and ends after the closing one. A comma has to be followed by
    // a value, so [1,] fails in ReadValue at the bracket.
    bool ReadList(int depth, std::vector<Ref<void>>* members) {
        ++fAt;  // [
        if (Consume(']')) return true;
        while (true) {
            const void* member = ReadValue(depth + 1);
            if (!member) return false;
            // Takes over the reference from ReadValue at once, so that a later failure releases
            // this member together with the vector.
            members->push_back(Ref<void>::Adopt(member));
            if (Consume(']')) return true;
            if (!Consume(',')) {
                Fail("',' or ']' expected");
                return false;
            }
        }
    }

    // The pointers are borrowed from members, which drops its references when the caller returns.
    // The new container therefore depends on the callbacks passed here to hold its members from
    // then on.
    const void* CreateFromList(const std::vector<Ref<void>>& members, bool makeSet) {
        std::vector<const void*> values;
        values.reserve(members.size());
        for (const auto& member : members) values.push_back(member.get());
        if (makeSet)
            return ZelSetCreate(kZelAllocatorDefault, values.data(),
                                static_cast<ZelIndex>(values.size()), &kZelTypeSetCallBacks);
        return ZelArrayCreate(kZelAllocatorDefault, values.data(),
                              static_cast<ZelIndex>(values.size()), &kZelTypeArrayCallBacks);
    }

    // Splits the entries into two parallel arrays, where the key and the value of one entry have
    // the same index, in the order of the text.
    const void* CreateDictionary(const std::vector<std::pair<Ref<void>, Ref<void>>>& entries) {
        std::vector<const void*> keys, values;
        for (const auto& entry : entries) {
            keys.push_back(entry.first.get());
            values.push_back(entry.second.get());
        }
        return ZelDictionaryCreate(kZelAllocatorDefault, keys.data(), values.data(),
                                   static_cast<ZelIndex>(keys.size()),
                                   &kZelTypeDictionaryKeyCallBacks,
                                   &kZelTypeDictionaryValueCallBacks);
    }

    const void* ReadObject(int depth) {
        ++fAt;  // {
        std::vector<std::pair<Ref<void>, Ref<void>>> entries;
        if (Consume('}')) return CreateDictionary(entries);
        // A first member under a reserved name makes a tagged value, which has that one member
        // alone; the writer spells a dictionary whose first key is reserved with "$dict".
        SkipSpace();
        if (fAt < fText.size() && fText[fAt] == '"') {
            size_t nameStart = fAt;
            std::string name;
            bool loneSurrogate = false;
            if (!ReadString(&name, &loneSurrogate)) return nullptr;
            if (IsReservedTag(name)) {
                if (!Consume(':')) return Fail("':' expected");
                const void* value = ReadTagged(name, depth);
                if (!value) return nullptr;
                if (!Consume('}')) {
                    // The tagged value is a bare owned pointer at this point, so it has to be
                    // released by hand before failing.
                    ZelRelease(value);
                    return Fail("a tagged value (" + name + ") has no other member");
                }
                return value;
            }
            // The first name was no tag. The cursor goes back to its quote, and the loop reads it
            // again in the same way as the later keys.
            fAt = nameStart;
        }
        while (true) {
            SkipSpace();
            // An object with a comma before its closing brace, such as {"a":1,}, ends here,
            // because the brace is no quote.
            if (fAt >= fText.size() || fText[fAt] != '"') return Fail("a string key was expected");
            std::string name;
            bool loneSurrogate = false;
            if (!ReadString(&name, &loneSurrogate)) return nullptr;
            const void* key = CreateString(name, loneSurrogate);
            if (!key) return nullptr;
            // Held in a reference before anything else is read, so that the returns below release
            // the key.
            Ref<void> keyRef = Ref<void>::Adopt(key);
            if (!Consume(':')) return Fail("':' expected");
            const void* value = ReadValue(depth + 1);
            if (!value) return nullptr;
            entries.emplace_back(std::move(keyRef), Ref<void>::Adopt(value));
            if (Consume('}')) return CreateDictionary(entries);
            if (!Consume(',')) return Fail("',' or '}' expected");
        }
    }

    // Entered just after the colon and left just after the value; the closing brace is for
    // ReadObject to check. The name has passed IsReservedTag, which is why the last branch can
    // take whatever is left as $uuid without a test.
    const void* ReadTagged(const std::string& tag, int depth) {
        SkipSpace();
        ZelNumberType numberType;
        if (NumberTypeFromTag(tag, &numberType)) return ReadTypedNumber(numberType);
        if (tag == "$set" || tag == "$dict") {
            if (fAt >= fText.size() || fText[fAt] != '[') return Fail(tag + " needs a list");
            std::vector<Ref<void>> members;
            // The added level counts the object around the list, so a member is read at depth + 2.
            // These are the two levels for one container that kMaxJSONDepth allows for.
            if (!ReadList(depth + 1, &members)) return nullptr;
            if (tag == "$set") return CreateFromList(members, true);
            std::vector<std::pair<Ref<void>, Ref<void>>> entries;
            for (const auto& member : members) {
                const void* pair = member.get();
                // The entries were read as ordinary values and may be of any kind, so the type has
                // to be tested before the cast and the count.
                if (ZelGetTypeID(pair) != ZelArrayGetTypeID() ||
                    ZelArrayGetCount(static_cast<const __ZelArray*>(pair)) != 2)
                    return Fail("each $dict entry is a list of a key and a value");
                auto* array = static_cast<const __ZelArray*>(pair);
                // The pair array goes away with members when this method returns, so the entry
                // takes references of its own to the key and the value.
                entries.emplace_back(Ref<void>::Retain(ZelArrayGetValueAtIndex(array, 0)),
                                     Ref<void>::Retain(ZelArrayGetValueAtIndex(array, 1)));
            }
            return CreateDictionary(entries);
        }
        if (tag == "$charset") return ReadCharacterSet();
        // The rest take a string.
        if (fAt >= fText.size() || fText[fAt] != '"') return Fail(tag + " needs a string");
        std::string text;
        bool loneSurrogate = false;
        if (!ReadString(&text, &loneSurrogate)) return nullptr;
        if (tag == "$data") {
            // Testing the length first means that text[i + 1] exists for each step of the loop.
            // The digits 00ff give the bytes 0 and 255.
            if (text.size() % 2) return Fail("$data needs an even number of hex digits");
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i < text.size(); i += 2) {
                int high = HexValue(text[i]), low = HexValue(text[i + 1]);
                if (high < 0 || low < 0) return Fail("$data needs hex digits");
                bytes.push_back(static_cast<uint8_t>(high << 4 | low));
            }
            return ZelDataCreate(kZelAllocatorDefault, bytes.data(),
                                 static_cast<ZelIndex>(bytes.size()));
        }
        if (tag == "$url") {
            const void* url = ZelURLCreateWithBytes(
                kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8, nullptr);
            return url ? url : Fail("not a valid URL: " + text);
        }
        // $uuid
        Ref<__ZelString> string = Ref<__ZelString>::Adopt(ZelStringCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8, true));
        const void* uuid = string ? ZelUUIDCreateFromString(kZelAllocatorDefault, string.get()) : nullptr;
        return uuid ? uuid : Fail("not a UUID: " + text);
    }

    // Takes digits in either case; -1 marks anything else, so the result has to be tested before
    // it is shifted into a byte.
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The bytes of a JSON number at the cursor, and whether it has a fraction or exponent.
    bool ScanNumber(std::string_view* digits, bool* isReal) {
        // Holds the number to the JSON grammar, which is narrower than what std::from_chars takes:
        // 01, 1. and 1e are malformed. The result is a view into the text, minus sign included,
        // and no value has been computed yet.
        size_t start = fAt;
        if (fAt < fText.size() && fText[fAt] == '-') ++fAt;
        size_t intStart = fAt;
        while (fAt < fText.size() && fText[fAt] >= '0' && fText[fAt] <= '9') ++fAt;
        // Refuses a missing integer part and a leading zero. Only the digits before the point are
        // counted, so 0.5 has one and passes, while 01 has two and fails.
        if (fAt == intStart || (fText[intStart] == '0' && fAt - intStart > 1)) {
            Fail("malformed number");
            return false;
        }
        *isReal = false;
        if (fAt < fText.size() && fText[fAt] == '.') {
            *isReal = true;
            size_t fracStart = ++fAt;
            while (fAt < fText.size() && fText[fAt] >= '0' && fText[fAt] <= '9') ++fAt;
            if (fAt == fracStart) {
                Fail("malformed number");
                return false;
            }
        }
        if (fAt < fText.size() && (fText[fAt] == 'e' || fText[fAt] == 'E')) {
            *isReal = true;
            ++fAt;
            if (fAt < fText.size() && (fText[fAt] == '+' || fText[fAt] == '-')) ++fAt;
            size_t expStart = fAt;
            while (fAt < fText.size() && fText[fAt] >= '0' && fText[fAt] <= '9') ++fAt;
            if (fAt == expStart) {
                Fail("malformed number");
                return false;
            }
        }
        *digits = fText.substr(start, fAt - start);
        return true;
    }

    const void* ReadPlainNumber() {
        std::string_view digits;
        bool isReal;
        if (!ScanNumber(&digits, &isReal)) return nullptr;
        if (isReal) {
            double value;
            if (!ParseDouble(digits, &value)) return nullptr;
            return ZelNumberCreate(kZelAllocatorDefault, kZelNumberDoubleType, &value);
        }
        int64_t value;
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Fails for what does not fit 64 bits, such as 9223372036854775808, which is one more than
        // the largest value.
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
            return Fail("integer out of range");
        // A bare integer is an Int as long as it fits 32 bits. A larger one becomes an SInt64, so
        // 3000000000 is accepted, and the writer then spells it {"$SInt64":3000000000}.
        if (value >= INT32_MIN && value <= INT32_MAX) {
            int32_t narrow = static_cast<int32_t>(value);
            return ZelNumberCreate(kZelAllocatorDefault, kZelNumberIntType, &narrow);
        }
        return ZelNumberCreate(kZelAllocatorDefault, kZelNumberSInt64Type, &value);
    }

    bool ParseDouble(std::string_view digits, double* value) {
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
        // Covers both ends: 1e999 is too large and 1e-999 too small for a double, and neither is
        // quietly turned into infinity or zero.
        if (result.ec == std::errc::result_out_of_range) {
            Fail("number out of range");
            return false;
        }
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
            Fail("malformed number");
            return false;
        }
        return true;
    }

    const void* ReadTypedNumber(ZelNumberType type) {
        ZelIndex size = ZelNumberTypeGetByteSize(type);
        if (IsFloatType(type)) {
            double real;
            uint64_t bits64 = 0;
            uint32_t bits32 = 0;
            bool haveBits = false;
            // A quoted value is one of FormatReal's spellings for what JSON cannot write as a
            // number. An unquoted one follows the number grammar, and here 1 is as good as 1.0,
            // since the tag already gives the type.
            if (fAt < fText.size() && fText[fAt] == '"') {
                std::string text;
                bool lone = false;
                if (!ReadString(&text, &lone)) return nullptr;
                if (text == "NaN") {
                    real = std::numeric_limits<double>::quiet_NaN();
                } else if (text == "Infinity") {
                    real = std::numeric_limits<double>::infinity();
                } else if (text == "-Infinity") {
                    real = -std::numeric_limits<double>::infinity();
                } else if (text.rfind("NaN:0x", 0) == 0) {
                    // The prefix is 6 characters long. What follows has to be hexadecimal to its
                    // end, so an empty rest or a stray letter fails. All bits are read into 64,
                    // and a 4-byte type uses the lower 32.
                    const char* hex = text.c_str() + 6;
                    auto result = std::from_chars(hex, text.c_str() + text.size(), bits64, 16);
                    if (result.ec != std::errc() || result.ptr != text.c_str() + text.size())
                        return Fail("malformed NaN bits");
                    bits32 = static_cast<uint32_t>(bits64);
                    haveBits = true;
                    real = 0;
                } else {
                    return Fail("a number, \"NaN\", \"Infinity\" or \"-Infinity\" expected");
                }
            } else {
                std::string_view digits;
                bool isReal;
                if (!ScanNumber(&digits, &isReal)) return nullptr;
                if (!ParseDouble(digits, &real)) return nullptr;
            }
            if (size == 4) {
                float narrow = static_cast<float>(real);
                // The bits are copied over the number because an arithmetic conversion need not
                // keep the payload of a NaN. In this case real is just 0, which gives the cast
                // above a defined input.
                if (haveBits) memcpy(&narrow, &bits32, 4);
                return ZelNumberCreate(kZelAllocatorDefault, type, &narrow);
            }
            if (haveBits) memcpy(&real, &bits64, 8);
            return ZelNumberCreate(kZelAllocatorDefault, type, &real);
        }
        std::string_view digits;
        bool isReal;
        if (!ScanNumber(&digits, &isReal)) return nullptr;
        // For an integer type even 1.0 or 1e2 is refused, as the text and not the value decides.
        if (isReal) return Fail("an integer type needs an integer");
        int64_t value;
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        int bits = static_cast<int>(size) * 8;
        // One byte gives 8 bits and so the range from -(1 << 7) = -128 to 127. The 64-bit case
        // stands apart because 1 << 63 does not fit the signed type.
        int64_t minimum = bits == 64 ? INT64_MIN : -(int64_t{1} << (bits - 1));
        int64_t maximum = bits == 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
        if (result.ec != std::errc() || value < minimum || value > maximum)
            return Fail("integer out of range for its type");
        // The value is narrowed to an integer of the type's size before its bytes are copied.
        // Taking the first bytes of the 64-bit value instead would pick the wrong end on a
        // big-endian host. The range check above makes these casts exact.
        uint8_t buffer[8];
        switch (size) {
            case 1: { int8_t v = static_cast<int8_t>(value); memcpy(buffer, &v, 1); break; }
            case 2: { int16_t v = static_cast<int16_t>(value); memcpy(buffer, &v, 2); break; }
            case 4: { int32_t v = static_cast<int32_t>(value); memcpy(buffer, &v, 4); break; }
            default: memcpy(buffer, &value, 8); break;
        }
        return ZelNumberCreate(kZelAllocatorDefault, type, buffer);
    }

    // The upper limit, 0x10FFFF, keeps c >> 16 at 16 or less, and the 17 planes in
    // ReadCharacterSet depend on that.
    bool ReadCodePoint(uint32_t* codePoint) {
        std::string_view digits;
        bool isReal;
        if (!ScanNumber(&digits, &isReal)) return false;
        int64_t value;
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (isReal || result.ec != std::errc() || value < 0 || value > 0x10FFFF) {
            Fail("a code point from 0 to 1114111 expected");
            return false;
        }
        *codePoint = static_cast<uint32_t>(value);
        return true;
    }

    // Builds the bitmap representation directly from the ranges.
    const void* ReadCharacterSet() {
        if (fAt >= fText.size() || fText[fAt] != '[') return Fail("$charset needs a list");
        ++fAt;
        // One bitmap for each Unicode plane, left empty until a code point falls into it, so a set
        // of a few letters fills only one.
        std::vector<std::vector<uint8_t>> planes(17);
        auto add = [&](uint32_t low, uint32_t high) {
            // For c = 0x1F600 the plane is 1, the byte 0xF600 >> 3 = 0x1EC0 and the bit 0. Bits
            // are added with or, so ranges may overlap, repeat or come in any order with the same
            // result.
            for (uint32_t c = low; c <= high; ++c) {
                auto& plane = planes[c >> 16];
                if (plane.empty()) plane.assign(kZelCharacterSetBitmapPlaneSize, 0);
                plane[(c & 0xFFFF) >> 3] |= static_cast<uint8_t>(1u << (c & 7));
            }
        };
        if (!Consume(']')) {
            while (true) {
                SkipSpace();
                uint32_t low, high;
                if (fAt < fText.size() && fText[fAt] == '[') {
                    ++fAt;
                    SkipSpace();
                    if (!ReadCodePoint(&low)) return nullptr;
                    if (!Consume(',')) return Fail("',' expected in a range");
                    SkipSpace();
                    if (!ReadCodePoint(&high)) return nullptr;
                    if (!Consume(']')) return Fail("']' expected after a range");
                    // Equal ends are accepted and mean one code point; reversed ends are an error
                    // and not an empty range.
                    if (high < low) return Fail("a range ends before it starts");
                } else {
                    if (!ReadCodePoint(&low)) return nullptr;
                    high = low;
                }
                add(low, high);
                if (Consume(']')) break;
                if (!Consume(',')) return Fail("',' or ']' expected");
            }
        }
        // Builds the layout that CharacterSetRanges reads. Plane 0 comes first without a number
        // and has to be there even when it holds nothing; the others follow in rising order, each
        // after its number byte, and those without a code point are left out.
        std::vector<uint8_t> bitmap = planes[0];
        if (bitmap.empty()) bitmap.assign(kZelCharacterSetBitmapPlaneSize, 0);
        for (uint32_t plane = 1; plane <= 16; ++plane) {
            if (planes[plane].empty()) continue;
            bitmap.push_back(static_cast<uint8_t>(plane));
            bitmap.insert(bitmap.end(), planes[plane].begin(), planes[plane].end());
        }
        Ref<__ZelData> data = Ref<__ZelData>::Adopt(
            ZelDataCreate(kZelAllocatorDefault, bitmap.data(), static_cast<ZelIndex>(bitmap.size())));
        const void* set =
            data ? ZelCharacterSetCreateWithBitmapRepresentation(kZelAllocatorDefault, data.get())
                 : nullptr;
        return set ? set : Fail("character set could not be made");
    }

    std::string_view fText;
    size_t fAt = 0;
    std::string fError;
};

// ---------------------------------------------------------------------------------------------
// Readable rendering.

std::string Plural(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Renders a graph as lines for people. JSONReader does not read this form, so long byte blocks and
// character sets can be shortened here.
class ReadableWriter {
public:
    // Writes the value's line and then its members one level deeper. The label comes from the
    // parent, so an array inside an array starts with [0] array, 2 elements. Each path ends its
    // last line, and a sibling can follow directly.
    void Write(const void* value, int level, const std::string& label) {
        fOut.append(static_cast<size_t>(level) * 2, ' ');
        fOut += label;
        if (!value) {
            fOut += "(null)\n";
            return;
        }
        ZelTypeID type = ZelGetTypeID(value);
        if (type == ZelArrayGetTypeID()) {
            auto members = ArrayMembers(static_cast<const __ZelArray*>(value));
            fOut += "array, " + Plural(long(members.size()), "element", "elements") + "\n";
            for (size_t i = 0; i < members.size(); ++i)
                Write(members[i], level + 1, "[" + std::to_string(i) + "] ");
        } else if (type == ZelSetGetTypeID()) {
            auto members = SetMembers(static_cast<const __ZelSet*>(value));
            fOut += "set, " + Plural(long(members.size()), "member", "members") + "\n";
            for (const void* member : members) Write(member, level + 1, "- ");
        } else if (type == ZelDictionaryGetTypeID()) {
            auto entries = DictionaryEntries(static_cast<const __ZelDictionary*>(value));
            fOut += "dictionary, " + Plural(long(entries.size()), "entry", "entries") + "\n";
            for (const auto& [key, member] : entries) {
                // A string key shares a line with its value, quoted and escaped as in JSON. A key
                // of another kind may take several lines itself, so it is written as a value of
                // its own, with the entry's value one level below it.
                if (ZelGetTypeID(key) == ZelStringGetTypeID()) {
                    std::string name;
                    AppendJSONString(name, static_cast<const __ZelString*>(key));
                    Write(member, level + 1, name + ": ");
                } else {
                    Write(key, level + 1, "key: ");
                    Write(member, level + 2, "value: ");
                }
            }
        } else {
            fOut += Leaf(value, type) + "\n";
        }
    }

    std::string Take() { return std::move(fOut); }

private:
    static std::string Leaf(const void* value, ZelTypeID type) {
        if (type == ZelStringGetTypeID()) {
            std::string text;
            AppendJSONString(text, static_cast<const __ZelString*>(value));
            return text;
        }
        if (type == ZelBooleanGetTypeID())
            return ZelBooleanGetValue(static_cast<const __ZelBoolean*>(value)) ? "true" : "false";
        if (type == ZelNumberGetTypeID()) {
            const auto* number = static_cast<const __ZelNumber*>(value);
            ZelNumberType numberType = ZelNumberGetType(number);
            bool isString;
            std::string text = NumberText(number, numberType, &isString);
            const char* tag = NumberTypeTag(numberType);
            // Stepping over the tag's first character drops the dollar sign, so an Int of 5 reads
            // 5 (Int). A type without a tag shows a question mark.
            return text + " (" + (tag ? tag + 1 : "?") + ")";
        }
        if (type == ZelDataGetTypeID()) {
            const auto* data = static_cast<const __ZelData*>(value);
            size_t length = static_cast<size_t>(ZelDataGetLength(data));
            std::string text = "byte block, " + Plural(long(length), "byte", "bytes");
            if (length) {
                text += ": ";
                // At most the first 32 bytes are shown, with dots for the rest; the count before
                // them is still the full length.
                AppendHex(text, ZelDataGetBytePtr(data), length < 32 ? length : 32, true, true);
                if (length > 32) text += " ...";
            }
            return text;
        }
        if (type == ZelCharacterSetGetTypeID()) {
            auto ranges = CharacterSetRanges(static_cast<const __ZelCharacterSet*>(value));
            std::string text = "character set";
            // The longest entry, U+10FFFF-U+10FFFF, has 17 characters and fits with its
            // terminator.
            char buffer[32];
            for (size_t i = 0; i < ranges.size(); ++i) {
                // Sixteen ranges are listed, and dots take the place of the seventeenth and all
                // that follow.
                if (i == 16) {
                    text += ", ...";
                    break;
                }
                text += i ? ", " : " ";
                if (ranges[i].first == ranges[i].second)
                    snprintf(buffer, sizeof buffer, "U+%04X", ranges[i].first);
                else
                    snprintf(buffer, sizeof buffer, "U+%04X-U+%04X", ranges[i].first,
                             ranges[i].second);
                text += buffer;
            }
            if (ranges.empty()) text += " (empty)";
            return text;
        }
        if (type == ZelURLGetTypeID())
            return "URL <" + AbsoluteURLText(static_cast<const __ZelURL*>(value)) + ">";
        if (type == ZelUUIDGetTypeID())
            return "UUID " + UUIDText(static_cast<const __ZelUUID*>(value));
        return "object of another kind: " + DescriptionText(value);
    }

    std::string fOut;
};

}  // namespace

// The text has no line break at its end, even in the pretty form.
std::string ZelJSONCopyText(const void* value, bool pretty) {
    JSONWriter writer(pretty);
    writer.Write(value, 0);
    return writer.Take();
}

// The caller owns the result and releases it with ZelRelease. The error pointer may be null when
// only the outcome matters.
const void* ZelJSONCreateValue(std::string_view text, std::string* error) {
    JSONReader reader(text);
    return reader.ReadDocument(error);
}

// Unlike the JSON form, the listing ends with a line break, since each value ends its own line.
std::string ZelJSONCopyReadable(const void* value) {
    ReadableWriter writer;
    writer.Write(value, 0, "");
    return writer.Take();
}
