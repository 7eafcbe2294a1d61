// SPDX-License-Identifier: MIT
#include "ZelURLRecogniser.h"

#include <cstdint>
#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>
#define ZEL_URL_RECOGNISER_SSSE3 1
#endif

namespace zel {

namespace {

// Character classes of RFC 3986, as bits of one table.
enum : uint16_t {
    kSchemeRest = 1,  // ALPHA / DIGIT / "+" / "-" / "."
    kRegName = 2,     // unreserved / sub-delims (reg-name, without pct-encoded)
    kUserInfo = 4,    // kRegName / ":"
    kPathChar = 8,    // pchar without pct-encoded: kRegName / ":" / "@"
    kQueryChar = 16,  // kPathChar / "/" / "?" (query and fragment)
    kHexDigit = 32,
    kAlpha = 64,
    kDigit = 128,
    kPathOrSlash = 256,  // kPathChar / "/" (path-abempty after its first "/")
};

struct CharacterClasses {
    uint16_t bits[256] = {};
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
        for (int c = 0; c < 256; c++) {
            if (bits[c] & kPathChar) bits[c] |= kPathOrSlash;
        }
        bits[static_cast<unsigned char>('/')] |= kQueryChar | kPathOrSlash;
        bits[static_cast<unsigned char>('?')] |= kQueryChar;
    }
};

constexpr CharacterClasses kClasses;

inline uint16_t ClassOf(char c) { return kClasses.bits[static_cast<unsigned char>(c)]; }

#ifdef ZEL_URL_RECOGNISER_SSSE3
// A class as two tables of 16, looked up by a character's low and high half: the character is in
// the class when the two entries share a bit. Bit r of the low table's entry is set when the
// character with that low half in the row 0x20 + 16 r (r = 0 to 5: every printable character)
// is in the class; the high table gives each row its bit, and none to the rest (the control
// characters, DEL and every byte of 0x80 and over, which no class holds).
struct HalfTables {
    alignas(16) uint8_t low[16] = {};
    alignas(16) uint8_t high[16] = {};
    constexpr explicit HalfTables(uint16_t allowed) {
        for (int row = 0; row < 6; row++) high[row + 2] = static_cast<uint8_t>(1u << row);
        for (int c = 0x20; c < 0x80; c++)
            if (kClasses.bits[c] & allowed)
                low[c & 15] = static_cast<uint8_t>(low[c & 15] | (1u << ((c >> 4) - 2)));
    }
};

template <uint16_t allowed>
constexpr HalfTables kHalfTables{allowed};

// Outside the class: one bit for each of the sixteen characters at `at`.
template <uint16_t allowed>
__attribute__((target("ssse3"))) inline unsigned OutsideClass(const unsigned char* at) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(kHalfTables<allowed>.low));
    const __m128i high =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kHalfTables<allowed>.high));
    const __m128i halfMask = _mm_set1_epi8(0x0F);
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i lowHalves = _mm_and_si128(chunk, halfMask);
    __m128i highHalves = _mm_and_si128(_mm_srli_epi16(chunk, 4), halfMask);
    __m128i shared =
        _mm_and_si128(_mm_shuffle_epi8(low, lowHalves), _mm_shuffle_epi8(high, highHalves));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(shared, _mm_setzero_si128())));
}

// Moves `p` past the characters of the class sixteen at a time, by two byte shuffles, to the
// first character outside it or to `end`. The last sixteen are read as the text's last sixteen
// (`begin` is where the text starts, at least sixteen before `end`), what lies before `p` left
// out.
template <uint16_t allowed>
__attribute__((target("ssse3"))) const unsigned char* SkipClassBy16(const unsigned char* begin,
                                                                       const unsigned char* p,
                                                                       const unsigned char* end) {
    while (end - p >= 16) {
        if (unsigned outside = OutsideClass<allowed>(p)) return p + __builtin_ctz(outside);
        p += 16;
    }
    if (p == end || end - begin < 16) return p;
    const unsigned char* last = end - 16;
    unsigned outside = OutsideClass<allowed>(last) & (~0u << (p - last));
    return outside ? last + __builtin_ctz(outside) : end;
}

// Asked of the processor once: every x86-64 has SSE2, not all have SSSE3's byte shuffle.
bool HaveByteShuffle() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

