// SPDX-License-Identifier: MIT
// The JSON form written from a value graph.
#include <zel/Zel.h>
#include <cstring>
#include <string>
#include <vector>

#include "ZelJSON.h"
#include "ZelJSONText.h"
#include "ZelValueText.h"

namespace {

using namespace zel::json;

// Walks a value graph and writes it as JSON, either compact or indented. Write picks the form by
// type ID and appends to fOut: values that JSON can express stay bare, while others become an
// object with a single member whose name starts with $ and tells the type. Write, WriteList and
// WriteDictionary call one another for nested values and pass the level down, from which NewLine
// works out the indent. Both entry points make a fresh writer, call Write once at level 0 and move
// the text out with Take.
class JSONWriter {
public:
    JSONWriter(bool pretty, bool strictUnicode) : fPretty(pretty), fStrictUnicode(strictUnicode) {}

    void Write(const void* value, int level) {
        if (!value) {
            fOut += "null";
            return;
        }
        ZelTypeID type = ZelGetTypeID(value);
        if (type == ZelStringGetTypeID()) {
            AppendJSONString(fOut, static_cast<const __ZelString*>(value), fStrictUnicode);
        } else if (type == ZelBooleanGetTypeID()) {
            fOut += ZelBooleanGetValue(static_cast<const __ZelBoolean*>(value)) ? "true" : "false";
        } else if (type == ZelNumberGetTypeID()) {
            WriteNumber(static_cast<const __ZelNumber*>(value), level);
        } else if (type == ZelDataGetTypeID()) {
            const auto* data = static_cast<const __ZelData*>(value);
            std::string hex;
            // Hex is lower case without spaces, so the bytes 0A FF become {"$data":"0aff"}.
            AppendHex(hex, ZelDataGetBytePtr(data), static_cast<size_t>(ZelDataGetLength(data)),
                      false, false);
            WriteTaggedString("$data", hex, level);
        } else if (type == ZelCharacterSetGetTypeID()) {
            WriteCharacterSet(static_cast<const __ZelCharacterSet*>(value), level);
        } else if (type == ZelArrayGetTypeID()) {
            WriteList(ArrayMembers(static_cast<const __ZelArray*>(value)), level);
        } else if (type == ZelSetGetTypeID()) {
            OpenTag("$set", level);
            // The list sits inside the tag's object, hence one level deeper: its closing bracket
            // then lines up with the tag name.
            WriteList(SetMembers(static_cast<const __ZelSet*>(value)), level + 1);
            CloseTag(level);
        } else if (type == ZelDictionaryGetTypeID()) {
            WriteDictionary(static_cast<const __ZelDictionary*>(value), level);
        } else if (type == ZelURLGetTypeID()) {
            WriteTaggedString("$url", AbsoluteURLText(static_cast<const __ZelURL*>(value)), level);
        } else if (type == ZelUUIDGetTypeID()) {
            WriteTaggedString("$uuid", UUIDText(static_cast<const __ZelUUID*>(value)), level);
        } else {
            // Only the description is kept here, so the value itself cannot be rebuilt from the
            // text.
            WriteTaggedString("$unknown", DescriptionText(value), level);
        }
    }

    std::string Take() { return std::move(fOut); }

private:
    void NewLine(int level) {
        if (!fPretty) return;
        fOut += '\n';
        fOut.append(static_cast<size_t>(level) * 2, ' ');
    }

    // Leaves the object open with the value to follow on the tag's own line. The caller appends
    // exactly one value and then calls CloseTag with the same level, or the braces stop lining up.
    void OpenTag(const char* tag, int level) {
        fOut += '{';
        NewLine(level + 1);
        ZelJSONAppendQuoted(fOut, tag);
        fOut += fPretty ? ": " : ":";
    }

    void CloseTag(int level) {
        NewLine(level);
        fOut += '}';
    }

    void WriteTaggedString(const char* tag, const std::string& text, int level) {
        OpenTag(tag, level);
        ZelJSONAppendQuoted(fOut, text);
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
        // Infinities and NaNs have no JSON number form, so they fall through to the tag: infinity
        // becomes {"$Double":"Infinity"}. A bare string would read as ordinary text.
        if (type == kZelNumberDoubleType && !isString) {
            fOut += text;
            return;
        }
        const char* tag = NumberTypeTag(type);
        OpenTag(tag ? tag : "$unknown", level);
        if (isString) ZelJSONAppendQuoted(fOut, text);
        else fOut += text;
        CloseTag(level);
    }

    void WriteCharacterSet(const __ZelCharacterSet* set, int level) {
        OpenTag("$charset", level);
        fOut += '[';
        bool first = true;
        // A single code point is written as a number and a longer range as a pair, so the digits 0
        // to 9 plus the underscore give {"$charset":[[48,57],95]} in compact form.
        for (const auto& [low, high] : CharacterSetRanges(set)) {
            if (!first) fOut += fPretty ? ", " : ",";
            first = false;
            if (low == high) fOut += std::to_string(low);
            else
                fOut +=
                    "[" + std::to_string(low) + (fPretty ? ", " : ",") + std::to_string(high) + "]";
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
        // An empty list gets no line break and stays [] in the indented form too.
        if (!members.empty()) NewLine(level);
        fOut += ']';
    }

    void WriteDictionary(const __ZelDictionary* dictionary, int level) {
        auto entries = DictionaryEntries(dictionary);
        // JSON names are strings, so one key of another type moves the whole dictionary to the
        // $dict form.
        bool plain = true;
        for (const auto& entry : entries) {
            if (ZelGetTypeID(entry.first) != ZelStringGetTypeID()) plain = false;
        }
        // A first key under a reserved name would read back as a tagged value.
        if (plain && !entries.empty()) {
            ZelIndex length = 0;
            const char* utf8 =
                ZelStringGetUTF8Ptr(static_cast<const __ZelString*>(entries[0].first), &length);
            // Only the first key is checked because OpenTag puts a tag first; a reserved name
            // further back stays plain. A key that gives no UTF-8 pointer cannot be compared, so
            // it takes the $dict form as well.
            if (!utf8 || IsReservedTag(std::string_view(utf8, static_cast<size_t>(length))))
                plain = false;
        }
        if (!plain) {
            OpenTag("$dict", level);
            fOut += '[';
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i) fOut += ',';
                // Pairs stand two levels in, one for the tag's object and one for its array. A
                // dictionary from 1 to "a" gives {"$dict":[[1,"a"]]} in compact form.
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
            // Names follow the same surrogate rule as string values, so fStrictUnicode covers the
            // entire output.
            AppendJSONString(fOut, static_cast<const __ZelString*>(entries[i].first),
                             fStrictUnicode);
            fOut += fPretty ? ": " : ":";
            Write(entries[i].second, level + 1);
        }
        if (!entries.empty()) NewLine(level);
        fOut += '}';
    }

    bool fPretty;
    bool fStrictUnicode;
    std::string fOut;
};
}  // namespace

std::string ZelJSONCopyText(const void* value, bool pretty) {
    JSONWriter writer(pretty, false);
    writer.Write(value, 0);
    return writer.Take();
}

std::string ZelJSONCopyStrictText(const void* value) {
    JSONWriter writer(false, true);
    writer.Write(value, 0);
    return writer.Take();
}
