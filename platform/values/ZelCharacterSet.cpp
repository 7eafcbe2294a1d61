// SPDX-License-Identifier: MIT
// Character sets: the members as sorted, disjoint, non-adjacent ranges of code points, inline in
// the object's block. Equal sets therefore have equal range lists.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zel/ZelCharacterSet.h>
#include <zel/ZelData.h>
#include <zel/ZelString.h>
#include "ZelEntryBarrier.h"
#include "ZelObject.h"

namespace {
// Builds immutable sets of code points from a range, a string, a union or a bitmap, and answers
// membership from them. Every creator gathers ranges in a vector, in whatever order they come, and
// hands them to CreateWithRanges, which sorts and merges them and stores the list with its hash.
// Lookup, equality and hashing all rely on that one normal form. The bitmap functions convert
// between the list and a block of bits per plane of 0x10000 code points. Public creators run their
// Unguarded counterpart inside ZelEntryBarrier.
struct CodePointRange {
    uint32_t first;
    uint32_t last;  // included
};
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr size_t kPlaneSize = kZelCharacterSetBitmapPlaneSize;
}  // namespace

// The ranges follow the struct in the same block. The hash is computed once at creation, which
// holds because a set never changes afterwards.
struct __ZelCharacterSet {
    ZelObjectHeader header;
    ZelHashCode hash;
    size_t rangeCount;
};

