// SPDX-License-Identifier: MIT
// The readable rendering of a value graph: one line per value, indented by level.
#include <zel/Zel.h>
#include <cstdio>
#include <string>

#include "ZelJSON.h"
#include "ZelValueText.h"

namespace {

using namespace zel::json;

// Renders a value graph as indented text. Write indents, prints the label its caller passed, and
// then adds either a header with a count, followed by recursive calls for the members, or the text
// that Leaf returns. The label carries a member's place: an index in an array, a dash in a set,
// the key in a dictionary. Everything gathers in fOut, which ZelJSONCopyReadable takes after one
// top-level call. Plural serves the counts, and only 1 takes the singular, so an empty array reads
// "0 elements".
std::string Plural(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// An array of the Int 5 and a null prints "array, 2 elements", then "[0] 5 (Int)" and "[1]
// (null)", both indented by two spaces.
class ReadableWriter {
public:
    void Write(const void* value, int level, const std::string& label) {
        fOut.append(static_cast<size_t>(level) * 2, ' ');
        fOut += label;
        // Null has no type to ask for, so it is handled before ZelGetTypeID; the label is already
        // out and the line still ends.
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
                if (ZelGetTypeID(key) == ZelStringGetTypeID()) {
                    std::string name;
                    // Quoting and escaping the key keeps a newline inside it from splitting the
                    // line.
                    AppendJSONString(name, static_cast<const __ZelString*>(key));
                    Write(member, level + 1, name + ": ");
                } else {
                    // A key that is not a string may itself be a container with lines of its own,
                    // so it cannot serve as a label. The value goes one level below its key to
                    // show that they belong together.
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
            // Adding 1 skips the tag's leading $, so $Int shows as Int. A type without a tag shows
            // as "?".
            return text + " (" + (tag ? tag + 1 : "?") + ")";
        }
        if (type == ZelDataGetTypeID()) {
            const auto* data = static_cast<const __ZelData*>(value);
            size_t length = static_cast<size_t>(ZelDataGetLength(data));
            std::string text = "byte block, " + Plural(long(length), "byte", "bytes");
            if (length) {
                text += ": ";
                // The count above is the full length, but at most 32 bytes are shown: 40 bytes
                // print 32 pairs and then " ...".
                AppendHex(text, ZelDataGetBytePtr(data), length < 32 ? length : 32, true, true);
                if (length > 32) text += " ...";
            }
            return text;
        }
        if (type == ZelCharacterSetGetTypeID()) {
            auto ranges = CharacterSetRanges(static_cast<const __ZelCharacterSet*>(value));
            std::string text = "character set";
            // The longest text for valid code points, "U+10FFFF-U+10FFFF", takes 17 characters and
            // the terminator, so it fits.
            char buffer[32];
            for (size_t i = 0; i < ranges.size(); ++i) {
                // Tested before a range is added, so 16 ranges are printed and the dots appear
                // only when a 17th exists.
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

std::string ZelJSONCopyReadable(const void* value) {
    ReadableWriter writer;
    writer.Write(value, 0, "");
    return writer.Take();
}
