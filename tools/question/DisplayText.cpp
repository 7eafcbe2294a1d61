// SPDX-License-Identifier: MIT
#include "DisplayText.h"

#include <cstdio>
#include <vector>

#include <zel/ZelRef.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "ZelUTF8.h"

std::string TextOfString(const __ZelString* string) {
    if (!string) return {};
    ZelIndex length = 0;
    // The quick way, when the string can lend its UTF-8 bytes directly. The length is passed
    // along, so a NUL inside the text does not cut it short.
    if (const char* bytes = ZelStringGetUTF8Ptr(string, &length))
        return std::string(bytes, static_cast<size_t>(length));
    ZelRange all = ZelRangeMake(0, ZelStringGetLength(string));
    ZelIndex needed = 0;
    // Without a buffer this call only measures; the second one converts into a buffer of that
    // size.
    ZelStringGetBytes(string, all, kZelStringEncodingUTF8, '?', false, nullptr, 0, &needed);
    // One byte more than needed, so data() is a real pointer even when `needed` is 0.
    std::vector<uint8_t> buffer(static_cast<size_t>(needed) + 1);
    ZelIndex used = 0;
    ZelStringGetBytes(string, all, kZelStringEncodingUTF8, '?', false, buffer.data(), needed,
                      &used);
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(used));
}

std::string TextOfURL(const __ZelURL* url) {
    if (!url) return {};
    // A relative URL is shown resolved against its base. When no absolute form can be made, the
    // URL's own text is used.
    auto absolute = zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
    return TextOfString(ZelURLGetString(absolute ? absolute.get() : url));
}

namespace {

// Decodes one code point at text[i]; the text is well-formed UTF-8 when it comes from a string
// of the value model, but a byte that starts no well-formed sequence is passed through as U+FFFD.
char32_t DecodeAt(std::string_view text, size_t& i) {
    // Moves `i` on by at least one byte even for malformed input, which is what lets the loop in
    // SafeForDisplay end.
    uint32_t point;
    size_t length = ZelDecodeUTF8(text, i, &point);
    if (length == 0) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return point;
}

// Takes decoded code points, not bytes: the C1 control U+0085 is two bytes in UTF-8, and a byte
// from 0x80 to 0x9F can also be part of an ordinary letter.
bool IsHidden(char32_t point) {
    return point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F) ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
           point == 0x200E || point == 0x200F || point == 0x061C;
}

}  // namespace

// Newlines are controls too and come out as \x0A, so text of several lines has to be split before
// it gets here, as ReadableLines does.
std::string SafeForDisplay(std::string_view text, size_t maxCharacters) {
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        // Tested before the next character is read, so a text of exactly `maxCharacters` gets no
        // "…". An escape such as \x1B counts as the one character it stands for.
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
        else std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(point));
        out += escape;
    }
    return out;
}

// With `backslashes`, a\b becomes a\\b, which the label's own unescaping turns back into a\b. Call
// it once only, since a second pass would turn &amp; into &amp;amp;.
std::string EscapedForMarkup(std::string_view text, bool backslashes) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\\':
                if (backslashes) out += '\\';
                out += c;
                break;
            default: out += c;
        }
    }
    return out;
}
