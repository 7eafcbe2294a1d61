// SPDX-License-Identifier: MIT
// The JSON form read into a value graph.
#include <zel/Zel.h>
#include <zel/ZelRef.h>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ZelJSON.h"
#include "ZelStreamFormat.h"
#include "ZelUTF8.h"
#include "ZelValueText.h"

namespace {

using namespace zel::json;
using zel::Ref;

// JSON nests two levels for one tagged container ({"$set": [...]}), so the text may nest twice as
// deep as the stream; the flattener refuses anything deeper than the stream's limit.
constexpr int kMaxJSONDepth = 2 * kZelStreamMaxDepth + 4;

// A recursive-descent parser over one string view. The cursor fAt moves forward through the text
// as the Read methods build objects from the leaves up, so an inner value exists before the
// container that holds it. A Read method that makes a value returns a reference the caller must
// adopt or pass on, and null after a failure. Failure is carried by return values alone, so a null
// or false has to be returned up the call chain at once, with the message waiting in fError.
class JSONReader {
public:
    explicit JSONReader(std::string_view text) : fText(text) {}

    // Allows space around a single top-level value and nothing else. On success the caller owns
    // the returned reference and *error is left as it was; error may be null if the message is not
    // wanted.
    const void* ReadDocument(std::string* error) {
        SkipSpace();
        auto value = Ref<const void>::Adopt(ReadValue(0));
        if (value) {
            SkipSpace();
            if (fAt != fText.size()) {
                // Drops the finished value so that text such as "1 2" yields null rather than its
                // first number.
                value = {};
                Fail("unexpected text after the value");
            }
        }
        if (!value && error) *error = fError;
        return value.release();
    }

private:
    // Every failure comes through here; the first message wins.
    const void* Fail(const std::string& message) {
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

    // Skips space first and keeps that progress even when c is not there, so after a false return
    // the cursor rests on the next significant byte. A failed Consume can therefore be followed by
    // a test for another character.
    bool Consume(char c) {
        SkipSpace();
        if (fAt < fText.size() && fText[fAt] == c) {
            ++fAt;
            return true;
        }
        return false;
    }

    // Compares a prefix and does not look at what follows the word. In "trueX" the word matches
    // and the X is left for the caller, which then finds neither a separator nor the end of the
    // text.
    bool ConsumeWord(std::string_view word) {
        if (fText.substr(fAt, word.size()) == word) {
            fAt += word.size();
            return true;
        }
        return false;
    }

    // Picks the reader from the first byte after space. The branches for strings, objects and
    // lists leave fAt on the opening character, and the methods they call step over it themselves.
    const void* ReadValue(int depth) {
        // This check bounds the recursion of ReadValue, ReadList, ReadObject and ReadTagged, so
        // each of them has to hand on a larger depth when it descends. Without it, a long run of
        // '[' would use up the call stack.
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
            std::vector<Ref<const void>> members;
            if (!ReadList(depth, &members)) return nullptr;
            return CreateFromList(members, false);
        }
        if (ConsumeWord("true")) return kZelBooleanTrue;
        if (ConsumeWord("false")) return kZelBooleanFalse;
        // Matched separately to give null its own message; otherwise it would be reported as an
        // unexpected 'n'.
        if (ConsumeWord("null")) return Fail("null has no value in a stream");
        if (c == '-' || (c >= '0' && c <= '9')) return ReadPlainNumber();
        return Fail(std::string("unexpected character '") + c + "'");
    }

    // Parses a JSON string into UTF-8; an escaped unpaired surrogate is kept in its three-byte
    // form and flagged, since only the UTF-16 constructor can make such a string.
    bool ReadString(std::string* out, bool* loneSurrogate) {
        // The caller must have seen the quote at fAt, as it is skipped unchecked. Text is appended
        // to *out, so callers pass an empty string, and *loneSurrogate is set to true when needed
        // but not cleared here.
        ++fAt;  // the opening quote
        while (true) {
            if (fAt >= fText.size()) {
                Fail("unterminated string");
                return false;
            }
            unsigned char c = static_cast<unsigned char>(fText[fAt++]);
            if (c == '"') return true;
            if (c < 0x20) {
                // Steps back onto the offending byte so the reported position is that byte and not
                // the one after it.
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
                    --fAt;
                    Fail(std::string("unknown escape \\") + e);
                    return false;
            }
        }
    }

