// SPDX-License-Identifier: MIT
#include "TZelResurrectContext.h"

#include <zel/Zel.h>
#include <cstring>

#include "TStackBuffer.h"
#include "TZelStringUniquer.h"

namespace {

const uint8_t kZeroByte[1] = {0};

const void* CreateEmptyString() {
    return ZelStringCreateWithBytes(kZelAllocatorDefault, kZeroByte, 0, kZelStringEncodingUTF8,
                                    true);
}

// Members read so far cannot outnumber what the bytes left can hold.
unsigned long CapacityFor(int32_t count, size_t remaining, size_t bytesPerMember) {
    size_t fit = remaining / bytesPerMember;
    return static_cast<size_t>(count) < fit ? static_cast<unsigned long>(count)
                                            : static_cast<unsigned long>(fit);
}

}  // namespace

TZelResurrectContext::TZelResurrectContext(const unsigned char* start)
    : fCursor(start),
      fStart(start),
      fEnd(nullptr),
      fDepth(0),
      fFailed(false),
      fAllocator(kZelAllocatorDefault) {}

TZelResurrectContext::TZelResurrectContext(const unsigned char* start, size_t length)
    : fCursor(start),
      fStart(start),
      fEnd(start ? start + length : nullptr),
      fDepth(0),
      fFailed(false),
      fAllocator(kZelAllocatorDefault) {}

TZelResurrectContext::~TZelResurrectContext() = default;

size_t TZelResurrectContext::GetRemaining() const {
    return fEnd ? static_cast<size_t>(fEnd - fCursor) : SIZE_MAX;
}

void TZelResurrectContext::OnFailure(const ZelStreamFailure&) {}

void TZelResurrectContext::Report(const std::string& text) {
    ZelLog(kZelLogLevelError, "*** %s", text.c_str());
    ZelStreamFailure failure{text, static_cast<size_t>(fCursor - fStart)};
    OnFailure(failure);
    if (!fFirstFailure) fFirstFailure = std::move(failure);
}

void TZelResurrectContext::FailTruncated(const char* what, size_t needed) {
    if (!fFailed) {
        Report(ZelStreamFormatFailure(
            "stream ends inside the %s at offset %ld: %lu bytes needed, %lu left", what,
            static_cast<long>(fCursor - fStart), static_cast<unsigned long>(needed),
            static_cast<unsigned long>(GetRemaining())));
    }
    fFailed = true;
}

void TZelResurrectContext::FailFromHere(const char* message, long argument) {
    if (!fFailed) Report(ZelStreamFormatFailure(message, argument));
    fFailed = true;
}

bool TZelResurrectContext::ReadInt32(int32_t* value, const char* what) {
    if (fFailed) return false;
    if (fEnd && fEnd - fCursor < 4) {
        FailTruncated(what, 4);
        return false;
    }
    // Unaligned by design: fields follow each other without filler.
    memcpy(value, fCursor, sizeof *value);
    fCursor += 4;
    return true;
}

const unsigned char* TZelResurrectContext::ReadBytes(size_t count, const char* what) {
    if (fFailed) return nullptr;
    // Compared against the bytes left, so a length near 2^31 cannot wrap the pointer.
    if (count > GetRemaining()) {
        FailTruncated(what, count);
        return nullptr;
    }
    const unsigned char* bytes = fCursor;
    fCursor += count;
    return bytes;
}

const void* TZelResurrectContext::Resurrect() {
    if (fDepth > 0 || fAllocator != kZelAllocatorDefault) return ResurrectRecord();
    // A value read is freed as a whole more often than not: its many small members come from a
    // few shared blocks rather than a heap block each.
    struct Grouping {
        const __ZelAllocator*& allocator;
        explicit Grouping(const __ZelAllocator*& a) : allocator(a) {
            allocator = ZelAllocatorCreateGrouping();
        }
        ~Grouping() {
            ZelAllocatorEndGrouping(allocator);
            allocator = kZelAllocatorDefault;
        }
    } grouping(fAllocator);
    return ResurrectRecord();
}