namespace {

const CodePointRange* RangesOf(const __ZelCharacterSet* set) {
    return reinterpret_cast<const CodePointRange*>(set + 1);
}

// Sorts and merges `ranges`, then makes the set.
const __ZelCharacterSet* CreateWithRanges(std::vector<CodePointRange> ranges) {
    // Sorting by first alone is enough: ranges with the same start overlap, and the merge keeps
    // the larger end whatever their order.
    std::sort(ranges.begin(), ranges.end(),
              [](const CodePointRange& a, const CodePointRange& b) { return a.first < b.first; });
    std::vector<CodePointRange> merged;
    for (const CodePointRange& range : ranges) {
        // The + 1 also joins ranges that merely touch: 41-45 and 46-4A become 41-4A. It cannot
        // wrap, as the ends stay far below the 32-bit limit. The maximum matters when a range lies
        // inside the previous one: 10-50 followed by 20-30 must still end at 50.
        if (!merged.empty() && range.first <= merged.back().last + 1)
            merged.back().last = std::max(merged.back().last, range.last);
        else merged.push_back(range);
    }
    size_t bytes = merged.size() * sizeof(CodePointRange);
    // The vectors do their allocating before this point, so an exception from them cannot leak a
    // half-made object.
    auto* set = static_cast<__ZelCharacterSet*>(
        ZelObjectAllocate(kZelCharacterSetTypeID, sizeof(__ZelCharacterSet) + bytes));
    if (!set) return nullptr;
    set->rangeCount = merged.size();
    if (bytes)
        memcpy(reinterpret_cast<char*>(set) + sizeof(__ZelCharacterSet), merged.data(), bytes);
    // The struct is two 32-bit fields with no padding, so equal lists have equal bytes and hash
    // alike.
    set->hash = ZelHashBytes(merged.data(), bytes, 0xc5e7);
    return set;
}

// Both ends are included and are offsets within one plane, at most 0xFFFF. Code point 0x41 sets
// bit 1 of byte 8.
void SetBits(uint8_t* plane, uint32_t first, uint32_t last) {
    for (uint32_t c = first; c <= last; ++c) plane[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
}

// Appends the members that `plane` marks, offset by `base`, as ranges.
void CollectRanges(const uint8_t* plane, uint32_t base, std::vector<CodePointRange>& ranges) {
    bool inRange = false;
    uint32_t start = 0;
    for (uint32_t c = 0; c < 0x10000; ++c) {
        uint8_t byte = plane[c >> 3];
        // A whole byte may be skipped only at its first bit and only if it changes nothing: 0xFF
        // inside a range, or 0 outside one. A 0xFF byte that opens a range goes through the bit
        // tests so that its start is recorded.
        if ((c & 7) == 0 && (byte == 0 || byte == 0xFF) && inRange == (byte == 0xFF)) {
            c += 7;  // a whole byte that continues the current state
            continue;
        }
        bool member = byte & (1u << (c & 7));
        if (member && !inRange) {
            inRange = true;
            start = c;
        } else if (!member && inRange) {
            inRange = false;
            // c is the first code point that is not a member, so the range ended one before it.
            ranges.push_back({base + start, base + c - 1});
        }
    }
    // Closes a range that runs to the end of the plane. If it goes on in the next plane, that part
    // is collected separately and CreateWithRanges joins the two, as U+FFFF and U+10000 are
    // adjacent.
    if (inRange) ranges.push_back({base + start, base + 0xFFFF});
}

}  // namespace

ZelTypeID ZelCharacterSetGetTypeID(void) { return kZelCharacterSetTypeID; }

static const __ZelCharacterSet* UnguardedZelCharacterSetCreateWithCharactersInRange(
    const __ZelAllocator*, ZelRange range) {
    // Location is bounded first, so the subtraction in the length test cannot go negative. A
    // location of 0x10FFFF allows a length of at most 1, and 0x110000 is accepted only with length
    // 0.
    if (range.location < 0 || range.length < 0 || range.location > kLastCodePoint + 1 ||
        range.length > static_cast<ZelIndex>(kLastCodePoint) + 1 - range.location)
        return nullptr;
    std::vector<CodePointRange> ranges;
    // A length of zero would put the last code point before the first, so no range is added and
    // the set is empty.
    if (range.length)
        ranges.push_back({static_cast<uint32_t>(range.location),
                          static_cast<uint32_t>(range.location + range.length - 1)});
    return CreateWithRanges(std::move(ranges));
}

static const __ZelCharacterSet* UnguardedZelCharacterSetCreateWithCharactersInString(
    const __ZelAllocator*, const __ZelString* string) {
    std::vector<CodePointRange> ranges;
    ZelIndex length = ZelStringGetLength(string);
    for (ZelIndex i = 0; i < length; ++i) {
        uint32_t unit = ZelStringGetCharacterAtIndex(string, i);
        // A high surrogate followed by a low one counts as a single code point: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra step skips the low half. An unpaired
        // surrogate is added under its own value.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            uint32_t low = ZelStringGetCharacterAtIndex(string, i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        ranges.push_back({unit, unit});
    }
    return CreateWithRanges(std::move(ranges));
}

static const __ZelCharacterSet* UnguardedZelCharacterSetCreateUnion(const __ZelAllocator*,
                                                                    const __ZelCharacterSet* a,
                                                                    const __ZelCharacterSet* b) {
    std::vector<CodePointRange> ranges(RangesOf(a), RangesOf(a) + a->rangeCount);
    // The two lists may interleave or overlap here; CreateWithRanges sorts that out.
    ranges.insert(ranges.end(), RangesOf(b), RangesOf(b) + b->rangeCount);
    return CreateWithRanges(std::move(ranges));
}

bool ZelCharacterSetIsLongCharacterMember(const __ZelCharacterSet* set, uint32_t codePoint) {
    const CodePointRange* begin = RangesOf(set);
    const CodePointRange* end = begin + set->rangeCount;
    // Finds the first range that starts after the code point, so only the one before it can
    // contain it. With 41-5A and 61-7A, 0x5F lands on the second range, and the first ends too
    // early, so it is not a member. If even the first range starts later, there is nothing before
    // it to test.
    const CodePointRange* after = std::upper_bound(
        begin, end, codePoint, [](uint32_t c, const CodePointRange& r) { return c < r.first; });
    return after != begin && codePoint <= (after - 1)->last;
}

bool ZelCharacterSetIsEmpty(const __ZelCharacterSet* set) { return set->rangeCount == 0; }

static const __ZelData* UnguardedZelCharacterSetCreateBitmapRepresentation(
    const __ZelAllocator* allocator, const __ZelCharacterSet* set) {
    // planes[0] is the BMP; a supplementary plane gets a block once it has a member.
    std::vector<std::vector<uint8_t>> planes(17);
    // Plane 0 is written even when it has no members, because the reader expects its block at the
    // front.
    planes[0].assign(kPlaneSize, 0);
    for (size_t i = 0; i < set->rangeCount; ++i) {
        CodePointRange range = RangesOf(set)[i];
        for (uint32_t plane = range.first >> 16; plane <= range.last >> 16; ++plane) {
            // Clips the range to this plane and keeps the offset within it. U+FFF0-U+1000F becomes
            // FFF0-FFFF in plane 0 and 0000-000F in plane 1.
            uint32_t first = std::max(range.first, plane << 16) & 0xFFFF;
            uint32_t last = std::min(range.last, (plane << 16) | 0xFFFF) & 0xFFFF;
            if (planes[plane].empty()) planes[plane].assign(kPlaneSize, 0);
            SetBits(planes[plane].data(), first, last);
        }
    }
    std::vector<uint8_t> bitmap = std::move(planes[0]);
    for (uint8_t plane = 1; plane <= 16; ++plane) {
        if (planes[plane].empty()) continue;
        // Each further block is the plane number in one byte and then its bits. The loop writes
        // them in ascending order, which the reader insists on.
        bitmap.push_back(plane);
        bitmap.insert(bitmap.end(), planes[plane].begin(), planes[plane].end());
    }
    return ZelDataCreate(allocator, bitmap.data(), static_cast<ZelIndex>(bitmap.size()));
}

static const __ZelCharacterSet* UnguardedZelCharacterSetCreateWithBitmapRepresentation(
    const __ZelAllocator*, const __ZelData* bitmap) {
    size_t length = static_cast<size_t>(ZelDataGetLength(bitmap));
    const uint8_t* bytes = ZelDataGetBytePtr(bitmap);
    // The short-length test comes first because the unsigned subtraction would wrap. What follows
    // the first plane must be whole blocks of one number byte plus a plane.
    if (length < kPlaneSize || (length - kPlaneSize) % (kPlaneSize + 1) != 0) return nullptr;
    size_t extraPlanes = (length - kPlaneSize) / (kPlaneSize + 1);
    if (extraPlanes > 16) return nullptr;
    std::vector<CodePointRange> ranges;
    CollectRanges(bytes, 0, ranges);
    uint8_t previousPlane = 0;
    for (size_t i = 0; i < extraPlanes; ++i) {
        const uint8_t* block = bytes + kPlaneSize + i * (kPlaneSize + 1);
        uint8_t plane = block[0];
        // Plane numbers must rise strictly from 1 to 16. Starting previousPlane at 0 rejects a
        // second plane 0, and the same test rejects duplicates.
        if (plane <= previousPlane || plane > 16) return nullptr;
        previousPlane = plane;
        CollectRanges(block + 1, static_cast<uint32_t>(plane) << 16, ranges);
    }
    return CreateWithRanges(std::move(ranges));
}

void ZelCharacterSetFinalize(void*) {}

// Comparing raw bytes is valid only because CreateWithRanges gives equal sets the same list. The
// hash and count turn away most unequal pairs first, and the count must match before memcmp reads
// both lists.
bool ZelCharacterSetEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelCharacterSet*>(a);
    auto* y = static_cast<const __ZelCharacterSet*>(b);
    return x->hash == y->hash && x->rangeCount == y->rangeCount &&
           memcmp(RangesOf(x), RangesOf(y), x->rangeCount * sizeof(CodePointRange)) == 0;
}

