// SPDX-License-Identifier: MIT
// Strings: UTF-8 text inline in the object's block, with the UTF-16 length and the hash computed
// at creation, so an immutable string is safe to share across threads and a whole-string UTF-8
// conversion is one copy.
//
// A string made from UTF-16 with an unpaired surrogate keeps the surrogate spelled as UTF-8 would
// spell that code point (three bytes, ED A0..BF xx); `hasLoneSurrogate` marks such a string, which
// cannot be converted to UTF-8 in full. A surrogate pair is always stored as its one supplementary
// code point, so each sequence of UTF-16 units has exactly one stored form and equality is a
// byte comparison.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <zel/ZelString.h>
#include "ZelEntryBarrier.h"
#include "ZelObject.h"

// Builds immutable string objects from UTF-8, ASCII or UTF-16 input and reads them back by UTF-16
// position. Creation checks and measures the input first, allocates one block of the exact size,
// writes the text, and ends in Finish, which records the counts, flags and hash. Readers then use
// the flags to choose between working on the stored bytes directly and decoding from the start of
// the text. The table of constants is the shared mutable state, and it is reached under its mutex.
struct __ZelString {
    ZelObjectHeader header;
    // Taken over the stored bytes, so equal text gives equal hashes; ZelStringEqual tests it
    // before it looks at the text.
    ZelHashCode hash;
    // Indexes and ranges passed to the public functions count in these units, not in bytes or code
    // points.
    ZelIndex utf16Length;
    // Leaves out the terminating NUL that AllocateString adds.
    ZelIndex byteLength;
    // When set, one UTF-16 unit is one byte, so a unit index is also a byte offset.
    bool isASCII;
    bool hasLoneSurrogate;
};