const void* TZelResurrectContext::ResurrectRecord() {
    if (!fCursor || fFailed) return nullptr;
    if (fDepth >= kZelStreamMaxDepth) {
        FailFromHere("don't how to resurrect values nested deeper than %ld levels",
                     kZelStreamMaxDepth);
        return nullptr;
    }
    int32_t tag;
    if (!ReadInt32(&tag, "type tag")) return nullptr;

    ++fDepth;
    const void* result;
    switch (tag) {
        case kTypeTagString: result = ResurrectZelString(); break;
        case kTypeTagDictionary: result = ResurrectZelDictionary(); break;
        case kTypeTagArray: result = ResurrectZelArray(); break;
        case kTypeTagData: result = ResurrectZelData(); break;
        case kTypeTagNumber: result = ResurrectZelNumber(); break;
        case kTypeTagCharacterSet: result = ResurrectZelCharacterSet(); break;
        case kTypeTagSet: result = ResurrectZelSet(); break;
        case kTypeTagURL: result = ResurrectZelURL(); break;
        case kTypeTagUUID: result = ResurrectZelUUID(); break;
        case kTypeTagBoolean: result = ResurrectZelBoolean(); break;
        default:
            // The record has no length, so its body cannot be skipped: the cursor stays after
            // the tag.
            Report(ZelStreamFormatFailure("don't how to resurrect type %d", tag));
            result = nullptr;
            break;
    }
    --fDepth;
    return result;
}

const void* TZelResurrectContext::ResurrectZelString() {
    int32_t length;
    if (!ReadInt32(&length, "string length")) return nullptr;
    if (length <= 0) return CreateEmptyString();
    const unsigned char* text = ReadBytes(static_cast<size_t>(length), "string text");
    if (!text) return nullptr;
    // Made straight from the stream's bytes, which the string copies into its own block.
    const __ZelString* fresh =
        ZelStringCreateWithBytes(kZelAllocatorDefault, text, length, kZelStringEncodingUTF8, true);
    if (!fresh) return CreateEmptyString();

    // When a string of this value was interned before, releasing the fresh one frees it.
    TZelStringUniquer uniquer;
    const __ZelString* unique = uniquer.GetUniqueString(fresh);
    ZelRetain(unique);
    ZelRelease(fresh);
    return unique;
}

const void* TZelResurrectContext::ResurrectZelNumber() {
    int32_t type, size;
    if (!ReadInt32(&type, "number type") || !ReadInt32(&size, "number size")) return nullptr;
    if (size < 0 || size > kZelStreamMaxNumberSize) {
        // Skipped when it fits, so that the next record is where the writer meant it to be.
        if (size > 0 && !ReadBytes(static_cast<size_t>(size), "number value")) return nullptr;
        Report(ZelStreamFormatFailure("incorrect size %d for number data, expected at most %d",
                                      size, kZelStreamMaxNumberSize));
        return nullptr;
    }
    const unsigned char* value = ReadBytes(static_cast<size_t>(size), "number value");
    if (!value) return nullptr;
    // Zero-filled: a size smaller than the type's leaves the rest defined.
    uint8_t buffer[kZelStreamMaxNumberSize] = {};
    memcpy(buffer, value, static_cast<size_t>(size));
    const __ZelNumber* number = ZelNumberCreate(fAllocator, type, buffer);
    if (!number) Report(ZelStreamFormatFailure("unknown number type %d", type));
    return number;
}

const void* TZelResurrectContext::ResurrectZelBoolean() {
    int32_t size;
    if (!ReadInt32(&size, "boolean size")) return nullptr;
    if (size != 1) {
        // The payload is not skipped: the next record is read from right after the size.
        Report(ZelStreamFormatFailure("incorrect size %d for boolean data, expected %d", size, 1));
        return kZelBooleanFalse;
    }
    const unsigned char* byte = ReadBytes(1, "boolean value");
    if (!byte) return nullptr;
    return *byte ? kZelBooleanTrue : kZelBooleanFalse;
}

const void* TZelResurrectContext::ResurrectZelData() {
    int32_t length;
    if (!ReadInt32(&length, "byte block length")) return nullptr;
    if (length <= 0) return nullptr;
    const unsigned char* bytes = ReadBytes(static_cast<size_t>(length), "byte block bytes");
    if (!bytes) return nullptr;
    return ZelDataCreate(kZelAllocatorDefault, bytes, length);
}

const void* TZelResurrectContext::ResurrectZelCharacterSet() {
    int32_t length;
    if (!ReadInt32(&length, "character set length")) return nullptr;
    if (length <= 0) return nullptr;
    const unsigned char* bitmap = ReadBytes(static_cast<size_t>(length), "character set bitmap");
    if (!bitmap) return nullptr;
    // The bitmap is not copied out of the stream: wrapped in place, dropped once the set is made.
    const __ZelData* wrapper =
        ZelDataCreateWithBytesNoCopy(kZelAllocatorDefault, bitmap, length, kZelAllocatorNull);
    if (!wrapper) return nullptr;
    const __ZelCharacterSet* set =
        ZelCharacterSetCreateWithBitmapRepresentation(kZelAllocatorDefault, wrapper);
    ZelRelease(wrapper);
    return set;
}