    bool ReadHex4(unsigned* unit) {
        if (fText.size() - fAt < 4) {
            Fail("\\u needs four hex digits");
            return false;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char h = fText[fAt + static_cast<size_t>(i)];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') value |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= unsigned(h - 'A' + 10);
            else {
                Fail("\\u needs four hex digits");
                return false;
            }
        }
        fAt += 4;
        *unit = value;
        return true;
    }

    // Strings without an escaped unpaired surrogate go straight to the UTF-8 constructor, whose
    // null result is reported as bad UTF-8. The others are decoded here, because standard UTF-8
    // has no form for a surrogate. An object key takes the same route as a string value.
    const void* CreateString(const std::string& utf8, bool loneSurrogate) {
        if (!loneSurrogate) {
            const void* string = ZelStringCreateWithBytes(
                kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(utf8.data()),
                static_cast<ZelIndex>(utf8.size()), kZelStringEncodingUTF8, true);
            return string ? string : Fail("string is not valid UTF-8");
        }
        // Decode our own UTF-8 (with surrogates spelled in three bytes) to UTF-16 units.
        std::vector<uint16_t> units;
        for (size_t i = 0; i < utf8.size();) {
            // The lead byte gives the first bits and the number of continuation bytes, which then
            // add six bits apiece. The bytes ED A0 80 start with 0xD, become 0x360 after A0 and
            // 0xD800 after 80, which is the unpaired surrogate ReadString put there.
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            uint32_t codePoint;
            size_t extra;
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
            // A sequence takes extra + 1 bytes, so this stops the loop below from reading past the
            // end when the text is cut short. With two bytes left and extra at 2, the test is 2 <=
            // 2 and fails the string.
            if (utf8.size() - i <= extra) return Fail("string is not valid UTF-8");
            for (size_t k = 1; k <= extra; ++k) {
                unsigned char next = static_cast<unsigned char>(utf8[i + k]);
                if ((next & 0xC0) != 0x80) return Fail("string is not valid UTF-8");
                codePoint = (codePoint << 6) | (next & 0x3F);
            }
            i += extra + 1;
            if (codePoint >= 0x10000) {
                if (codePoint > 0x10FFFF) return Fail("string is not valid UTF-8");
                // Splits a code point above 0xFFFF into a surrogate pair. 0x1F600 becomes 0xF600,
                // whose top bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
                codePoint -= 0x10000;
                units.push_back(static_cast<uint16_t>(0xD800 + (codePoint >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + (codePoint & 0x3FF)));
            } else {
                units.push_back(static_cast<uint16_t>(codePoint));
            }
        }
        const void* string = ZelStringCreateWithCharacters(kZelAllocatorDefault, units.data(),
                                                           static_cast<ZelIndex>(units.size()));
        return string ? string : Fail("string could not be made");
    }

    // Starts with fAt on the '['. Finished members are owned by the vector, so those read before a
    // failure are released when the caller's vector goes away.
    bool ReadList(int depth, std::vector<Ref<const void>>* members) {
        ++fAt;  // [
        if (Consume(']')) return true;
        while (true) {
            // After a comma a value is required, so "[1,]" fails here on the ']' instead of being
            // taken as a list of one.
            const void* member = ReadValue(depth + 1);
            if (!member) return false;
            members->push_back(Ref<const void>::Adopt(member));
            if (Consume(']')) return true;
            if (!Consume(',')) {
                Fail("',' or ']' expected");
                return false;
            }
        }
    }

    // The raw pointers in values are borrowed from members, which must stay alive until the create
    // call returns.
    const void* CreateFromList(const std::vector<Ref<const void>>& members, bool makeSet) {
        std::vector<const void*> values;
        values.reserve(members.size());
        for (const auto& member : members) values.push_back(member.get());
        if (makeSet)
            return ZelSetCreate(kZelAllocatorDefault, values.data(),
                                static_cast<ZelIndex>(values.size()), &kZelTypeSetCallBacks);
        return ZelArrayCreate(kZelAllocatorDefault, values.data(),
                              static_cast<ZelIndex>(values.size()), &kZelTypeArrayCallBacks);
    }

    // Entry i of keys belongs to entry i of values, in the order read. Duplicate keys are not
    // looked for here; they are passed on to ZelDictionaryCreate as they came.
    const void* CreateDictionary(
        const std::vector<std::pair<Ref<const void>, Ref<const void>>>& entries) {
        std::vector<const void*> keys, values;
        for (const auto& entry : entries) {
            keys.push_back(entry.first.get());
            values.push_back(entry.second.get());
        }
        return ZelDictionaryCreate(
            kZelAllocatorDefault, keys.data(), values.data(), static_cast<ZelIndex>(keys.size()),
            &kZelTypeDictionaryKeyCallBacks, &kZelTypeDictionaryValueCallBacks);
    }

    const void* ReadObject(int depth) {
        ++fAt;  // {
        std::vector<std::pair<Ref<const void>, Ref<const void>>> entries;
        if (Consume('}')) return CreateDictionary(entries);
        // A first member under a reserved name makes a tagged value, which has that one member
        // alone; the writer spells a dictionary whose first key is reserved with "$dict".
        SkipSpace();
        if (fAt < fText.size() && fText[fAt] == '"') {
            // The first name is read ahead to see whether it is a tag. If it is not, the cursor
            // goes back and the loop below reads the same name again as an ordinary key. A
            // reserved name in a later position is not tested, so it is an ordinary key there.
            size_t nameStart = fAt;
            std::string name;
            bool loneSurrogate = false;
            if (!ReadString(&name, &loneSurrogate)) return nullptr;
            if (IsReservedTag(name)) {
                if (!Consume(':')) return Fail("':' expected");
                auto value = Ref<const void>::Adopt(ReadTagged(name, depth));
                if (!value) return nullptr;
                // By this point the value is complete, so the Ref releases it if another member
                // follows, as in {"$set": [], "a": 1}.
                if (!Consume('}')) return Fail("a tagged value (" + name + ") has no other member");
                return value.release();
            }
            fAt = nameStart;
        }
        while (true) {
            SkipSpace();
            // This also catches a trailing comma: in {"a": 1,} the cursor is on '}' where a key
            // must begin.
            if (fAt >= fText.size() || fText[fAt] != '"') return Fail("a string key was expected");
            std::string name;
            bool loneSurrogate = false;
            if (!ReadString(&name, &loneSurrogate)) return nullptr;
            const void* key = CreateString(name, loneSurrogate);
            if (!key) return nullptr;
            // Adopted before the value is read, so the key is released if the colon is missing or
            // the value fails.
            Ref<const void> keyRef = Ref<const void>::Adopt(key);
            if (!Consume(':')) return Fail("':' expected");
            const void* value = ReadValue(depth + 1);
            if (!value) return nullptr;
            entries.emplace_back(std::move(keyRef), Ref<const void>::Adopt(value));
            if (Consume('}')) return CreateDictionary(entries);
            if (!Consume(',')) return Fail("',' or '}' expected");
        }
    }

    // Called with the cursor just after the colon. It reads the payload alone and leaves the
    // closing brace to ReadObject. The space must be skipped here, because the tests below look at
    // fText[fAt] directly and ScanNumber does not skip space.
    const void* ReadTagged(const std::string& tag, int depth) {
        SkipSpace();
        ZelNumberType numberType;
        if (NumberTypeFromTag(tag, &numberType)) return ReadTypedNumber(numberType);
        // The writer's stand-in for an object that no stream can hold; taken as a dictionary it
        // would read back as text that looks the same, so the output would say two things.
        if (tag == "$unknown") return Fail("$unknown stands for an object that no stream holds");
        if (tag == "$set" || tag == "$dict") {
            if (fAt >= fText.size() || fText[fAt] != '[') return Fail(tag + " needs a list");
            std::vector<Ref<const void>> members;
            // The list counts as one level and ReadList adds another for its members, so a tagged
            // container takes two levels of JSON depth, as kMaxJSONDepth allows for.
            if (!ReadList(depth + 1, &members)) return nullptr;
            if (tag == "$set") return CreateFromList(members, true);
            // A list of pairs can hold keys that are not strings, which a plain JSON object
            // cannot: {"$dict": [[1, "a"]]} has the number 1 as its key.
            std::vector<std::pair<Ref<const void>, Ref<const void>>> entries;
            for (const auto& member : members) {
                const void* pair = member.get();
                if (ZelGetTypeID(pair) != ZelArrayGetTypeID() ||
                    ZelArrayGetCount(static_cast<const __ZelArray*>(pair)) != 2)
                    return Fail("each $dict entry is a list of a key and a value");
                auto* array = static_cast<const __ZelArray*>(pair);
                // Retained rather than adopted, because the pair array still holds its own
                // references to both elements and the members vector releases that array on
                // return.
                entries.emplace_back(Ref<const void>::Retain(ZelArrayGetValueAtIndex(array, 0)),
                                     Ref<const void>::Retain(ZelArrayGetValueAtIndex(array, 1)));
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
            if (text.size() % 2) return Fail("$data needs an even number of hex digits");
            std::vector<uint8_t> bytes;
            // The even length was checked above, so text[i + 1] is inside the string. "4F" gives 4
            // << 4 | 15, the byte 79; an empty string gives empty data.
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
        Ref<const __ZelString> string = Ref<const __ZelString>::Adopt(ZelStringCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8, true));
        const void* uuid =
            string ? ZelUUIDCreateFromString(kZelAllocatorDefault, string.get()) : nullptr;
        return uuid ? uuid : Fail("not a UUID: " + text);
    }

    // All exponent bits set and a payload that is not zero, in a word of the float's size.
    static bool IsNaNBits(uint64_t bits, ZelIndex size) {
        // An exponent of all ones with a zero payload is an infinity, which is refused: 0x7FC00000
        // passes for a four-byte float and 0x7F800000 does not. The four-byte case also rejects
        // values that would lose high bits when cut to 32.
        if (size == 4)
            return bits <= 0xFFFFFFFFu && (bits & 0x7F800000u) == 0x7F800000u &&
                   (bits & 0x007FFFFFu);
        return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
               (bits & 0x000FFFFFFFFFFFFFull);
    }

    // Returns -1 for a character that is not a hex digit, so the result must be tested before it
    // is shifted.
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The bytes of a JSON number at the cursor, and whether it has a fraction or exponent.
    bool ScanNumber(std::string_view* digits, bool* isReal) {
        // Enforces JSON's number grammar before std::from_chars sees the bytes, since from_chars
        // alone would take "007" or, for a double, "inf". The callers rely on this for what they
        // do not check themselves.
        size_t start = fAt;
        if (fAt < fText.size() && fText[fAt] == '-') ++fAt;
        size_t intStart = fAt;
        while (fAt < fText.size() && fText[fAt] >= '0' && fText[fAt] <= '9') ++fAt;
        // Needs at least one digit and no leading zero: "0" and "-0" pass, while "-" and "01"
        // fail.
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

    // An untagged number gets its type from its spelling and size. "1.0" and "1e2" become doubles,
    // 7 becomes an Int, and 2147483648, one past INT32_MAX, becomes an SInt64. Other types need a
    // tag to survive a round trip.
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
        // An integer beyond 64 bits is an error; it is not turned into a double, which could lose
        // digits.
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
            return Fail("integer out of range");
        if (value >= INT32_MIN && value <= INT32_MAX) {
            int32_t narrow = static_cast<int32_t>(value);
            return ZelNumberCreate(kZelAllocatorDefault, kZelNumberIntType, &narrow);
        }
        return ZelNumberCreate(kZelAllocatorDefault, kZelNumberSInt64Type, &value);
    }

    // from_chars does not depend on the locale, so '.' is the decimal point everywhere. A number
    // such as 1e999 is an error and does not become an infinity, which has to be spelled as a
    // string under a float tag.
    bool ParseDouble(std::string_view digits, double* value) {
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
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
        // The byte size decides the accepted range and the width of the buffer handed to
        // ZelNumberCreate, which reads through an untyped pointer. The two have to agree with the
        // type.
        ZelIndex size = ZelNumberTypeGetByteSize(type);
        if (IsFloatType(type)) {
            double real;
            uint64_t bits64 = 0;
            uint32_t bits32 = 0;
            bool haveBits = false;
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
                    // Skips the six characters of "NaN:0x", as from_chars with base 16 does not
                    // accept a 0x prefix. Missing digits, or stray text after them, fail the check
                    // below.
                    const char* hex = text.c_str() + 6;
                    auto result = std::from_chars(hex, text.c_str() + text.size(), bits64, 16);
                    if (result.ec != std::errc() || result.ptr != text.c_str() + text.size())
                        return Fail("malformed NaN bits");
                    if (!IsNaNBits(bits64, size)) return Fail("the bits after NaN: are not a NaN");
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
                // isReal is ignored on this path, so a float type also accepts a number without a
                // fraction, such as 3.
                if (!ParseDouble(digits, &real)) return nullptr;
            }
            if (size == 4) {
                float narrow = static_cast<float>(real);
                // The exact bits are copied over the converted value, because passing a NaN
                // through a floating-point conversion may change its payload or its signalling
                // bit.
                if (haveBits) memcpy(&narrow, &bits32, 4);
                return ZelNumberCreate(kZelAllocatorDefault, type, &narrow);
            }
            if (haveBits) memcpy(&real, &bits64, 8);
            return ZelNumberCreate(kZelAllocatorDefault, type, &real);
        }
        std::string_view digits;
        bool isReal;
        if (!ScanNumber(&digits, &isReal)) return nullptr;
        if (isReal) return Fail("an integer type needs an integer");
        int64_t value;
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        int bits = static_cast<int>(size) * 8;
        // For one byte the range is -128 to 127, from 1 << 7. The 64-bit case is separate because
        // 1 << 63 does not fit in an int64_t.
        int64_t minimum = bits == 64 ? INT64_MIN : -(int64_t{1} << (bits - 1));
        int64_t maximum = bits == 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
        if (result.ec != std::errc() || value < minimum || value > maximum)
            return Fail("integer out of range for its type");
        uint8_t buffer[8];
        // The value is narrowed to an integer of the exact size before copying, so the right bytes
        // land at the start of the buffer on either byte order. The range check above means no
        // narrowing changes the value.
        switch (size) {
            case 1: {
                int8_t v = static_cast<int8_t>(value);
                memcpy(buffer, &v, 1);
                break;
            }
            case 2: {
                int16_t v = static_cast<int16_t>(value);
                memcpy(buffer, &v, 2);
                break;
            }
            case 4: {
                int32_t v = static_cast<int32_t>(value);
                memcpy(buffer, &v, 4);
                break;
            }
            default: memcpy(buffer, &value, 8); break;
        }
        return ZelNumberCreate(kZelAllocatorDefault, type, buffer);
    }

    // Does not skip space, so callers do that first. The upper limit also keeps the plane index in
    // ReadCharacterSet at 16 or below.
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
        // One bitmap for each of the 17 Unicode planes, left empty until a code point falls in it.
        // 0x1F600 goes to plane 1, byte 0xF600 >> 3 = 0x1EC0, bit 0. Repeated or overlapping
        // ranges just set the same bits again.
        std::vector<std::vector<uint8_t>> planes(17);
        auto add = [&](uint32_t low, uint32_t high) {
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
                // An item is either a single code point or a [low, high] pair with both ends
                // included, so [65, [97, 122]] means 'A' and 'a' to 'z'.
                if (fAt < fText.size() && fText[fAt] == '[') {
                    ++fAt;
                    SkipSpace();
                    if (!ReadCodePoint(&low)) return nullptr;
                    if (!Consume(',')) return Fail("',' expected in a range");
                    SkipSpace();
                    if (!ReadCodePoint(&high)) return nullptr;
                    if (!Consume(']')) return Fail("']' expected after a range");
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
        // Plane 0 comes first without an index and is present even when it has no members, since
        // the layout relies on its place. A later plane is added only if used, with a byte for its
        // number in front of its bits.
        std::vector<uint8_t> bitmap = planes[0];
        if (bitmap.empty()) bitmap.assign(kZelCharacterSetBitmapPlaneSize, 0);
        for (uint32_t plane = 1; plane <= 16; ++plane) {
            if (planes[plane].empty()) continue;
            bitmap.push_back(static_cast<uint8_t>(plane));
            bitmap.insert(bitmap.end(), planes[plane].begin(), planes[plane].end());
        }
        Ref<const __ZelData> data = Ref<const __ZelData>::Adopt(ZelDataCreate(
            kZelAllocatorDefault, bitmap.data(), static_cast<ZelIndex>(bitmap.size())));
        const void* set =
            data ? ZelCharacterSetCreateWithBitmapRepresentation(kZelAllocatorDefault, data.get())
                 : nullptr;
        return set ? set : Fail("character set could not be made");
    }

    // A view, not a copy, so the caller's text must outlive the reader.
    std::string_view fText;
    // Offset in bytes of the next unread character; it stays between 0 and the text's size.
    size_t fAt = 0;
    std::string fError;
};
}  // namespace

// Makes a new reader for each call, so no cursor or error message carries over from an earlier
// one. The caller owns a non-null result and must release it.
const void* ZelJSONCreateValue(std::string_view text, std::string* error) {
    JSONReader reader(text);
    return reader.ReadDocument(error);
}