ZelHashCode ZelCharacterSetHash(const void* object) {
    return static_cast<const __ZelCharacterSet*>(object)->hash;
}

// "<ZelCharacterSet U+0041-U+005A U+00E9>", the first 16 ranges.
const __ZelString* ZelCharacterSetCopyDescriptionImpl(const void* object) {
    auto* set = static_cast<const __ZelCharacterSet*>(object);
    std::string text = "<ZelCharacterSet";
    char part[32];
    for (size_t i = 0; i < set->rangeCount && i < 16; ++i) {
        CodePointRange range = RangesOf(set)[i];
        // At least four digits are printed, so U+0041 but U+1F600. The longest part, a pair of
        // six-digit code points, takes 18 characters and fits the buffer.
        if (range.first == range.last) snprintf(part, sizeof part, " U+%04X", range.first);
        else snprintf(part, sizeof part, " U+%04X-U+%04X", range.first, range.last);
        text += part;
    }
    if (set->rangeCount > 16) text += " ...";
    text += ">";
    return ZelStringCreateFromUTF8(text.data(), text.size());
}

// The entries: an exception from below (out of memory) gives the failure value, not a crash.
const __ZelCharacterSet* ZelCharacterSetCreateWithCharactersInRange(const __ZelAllocator* a0,
                                                                    ZelRange a1) {
    // Null is the failure value here, the same result the guarded function gives for a range it
    // rejects, so a caller cannot tell the two apart.
    return ZelEntryBarrier("ZelCharacterSetCreateWithCharactersInRange",
                           static_cast<const __ZelCharacterSet*>(nullptr), [&] {
                               return UnguardedZelCharacterSetCreateWithCharactersInRange(a0, a1);
                           });
}

const __ZelCharacterSet* ZelCharacterSetCreateWithCharactersInString(const __ZelAllocator* a0,
                                                                     const __ZelString* a1) {
    return ZelEntryBarrier("ZelCharacterSetCreateWithCharactersInString",
                           static_cast<const __ZelCharacterSet*>(nullptr), [&] {
                               return UnguardedZelCharacterSetCreateWithCharactersInString(a0, a1);
                           });
}

const __ZelCharacterSet* ZelCharacterSetCreateUnion(const __ZelAllocator* a0,
                                                    const __ZelCharacterSet* a1,
                                                    const __ZelCharacterSet* a2) {
    return ZelEntryBarrier("ZelCharacterSetCreateUnion",
                           static_cast<const __ZelCharacterSet*>(nullptr),
                           [&] { return UnguardedZelCharacterSetCreateUnion(a0, a1, a2); });
}

const __ZelData* ZelCharacterSetCreateBitmapRepresentation(const __ZelAllocator* a0,
                                                           const __ZelCharacterSet* a1) {
    return ZelEntryBarrier(
        "ZelCharacterSetCreateBitmapRepresentation", static_cast<const __ZelData*>(nullptr),
        [&] { return UnguardedZelCharacterSetCreateBitmapRepresentation(a0, a1); });
}

const __ZelCharacterSet* ZelCharacterSetCreateWithBitmapRepresentation(const __ZelAllocator* a0,
                                                                       const __ZelData* a1) {
    return ZelEntryBarrier(
        "ZelCharacterSetCreateWithBitmapRepresentation",
        static_cast<const __ZelCharacterSet*>(nullptr),
        [&] { return UnguardedZelCharacterSetCreateWithBitmapRepresentation(a0, a1); });
}