const void* TZelResurrectContext::ResurrectArrayOrSet(bool makeSet) {
    int32_t count;
    if (!ReadInt32(&count, makeSet ? "set count" : "array count")) return nullptr;
    if (count <= 0) {
        return makeSet ? static_cast<const void*>(
                             ZelSetCreate(kZelAllocatorDefault, nullptr, 0, &kZelTypeSetCallBacks))
                       : static_cast<const void*>(ZelArrayCreate(kZelAllocatorDefault, nullptr, 0,
                                                                 &kZelTypeArrayCallBacks));
    }
    TStackBuffer<const void*> members(
        CapacityFor(count, GetRemaining(), kZelStreamMinValueRecordSize));
    if (!members.IsValid()) {
        FailFromHere("no memory for %ld members, not resurrecting", count);
        return nullptr;
    }
    unsigned long read = 0;
    for (int32_t i = 0; i < count; ++i) {
        const void* member = Resurrect();
        if (!member) break;
        // Only a derived reader that yields a value out of fewer than 8 bytes gets here; the
        // container then ends like one whose member yielded nothing.
        if (read == members.GetCount()) {
            ZelRelease(member);
            break;
        }
        members[read++] = member;
    }
    // An array takes the members' references over: no retain and release per member.
    if (!makeSet) return ZelArrayCreateTakingValues(members.GetBuffer(), static_cast<ZelIndex>(read));
    const void* container = ZelSetCreate(kZelAllocatorDefault, members.GetBuffer(),
                                         static_cast<ZelIndex>(read), &kZelTypeSetCallBacks);
    while (read > 0) ZelRelease(members[--read]);
    return container;
}

const void* TZelResurrectContext::ResurrectZelArray() { return ResurrectArrayOrSet(false); }

const void* TZelResurrectContext::ResurrectZelSet() { return ResurrectArrayOrSet(true); }

const void* TZelResurrectContext::ResurrectZelDictionary() {
    int32_t count;
    if (!ReadInt32(&count, "dictionary count")) return nullptr;
    if (count <= 0) {
        return ZelDictionaryCreate(kZelAllocatorDefault, nullptr, nullptr, 0,
                                   &kZelTypeDictionaryKeyCallBacks,
                                   &kZelTypeDictionaryValueCallBacks);
    }
    // An entry is two records.
    unsigned long capacity = CapacityFor(count, GetRemaining(), 2 * kZelStreamMinValueRecordSize);
    TStackBuffer<const void*> keys(capacity);
    TStackBuffer<const void*> values(capacity);
    if (!keys.IsValid() || !values.IsValid()) {
        FailFromHere("no memory for %ld entries, not resurrecting", count);
        return nullptr;
    }
    unsigned long read = 0;
    for (int32_t i = 0; i < count; ++i) {
        // The value is read even when the key yielded nothing.
        const void* key = Resurrect();
        const void* value = Resurrect();
        if (!key || !value) {
            Report("ResurrectZelDictionary missing either a key or a value, truncating dictionary");
            if (key) ZelRelease(key);
            if (value) ZelRelease(value);
            break;
        }
        if (read == capacity) {
            ZelRelease(key);
            ZelRelease(value);
            break;
        }
        keys[read] = key;
        values[read] = value;
        ++read;
    }
    // The dictionary takes the entries' references over (and drops a repeated key's).
    return ZelDictionaryCreateTakingValues(keys.GetBuffer(), values.GetBuffer(),
                                           static_cast<ZelIndex>(read));
}

const void* TZelResurrectContext::ResurrectZelURL() {
    int32_t length;
    if (!ReadInt32(&length, "URL length")) return nullptr;
    if (length <= 0) {
        return ZelURLCreateWithBytes(fAllocator, kZeroByte, 0, kZelStringEncodingUTF8, nullptr);
    }
    const unsigned char* bytes = ReadBytes(static_cast<size_t>(length), "URL bytes");
    if (!bytes) return nullptr;
    // Made straight from the stream's bytes, which the URL copies into its own block.
    return ZelURLCreateWithBytes(fAllocator, bytes, length, kZelStringEncodingUTF8, nullptr);
}

const void* TZelResurrectContext::ResurrectZelUUID() {
    int32_t length;
    if (!ReadInt32(&length, "UUID length")) return nullptr;
    if (length <= 0) return nullptr;
    // Whatever the length says, a UUID is 16 bytes.
    const unsigned char* bytes = ReadBytes(16, "UUID bytes");
    if (!bytes) return nullptr;
    ZelUUIDBytes uuid;
    memcpy(uuid.bytes, bytes, 16);
    return ZelUUIDCreateFromUUIDBytes(fAllocator, uuid);
}