// Moves `at` past characters of `allowed` and percent escapes; stops at the first other
// character. False when an escape is broken (the text is then no URL at all).
template <uint16_t allowed>
inline bool Span(const char* text, size_t length, size_t& at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + at;
    const unsigned char* const end = reinterpret_cast<const unsigned char*>(text) + length;
    const uint16_t* const bits = kClasses.bits;
    for (;;) {
#ifdef ZEL_URL_RECOGNISER_SSSE3
        // The long runs of a path or a query, sixteen at a time where the processor can.
        if constexpr (allowed == kPathOrSlash || allowed == kQueryChar) {
            const unsigned char* begin = reinterpret_cast<const unsigned char*>(text);
            if (p < end && end - begin >= 16 && HaveByteShuffle())
                p = SkipClassBy16<allowed>(begin, p, end);
        }
#endif
        // Eight at a time while every one of them is allowed: one test for the eight lookups.
        while (end - p >= 8 && (bits[p[0]] & bits[p[1]] & bits[p[2]] & bits[p[3]] & bits[p[4]] &
                                bits[p[5]] & bits[p[6]] & bits[p[7]] & allowed))
            p += 8;
        while (p < end && (bits[*p] & allowed)) p++;
        if (p == end || *p != '%') break;
        if (end - p < 3 || !(bits[p[1]] & kHexDigit) || !(bits[p[2]] & kHexDigit)) return false;
        p += 3;
    }
    at = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(text));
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
    // Offsets are kept in locals and the parts filled only when asked for: the decoder asks
    // for none, and clearing seven ranges on every URL cost more than recognising its scheme.
    // scheme "://"
    if (length == 0 || !(ClassOf(text[0]) & kAlpha)) return false;
    size_t at = 1;
    while (at < length && (ClassOf(text[at]) & kSchemeRest)) at++;
    if (length - at < 3 || text[at] != ':' || text[at + 1] != '/' || text[at + 2] != '/')
        return false;
    const size_t schemeEnd = at;
    at += 3;

    // authority: [ userinfo "@" ] host [ ":" port ], the host a registered name (or an IPv4
    // address, which is one too); both may be empty only when nothing else is there.
    size_t start = at;
    if (!Span<kUserInfo>(text, length, at)) return false;
    bool hasUser = false;
    size_t userStart = 0, userEnd = 0;
    if (at < length && text[at] == '@') {
        if (at == start) return false;  // an empty user: left to uriparser
        hasUser = true;
        userStart = start;
        userEnd = at;
        start = ++at;
        if (!Span<kRegName>(text, length, at)) return false;
    } else {
        // No user: what was read is the host and maybe ":port".
        at = start;
        if (!Span<kRegName>(text, length, at)) return false;
    }
    const size_t hostStart = start, hostEnd = at;
    bool hasPort = false;
    size_t portStart = 0;
    if (at < length && text[at] == ':') {
        portStart = ++at;
        while (at < length && (ClassOf(text[at]) & kDigit)) at++;
        if (at == portStart || hostStart == hostEnd) return false;
        hasPort = true;
    }
    const size_t portEnd = at;
    if (hasUser && hostStart == hostEnd) return false;

    // path-abempty: *( "/" segment ), that is empty or "/" and then pchar and "/" in any order.
    const size_t pathStart = at;
    if (at < length && text[at] == '/' && !Span<kPathOrSlash>(text, length, ++at)) return false;
    const size_t pathEnd = at;

    bool hasQuery = false;
    size_t queryStart = 0, queryEnd = 0;
    if (at < length && text[at] == '?') {
        queryStart = ++at;
        if (!Span<kQueryChar>(text, length, at)) return false;
        hasQuery = true;
        queryEnd = at;
    }
    bool hasFragment = false;
    size_t fragmentStart = 0;
    if (at < length && text[at] == '#') {
        fragmentStart = ++at;
        if (!Span<kQueryChar>(text, length, at)) return false;
        hasFragment = true;
    }
    if (at != length) return false;
    if (parts) {
        OrdinaryURLParts found;
        found.scheme = Make(0, schemeEnd);
        if (hasUser) found.userInfo = Make(userStart, userEnd);
        found.host = Make(hostStart, hostEnd);
        if (hasPort) found.port = Make(portStart, portEnd);
        found.path = Make(pathStart, pathEnd);
        if (hasQuery) found.query = Make(queryStart, queryEnd);
        if (hasFragment) found.fragment = Make(fragmentStart, length);
        *parts = found;
    }
    return true;
}

}  // namespace zel
