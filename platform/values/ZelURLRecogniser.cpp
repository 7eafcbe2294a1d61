#include "ZelURLRecogniser.h"

#include <cstdint>
#include <initializer_list>

namespace zel {

namespace {

// Character classes of RFC 3986, as bits of one table.
enum : uint8_t {
    kSchemeRest = 1,  // ALPHA / DIGIT / "+" / "-" / "."
    kRegName = 2,     // unreserved / sub-delims (reg-name, without pct-encoded)
    kUserInfo = 4,    // kRegName / ":"
    kPathChar = 8,    // pchar without pct-encoded: kRegName / ":" / "@"
    kQueryChar = 16,  // kPathChar / "/" / "?" (query and fragment)
    kHexDigit = 32,
    kAlpha = 64,
    kDigit = 128,
};

struct CharacterClasses {
    uint8_t bits[256] = {};
    constexpr CharacterClasses() {
        for (int c = 'a'; c <= 'z'; c++) bits[c] |= kAlpha;
        for (int c = 'A'; c <= 'Z'; c++) bits[c] |= kAlpha;
        for (int c = '0'; c <= '9'; c++) bits[c] |= kDigit | kHexDigit;
        for (int c = 'a'; c <= 'f'; c++) bits[c] |= kHexDigit;
        for (int c = 'A'; c <= 'F'; c++) bits[c] |= kHexDigit;
        for (int c = 0; c < 256; c++) {
            if (bits[c] & (kAlpha | kDigit)) bits[c] |= kSchemeRest | kRegName;
        }
        for (char c : {'+', '-', '.'}) bits[static_cast<unsigned char>(c)] |= kSchemeRest;
        for (char c : {'-', '.', '_', '~', '!', '$', '&', '\'', '(', ')', '*', '+', ',', ';', '='})
            bits[static_cast<unsigned char>(c)] |= kRegName;
        for (int c = 0; c < 256; c++) {
            if (bits[c] & kRegName) bits[c] |= kUserInfo | kPathChar;
        }
        bits[static_cast<unsigned char>(':')] |= kUserInfo | kPathChar;
        bits[static_cast<unsigned char>('@')] |= kPathChar;
        for (int c = 0; c < 256; c++) {
            if (bits[c] & kPathChar) bits[c] |= kQueryChar;
        }
        bits[static_cast<unsigned char>('/')] |= kQueryChar;
        bits[static_cast<unsigned char>('?')] |= kQueryChar;
    }
};

constexpr CharacterClasses kClasses;

inline uint8_t ClassOf(char c) { return kClasses.bits[static_cast<unsigned char>(c)]; }

// Moves `at` past characters of `allowed` and percent escapes; stops at the first other
// character. False when an escape is broken (the text is then no URL at all).
bool Span(const char* text, size_t length, size_t& at, uint8_t allowed) {
    while (at < length) {
        char c = text[at];
        if (ClassOf(c) & allowed) {
            at++;
        } else if (c == '%') {
            if (length - at < 3 || !(ClassOf(text[at + 1]) & kHexDigit) || !(ClassOf(text[at + 2]) & kHexDigit))
                return false;
            at += 3;
        } else {
            break;
        }
    }
    return true;
}

OrdinaryURLParts::Range Make(size_t first, size_t afterLast) {
    OrdinaryURLParts::Range range;
    range.present = true;
    range.first = first;
    range.afterLast = afterLast;
    return range;
}

}  // namespace

bool RecogniseOrdinaryURL(const char* text, size_t length, OrdinaryURLParts* parts) {
    OrdinaryURLParts found;
    // scheme "://"
    if (length == 0 || !(ClassOf(text[0]) & kAlpha)) return false;
    size_t at = 1;
    while (at < length && (ClassOf(text[at]) & kSchemeRest)) at++;
    if (length - at < 3 || text[at] != ':' || text[at + 1] != '/' || text[at + 2] != '/') return false;
    found.scheme = Make(0, at);
    at += 3;

    // authority: [ userinfo "@" ] host [ ":" port ], the host a registered name (or an IPv4
    // address, which is one too); both may be empty only when nothing else is there.
    size_t start = at;
    if (!Span(text, length, at, kUserInfo)) return false;
    if (at < length && text[at] == '@') {
        if (at == start) return false;  // an empty user: left to uriparser
        found.userInfo = Make(start, at);
        start = ++at;
        if (!Span(text, length, at, kRegName)) return false;
    } else {
        // No user: what was read is the host and maybe ":port".
        at = start;
        if (!Span(text, length, at, kRegName)) return false;
    }
    found.host = Make(start, at);
    if (at < length && text[at] == ':') {
        size_t portStart = ++at;
        while (at < length && (ClassOf(text[at]) & kDigit)) at++;
        if (at == portStart || found.host.first == found.host.afterLast) return false;
        found.port = Make(portStart, at);
    }
    if (found.userInfo.present && found.host.first == found.host.afterLast) return false;

    // path-abempty: *( "/" segment )
    size_t pathStart = at;
    while (at < length && text[at] == '/') {
        at++;
        if (!Span(text, length, at, kPathChar)) return false;
    }
    found.path = Make(pathStart, at);

    if (at < length && text[at] == '?') {
        size_t queryStart = ++at;
        if (!Span(text, length, at, kQueryChar)) return false;
        found.query = Make(queryStart, at);
    }
    if (at < length && text[at] == '#') {
        size_t fragmentStart = ++at;
        if (!Span(text, length, at, kQueryChar)) return false;
        found.fragment = Make(fragmentStart, at);
    }
    if (at != length) return false;
    if (parts) *parts = found;
    return true;
}

}  // namespace zel
