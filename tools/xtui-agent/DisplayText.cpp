/*
 * Turns strings, URLs and raw bytes from messages into text for people, JSON or markup. The two
 * readers produce UTF-8; SafeForDisplay makes control and direction characters visible, while
 * JSONQuoted and EscapedForMarkup each escape for one output format and leave other characters as
 * they are.
 */
#include "DisplayText.h"

#include <cstdio>
#include <vector>

#include <zel/ZelRef.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "json/ZelUTF8.h"

std::string TextOfString(const __ZelString* string) {
    if (!string) return {};
    ZelIndex length = 0;
    // Takes the string's own UTF-8 bytes when it offers them; otherwise the first call below
    // measures and the second converts.
    if (const char* bytes = ZelStringGetUTF8Ptr(string, &length)) return std::string(bytes, length);
    ZelRange all = ZelRangeMake(0, ZelStringGetLength(string));
    ZelIndex needed = 0;
    ZelStringGetBytes(string, all, kZelStringEncodingUTF8, '?', false, nullptr, 0, &needed);
    // The extra byte keeps the buffer from being empty when nothing is needed.
    std::vector<uint8_t> buffer(static_cast<size_t>(needed) + 1);
    ZelIndex used = 0;
    ZelStringGetBytes(string, all, kZelStringEncodingUTF8, '?', false, buffer.data(), needed, &used);
    return std::string(reinterpret_cast<const char*>(buffer.data()), used);
}

std::string TextOfURL(const __ZelURL* url) {
    if (!url) return {};
    auto absolute = zel::Ref<__ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
    // A relative URL is shown resolved against its base; if that gives nothing, its own string is
    // used.
    return TextOfString(ZelURLGetString(absolute ? absolute.get() : url));
}

namespace {

// Decodes one code point at text[i]; the text is well-formed UTF-8 when it comes from a string
// of the value model, but a lone byte that is not is passed through as U+FFFD.
char32_t DecodeAt(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // The lead byte's high bits give the number of bytes that follow; -1 marks a byte that cannot
    // start a character.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= text.size()) {
        // Moves on by one byte only, so that decoding resumes at the very next byte and the
        // caller's loop always advances.
        ++i;
        return 0xFFFD;
    }
    // Keeps the lead's payload bits. E2 80 AE has two bytes to follow, so the mask is 0x0F: 2,
    // then 0x80, then 0x202E.
    char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return point;
}

// Control characters could drive a terminal, and the direction marks could make text read in
// another order than it is stored.
bool IsHidden(char32_t point) {
    return point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F) ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
           point == 0x200E || point == 0x200F || point == 0x061C;
}

}  // namespace

std::string SafeForDisplay(std::string_view text, size_t maxCharacters) {
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        // Checked only while text remains, so a text of exactly maxCharacters gets no ellipsis:
        // "abc" with a limit of 2 gives "ab…". The limit counts code points read, and an escape
        // such as \x1B counts as one.
        if (count == maxCharacters) {
            out += "…";
            break;
        }
        char32_t point = DecodeAt(text, i);
        ++count;
        if (!IsHidden(point)) {
            ZelAppendUTF8(out, point);
            continue;
        }
        char escape[16];
        if (point < 0x100)
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(point));
        else
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(point));
        out += escape;
    }
    return out;
}

std::string JSONQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Tests the unsigned byte, as a plain char may be negative for bytes from 0x80 up;
                // those pass through and keep UTF-8 intact.
                if (byte < 0x20 || byte == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string EscapedForMarkup(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // zenity undoes backslash escapes in its --text, so a doubled one shows as one.
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}