namespace {

// The text begins right after the struct. The cast drops const so that the same helper serves both
// the creators, which write the text, and the readers.
char* BytesOf(const __ZelString* string) {
    return reinterpret_cast<char*>(const_cast<__ZelString*>(string) + 1);
}

bool IsSurrogate(uint32_t codePoint) { return codePoint >= 0xD800 && codePoint <= 0xDFFF; }

// The top bit of each of eight bytes. ASCII bytes have it clear, so one AND tests all eight,
// whatever the byte order.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Copies instead of dereferencing a wider pointer because the input may start at any alignment.
uint64_t Read64(const uint8_t* p) {
    uint64_t value;
    memcpy(&value, p, 8);
    return value;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing truncated.
bool ValidateUTF8(const uint8_t* bytes, size_t length, ZelIndex* utf16Length, bool* isASCII) {
    // UTF-16 units = bytes - continuation bytes + one more for each supplementary code point;
    // `adjustment` keeps the last two so that runs of ASCII only move `i`.
    ptrdiff_t adjustment = 0;
    bool ascii = true;
    size_t i = 0;
    for (;;) {
        // Keys, names and URLs are ASCII: take eight bytes at a time while no high bit is set.
        while (length - i >= 8 && !(Read64(bytes + i) & kHighBits)) i += 8;
        while (i < length && bytes[i] < 0x80) ++i;
        if (i == length) break;
        ascii = false;
        uint8_t lead = bytes[i];
        size_t extra;
        uint32_t codePoint, minimum;
        // C0 and C1 could start only overlong forms, 80 to BF are continuation bytes, and F5 and
        // above would pass U+10FFFF, so none of them is accepted as a lead.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, codePoint = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, codePoint = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, codePoint = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so the loop below stays inside the
        // input. With E2 82 at the end, two bytes remain and `extra` is 2, so the text is refused
        // as truncated.
        if (length - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t continuation = bytes[i + k];
            if ((continuation & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        // Catches what the lead byte alone can't show: E0 80 80 decodes to 0, below the three-byte
        // minimum of 0x800, and ED A0 80 decodes to the surrogate D800.
        if (codePoint < minimum || codePoint > 0x10FFFF || IsSurrogate(codePoint)) return false;
        // U+20AC takes three bytes and subtracts 2, leaving one unit; U+1F600 takes four bytes and
        // subtracts 3 - 1 = 2, leaving two units.
        adjustment -= static_cast<ptrdiff_t>(extra) - (codePoint >= 0x10000 ? 1 : 0);
        i += extra + 1;
    }
    *utf16Length = static_cast<ZelIndex>(static_cast<ptrdiff_t>(length) + adjustment);
    *isASCII = ascii;
    // The outputs are written only on success; after a false return they hold nothing usable.
    return true;
}

// Decodes one code point of text this file stored (well-formed, or a lone surrogate).
uint32_t DecodeStored(const uint8_t*& p) {
    // There is no bounds check: the caller must stop by byte length or by unit count. `p` is left
    // on the next code point.
    uint8_t lead = *p++;
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // Keeps the payload bits of the lead: the mask is 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    uint32_t codePoint = lead & (0x3F >> extra);
    while (extra--) codePoint = (codePoint << 6) | (*p++ & 0x3F);
    return codePoint;
}

// Writes one to four bytes and returns how many; `out` must have room for them. Surrogates are not
// refused: D800 becomes ED A0 80, which is how CreateFromUTF16 stores a lone one.
size_t EncodeUTF8(uint32_t codePoint, uint8_t* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

// Allocates a string for `byteLength` bytes of stored text; the caller fills them and calls
// Finish.
__ZelString* AllocateString(size_t byteLength) {
    // Keeps the sum of struct, text and NUL in the next call from overflowing.
    if (byteLength > static_cast<size_t>(PTRDIFF_MAX) - sizeof(__ZelString) - 1) return nullptr;
    void* block = ZelObjectAllocate(kZelStringTypeID, sizeof(__ZelString) + byteLength + 1);
    if (!block) return nullptr;
    auto* string = static_cast<__ZelString*>(block);
    string->byteLength = static_cast<ZelIndex>(byteLength);
    // The terminator lets the text be passed on as a C string, though the text itself may also
    // contain zero bytes.
    BytesOf(string)[byteLength] = 0;
    return string;
}

// Must run after the text is in place, since the hash is read from the bytes.
const __ZelString* Finish(__ZelString* string, ZelIndex utf16Length, bool isASCII,
                          bool hasLoneSurrogate) {
    string->utf16Length = utf16Length;
    string->isASCII = isASCII;
    string->hasLoneSurrogate = hasLoneSurrogate;
    string->hash = ZelHashBytes(BytesOf(string), static_cast<size_t>(string->byteLength));
    return string;
}

// Checks nothing itself: the caller vouches that the bytes are valid UTF-8 and that the unit count
// and ASCII flag match them.
const __ZelString* CreateFromValidUTF8(const uint8_t* bytes, size_t length, ZelIndex utf16Length,
                                       bool isASCII) {
    __ZelString* string = AllocateString(length);
    if (!string) return nullptr;
    // `bytes` may be null when the length is zero, and memcpy must not be given a null pointer.
    if (length) memcpy(BytesOf(string), bytes, length);
    return Finish(string, utf16Length, isASCII, false);
}

// From UTF-16 units; lone surrogates are kept only when `keepLoneSurrogates`.
const __ZelString* CreateFromUTF16(const uint16_t* units, size_t count, bool keepLoneSurrogates) {
    // The first pass measures and the second writes. Both must pair surrogates by the same test,
    // or the text would not fill the block exactly.
    size_t byteLength = 0;
    bool isASCII = true, hasLone = false;
    for (size_t i = 0; i < count; ++i) {
        uint16_t unit = units[i];
        if (unit < 0x80) {
            byteLength += 1;
            continue;
        }
        isASCII = false;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            byteLength += 4;
            ++i;
        } else if (IsSurrogate(unit)) {
            // Refused while still measuring, so there is no block to give back.
            if (!keepLoneSurrogates) return nullptr;
            hasLone = true;
            byteLength += 3;
        } else {
            byteLength += unit < 0x800 ? 2 : 3;
        }
    }
    __ZelString* string = AllocateString(byteLength);
    if (!string) return nullptr;
    auto* out = reinterpret_cast<uint8_t*>(BytesOf(string));
    for (size_t i = 0; i < count; ++i) {
        uint32_t codePoint = units[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        out += EncodeUTF8(codePoint, out);
    }
    // The input count is already the UTF-16 length, since a joined pair still counts as two units.
    return Finish(string, static_cast<ZelIndex>(count), isASCII, hasLone);
}

const __ZelString* CreateFromUTF16Bytes(const uint8_t* bytes, size_t length,
                                        bool isExternalRepresentation) {
    // An odd number of bytes can't be whole UTF-16 units.
    if (length % 2) return nullptr;
    bool swap = false;
    if (isExternalRepresentation && length >= 2) {
        uint16_t mark;
        memcpy(&mark, bytes, 2);
        // The mark is read in the machine's own byte order: FEFF means the units already match it,
        // FFFE means each must be swapped. Either way the mark is dropped from the text. Without
        // the external flag it stays as an ordinary unit.
        if (mark == 0xFEFF || mark == 0xFFFE) {
            swap = mark == 0xFFFE;
            bytes += 2;
            length -= 2;
        }
    }
    size_t count = length / 2;
    // The copy gives aligned units that can be swapped without touching the caller's bytes. Asking
    // for at least one byte means a null result is a failure even for empty text.
    auto* units = static_cast<uint16_t*>(malloc(count ? count * 2 : 1));
    if (!units) return nullptr;
    memcpy(units, bytes, length);
    if (swap) {
        for (size_t i = 0; i < count; ++i)
            units[i] = static_cast<uint16_t>((units[i] >> 8) | (units[i] << 8));
    }
    // Bytes holding an unpaired surrogate make creation fail, unlike units given to
    // ZelStringCreateWithCharacters.
    const __ZelString* string = CreateFromUTF16(units, count, false);
    free(units);
    return string;
}

// Process-lifetime table of constant strings; deliberately never destroyed.
std::mutex sConstantMutex;
// Null until the first constant is requested; read and changed with sConstantMutex held.
std::unordered_map<std::string, const __ZelString*>* sConstants;

}  // namespace

ZelTypeID ZelStringGetTypeID(void) { return kZelStringTypeID; }

const __ZelString* ZelStringCreateWithBytes(const __ZelAllocator*, const uint8_t* bytes,
                                            ZelIndex numBytes, ZelStringEncoding encoding,
                                            bool isExternalRepresentation) {
    // Null bytes are accepted with a zero count and give an empty string.
    if (numBytes < 0 || (numBytes > 0 && !bytes)) return nullptr;
    size_t length = static_cast<size_t>(numBytes);
    switch (encoding) {
        case kZelStringEncodingUTF8: {
            // The flag changes nothing for UTF-8: a leading U+FEFF is a character and is kept.
            ZelIndex utf16Length;
            bool isASCII;
            if (!ValidateUTF8(bytes, length, &utf16Length, &isASCII)) return nullptr;
            return CreateFromValidUTF8(bytes, length, utf16Length, isASCII);
        }
        case kZelStringEncodingASCII:
            if (!ZelBytesAreASCII(bytes, length)) return nullptr;
            // ASCII has one unit per byte, so the byte count doubles as the UTF-16 length.
            return CreateFromValidUTF8(bytes, length, numBytes, true);
        case kZelStringEncodingUTF16:
            return CreateFromUTF16Bytes(bytes, length, isExternalRepresentation);
        default: return nullptr;
    }
}

const __ZelString* ZelStringCreateWithCString(const __ZelAllocator* allocator, const char* cString,
                                              ZelStringEncoding encoding) {
    if (!cString) return nullptr;
    // The text ends at its first zero byte; text with embedded zeros has to go through
    // ZelStringCreateWithBytes.
    return ZelStringCreateWithBytes(allocator, reinterpret_cast<const uint8_t*>(cString),
                                    static_cast<ZelIndex>(strlen(cString)), encoding, false);
}

const __ZelString* ZelStringCreateWithCharacters(const __ZelAllocator*, const uint16_t* characters,
                                                 ZelIndex numCharacters) {
    if (numCharacters < 0 || (numCharacters > 0 && !characters)) return nullptr;
    return CreateFromUTF16(characters, static_cast<size_t>(numCharacters), true);
}

static const __ZelString* GetConstant(const char* utf8) {
    // Held across both lookup and creation, so threads asking for the same text get the same
    // object.
    std::lock_guard<std::mutex> lock(sConstantMutex);
    if (!sConstants) sConstants = new std::unordered_map<std::string, const __ZelString*>;
    auto found = sConstants->find(utf8);
    if (found != sConstants->end()) return found->second;
    const __ZelString* string =
        ZelStringCreateWithCString(kZelAllocatorDefault, utf8, kZelStringEncodingUTF8);
    // A failure is not recorded, so a later call with the same text tries again.
    if (!string) return nullptr;
    ZelObjectMakeImmortal(string);
    sConstants->emplace(utf8, string);
    return string;
}

const __ZelString* ZelStringGetConstant(const char* utf8) {
    if (!utf8) return nullptr;
    return ZelEntryBarrier("ZelStringGetConstant", static_cast<const __ZelString*>(nullptr),
                           [&] { return GetConstant(utf8); });
}

ZelIndex ZelStringGetLength(const __ZelString* string) { return string->utf16Length; }

uint16_t ZelStringGetCharacterAtIndex(const __ZelString* string, ZelIndex index) {
    // An index out of range gives 0, which can't be told apart from a stored U+0000.
    if (index < 0 || index >= string->utf16Length) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(BytesOf(string));
    if (string->isASCII) return p[index];
    // Counts units from the start, so the cost grows with the index. The loop needs no end test
    // because the index was checked against the length above.
    ZelIndex position = 0;
    for (;;) {
        uint32_t codePoint = DecodeStored(p);
        if (codePoint >= 0x10000) {
            if (index == position)
                return static_cast<uint16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            if (index == position + 1)
                return static_cast<uint16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
            position += 2;
        } else {
            if (index == position) return static_cast<uint16_t>(codePoint);
            position += 1;
        }
    }
}

// Returns the number of UTF-16 units converted, which is less than the range's length when
// conversion stops early. A null buffer only measures: the size goes to `usedBufferLength` and no
// limit applies.
ZelIndex ZelStringGetBytes(const __ZelString* string, ZelRange range, ZelStringEncoding encoding,
                           uint8_t lossByte, bool isExternalRepresentation, uint8_t* buffer,
                           ZelIndex maxBufferLength, ZelIndex* usedBufferLength) {
    if (usedBufferLength) *usedBufferLength = 0;
    // Subtracts instead of adding location and length, whose sum could overflow.
    if (range.location < 0 || range.length < 0 ||
        range.location > string->utf16Length - range.length)
        return 0;
    if (encoding != kZelStringEncodingUTF8 && encoding != kZelStringEncodingASCII &&
        encoding != kZelStringEncodingUTF16)
        return 0;
    const auto* text = reinterpret_cast<const uint8_t*>(BytesOf(string));

    // The common case is a copy: the whole string, or any range of an ASCII string, in UTF-8.
    bool directCopy = (encoding == kZelStringEncodingUTF8 || encoding == kZelStringEncodingASCII) &&
                      string->isASCII;
    bool wholeUTF8 = encoding == kZelStringEncodingUTF8 && !string->hasLoneSurrogate &&
                     range.location == 0 && range.length == string->utf16Length;
    if (directCopy || wholeUTF8) {
        ZelIndex start = directCopy ? range.location : 0;
        ZelIndex count = directCopy ? range.length : string->byteLength;
        // If the copy doesn't fit, control falls through to the loop below, which converts as many
        // whole characters as the buffer holds.
        if (!buffer || maxBufferLength >= count) {
            if (buffer && count) memcpy(buffer, text + start, static_cast<size_t>(count));
            if (usedBufferLength) *usedBufferLength = count;
            return range.length;
        }
    }

    ZelIndex used = 0, converted = 0;
    auto fits = [&](ZelIndex size) { return !buffer || maxBufferLength - used >= size; };
    if (encoding == kZelStringEncodingUTF16 && isExternalRepresentation) {
        if (!fits(2)) return 0;
        if (buffer) {
            // Written in the machine's byte order, as the units after it are. It counts in the
            // bytes used but not in the units returned.
            uint16_t mark = 0xFEFF;
            memcpy(buffer, &mark, 2);
        }
        used = 2;
    }
    const ZelIndex end = range.location + range.length;
    const uint8_t* p = text;
    ZelIndex position = 0;
    while (position < end) {
        uint32_t codePoint = DecodeStored(p);
        ZelIndex width = codePoint >= 0x10000 ? 2 : 1;
        ZelIndex unitStart = position;
        position += width;
        // Skips characters that end at or before the range. A pair whose second unit is the first
        // in range passes this test.
        if (position <= range.location) continue;
        // A range boundary inside a surrogate pair leaves a lone half of it.
        uint16_t units[2];
        ZelIndex unitCount = 0;
        if (width == 2) {
            uint16_t high = static_cast<uint16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            uint16_t low = static_cast<uint16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
            // For a pair at units 4 and 5, a range starting at 5 keeps only the low half, and one
            // ending at 5 keeps only the high half.
            if (unitStart >= range.location) units[unitCount++] = high;
            if (unitStart + 1 < end) units[unitCount++] = low;
            // Makes the split half count as a surrogate below, so UTF-8 and ASCII treat it as
            // unconvertible.
            if (unitCount == 1) codePoint = units[0];
        } else {
            units[unitCount++] = static_cast<uint16_t>(codePoint);
        }
        uint8_t encoded[4];
        ZelIndex size;
        if (encoding == kZelStringEncodingUTF16) {
            size = unitCount * 2;
            memcpy(encoded, units, static_cast<size_t>(size));
        } else if ((encoding == kZelStringEncodingUTF8 && !IsSurrogate(codePoint)) ||
                   codePoint < 0x80) {
            size = static_cast<ZelIndex>(EncodeUTF8(codePoint, encoded));
        } else if (lossByte) {
            // One loss byte stands for the whole character, so a full pair adds one byte but two
            // converted units.
            encoded[0] = lossByte;
            size = 1;
        } else {
            // With no loss byte, conversion stops at the first character the encoding can't hold,
            // and the counts so far are reported.
            break;
        }
        // Tested for the whole character, so the output is not cut in the middle of one.
        if (!fits(size)) break;
        if (buffer) memcpy(buffer + used, encoded, static_cast<size_t>(size));
        used += size;
        converted += unitCount;
    }
    if (usedBufferLength) *usedBufferLength = used;
    return converted;
}

const char* ZelStringGetUTF8Ptr(const __ZelString* string, ZelIndex* length) {
    // Returns without setting `length`, so the caller must test the pointer first.
    if (string->hasLoneSurrogate) return nullptr;
    if (length) *length = string->byteLength;
    // Points into the string's own block: it is valid only while the string lives and must not be
    // freed.
    return BytesOf(string);
}

bool ZelStringEqualToCString(const __ZelString* string, const char* utf8) {
    if (!utf8 || string->hasLoneSurrogate) return false;
    size_t length = strlen(utf8);
    return length == static_cast<size_t>(string->byteLength) &&
           memcmp(BytesOf(string), utf8, length) == 0;
}

const __ZelString* ZelStringCreateFromUTF8(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    ZelIndex utf16Length;
    bool isASCII;
    if (ValidateUTF8(bytes, length, &utf16Length, &isASCII))
        return CreateFromValidUTF8(bytes, length, utf16Length, isASCII);
    // Text from a %s or a foreign name that is not UTF-8: keep what is ASCII.
    std::string cleaned(text, length);
    // Each non-ASCII byte turns into one '?', so the length is unchanged: C3 A9 becomes two
    // question marks. Bad text therefore doesn't cause a null result, though a failed allocation
    // still does.
    for (char& c : cleaned)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return CreateFromValidUTF8(reinterpret_cast<const uint8_t*>(cleaned.data()), length,
                               static_cast<ZelIndex>(length), true);
}

// The text shares the object's block, so there is nothing else to release.
void ZelStringFinalize(void*) {}

bool ZelStringEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelString*>(a);
    auto* y = static_cast<const __ZelString*>(b);
    // Hash and length reject most unequal strings cheaply; the byte comparison settles the rest,
    // since hashes can collide.
    return x->hash == y->hash && x->byteLength == y->byteLength &&
           memcmp(BytesOf(x), BytesOf(y), static_cast<size_t>(x->byteLength)) == 0;
}

ZelHashCode ZelStringHash(const void* object) {
    return static_cast<const __ZelString*>(object)->hash;
}

const __ZelString* ZelStringCopyDescriptionImpl(const void* object) {
    auto* string = static_cast<const __ZelString*>(object);
    // The caller owns a reference either way: the string itself retained here, or the new one made
    // below.
    if (!string->hasLoneSurrogate) return static_cast<const __ZelString*>(ZelRetain(string));
    // Lone surrogates show as U+FFFD so that a description is always printable UTF-8.
    std::string text;
    const auto* p = reinterpret_cast<const uint8_t*>(BytesOf(string));
    const auto* end = p + string->byteLength;
    while (p < end) {
        uint32_t codePoint = DecodeStored(p);
        if (IsSurrogate(codePoint)) codePoint = 0xFFFD;
        uint8_t encoded[4];
        text.append(reinterpret_cast<char*>(encoded), EncodeUTF8(codePoint, encoded));
    }
    // With the surrogates replaced the text is valid UTF-8, so it is copied as it is and not
    // reduced to question marks.
    return ZelStringCreateFromUTF8(text.data(), text.size());
}
