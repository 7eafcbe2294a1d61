// SPDX-License-Identifier: MIT
#include "ZelJSONText.h"

#include "ZelUTF8.h"

void ZelJSONAppendEscapedUnit(std::string& out, uint32_t unit) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

void ZelJSONAppendEscaped(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            uint32_t codePoint;
            size_t length = ZelDecodeUTF8(text, i, &codePoint);
            // A length of 0 means no valid sequence starts here. Skipping one byte keeps the loop
            // moving and lets a valid sequence right behind the bad byte survive.
            if (length == 0) {
                ZelJSONAppendEscapedUnit(out, 0xFFFD);
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) ZelJSONAppendEscapedUnit(out, c);
                else out += static_cast<char>(c);
        }
    }
}

void ZelJSONAppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    ZelJSONAppendEscaped(out, text);
    out += '"';
}

std::string ZelJSONQuoted(std::string_view text) {
    std::string out;
    ZelJSONAppendQuoted(out, text);
    return out;
}

// Each member must already be JSON text, since it is joined as it stands; ZelJSONTextList does the
// quoting itself.
std::string ZelJSONList(const std::vector<std::string>& members) {
    std::string out = "[";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        out += members[i];
    }
    return out + "]";
}

std::string ZelJSONTextList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        ZelJSONAppendQuoted(out, texts[i]);
    }
    return out + "]";
}

void ZelJSONObject::Name(std::string_view name) {
    // Empty fText means no member yet, so the first name opens the brace and later ones add a
    // comma.
    fText += fText.empty() ? '{' : ',';
    ZelJSONAppendQuoted(fText, name);
    fText += ':';
}

ZelJSONObject& ZelJSONObject::Text(std::string_view name, std::string_view text) {
    Name(name);
    ZelJSONAppendQuoted(fText, text);
    return *this;
}

ZelJSONObject& ZelJSONObject::Integer(std::string_view name, int64_t value) {
    Name(name);
    fText += std::to_string(value);
    return *this;
}

ZelJSONObject& ZelJSONObject::Boolean(std::string_view name, bool value) {
    Name(name);
    fText += value ? "true" : "false";
    return *this;
}

ZelJSONObject& ZelJSONObject::Null(std::string_view name) {
    Name(name);
    fText += "null";
    return *this;
}

// The caller must pass one complete JSON value, which is appended unchecked.
ZelJSONObject& ZelJSONObject::Raw(std::string_view name, std::string_view json) {
    Name(name);
    fText += json;
    return *this;
}

std::string ZelJSONObject::Take() {
    std::string text = fText.empty() ? "{}" : std::move(fText) + "}";
    // A moved-from string has no guaranteed content; clearing it lets the next Name start a new
    // object.
    fText.clear();
    return text;
}
