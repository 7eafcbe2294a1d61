// SPDX-License-Identifier: MIT
#include "TZelFlattenContext.h"

#include <algorithm>
#include <cstring>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "TStackBuffer.h"

namespace {

// The value model's enumeration hands each member back here, and through the virtual Flatten the
// member is written in full before the next one arrives.
void FlattenSetElement(const void* value, void* context) {
    static_cast<TZelFlattenContext*>(context)->FlattenMember(value);
}

void FlattenArrayElement(const void* value, void* context) {
    static_cast<TZelFlattenContext*>(context)->FlattenMember(value);
}

// A key and its value count as one member.
void FlattenDictionaryElement(const void* key, const void* value, void* context) {
    auto* flattener = static_cast<TZelFlattenContext*>(context);
    flattener->Flatten(key);
    flattener->FlattenMember(value);
}

// Room ahead is made for containers of at least this many members, once this many are written.
constexpr ZelIndex kMembersSampled = 8;
constexpr ZelIndex kMembersForRoomAhead = 32;
// Never more room ahead than the largest body a message port carries.
constexpr ZelIndex kMostRoomAhead = ZelIndex{64} * 1024 * 1024;

// The ten kinds' identifiers are constants of the value model: read once, not through a call
// into the library for every value written.
struct KindIDs {
    ZelTypeID string, number, boolean, dictionary, array, data, characterSet, set, url, uuid;
};

const KindIDs& TheKindIDs() {
    static const KindIDs ids = {ZelStringGetTypeID(),       ZelNumberGetTypeID(),
                                ZelBooleanGetTypeID(),      ZelDictionaryGetTypeID(),
                                ZelArrayGetTypeID(),        ZelDataGetTypeID(),
                                ZelCharacterSetGetTypeID(), ZelSetGetTypeID(),
                                ZelURLGetTypeID(),          ZelUUIDGetTypeID()};
    return ids;
}

}  // namespace

TZelFlattenContext::TZelFlattenContext(__ZelData* stream, bool adopt)
    : fStream(stream), fOK(true), fDepth(0), fAppendOnly(false) {
    if (fStream && !adopt) ZelRetain(fStream);
}

TZelFlattenContext::~TZelFlattenContext() {
    if (fStream) ZelRelease(fStream);
}

__ZelData* TZelFlattenContext::GetStream() const { return fStream; }

const uint8_t* TZelFlattenContext::GetBytePtr() const {
    return fStream ? ZelDataGetBytePtr(fStream) : nullptr;
}

ZelIndex TZelFlattenContext::GetLength() const { return fStream ? ZelDataGetLength(fStream) : 0; }

void TZelFlattenContext::StreamOut(const void* bytes, unsigned long size, long count) {
    if (!fStream) return;
    ZelDataAppendBytes(fStream, static_cast<const uint8_t*>(bytes),
                       static_cast<ZelIndex>(size * static_cast<unsigned long>(count)));
}

uint8_t* TZelFlattenContext::ReserveRecord(size_t size) {
    if (!fStream || fAppendOnly) return nullptr;
    // The block checks that its length cannot overflow; only the conversion is left to check.
    if (size > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
    // Not cleared first: the caller writes the whole record at once.
    uint8_t* record = ZelDataAppendUninitialized(fStream, static_cast<ZelIndex>(size));
    // A block that may not grow this far (or at all) keeps its length; from then on the stream is
    // appended to field by field, which writes what fits, as it always has.
    if (!record) fAppendOnly = true;
    return record;
}

// Records up to this size (all but long strings, URLs and byte blocks) are gathered on the stack
// and appended in one call.
constexpr size_t kSmallRecordLength = 256;

template <size_t N>
void TZelFlattenContext::StreamOutRecord(const int32_t (&fields)[N], const void* payload,
                                         size_t payloadLength) {
    size_t size = sizeof fields + payloadLength;
    if (size <= kSmallRecordLength && fStream && !fAppendOnly) {
        uint8_t small[kSmallRecordLength];
        memcpy(small, fields, sizeof fields);
        if (payloadLength) memcpy(small + sizeof fields, payload, payloadLength);
        ZelIndex length = ZelDataGetLength(fStream);
        ZelDataAppendBytes(fStream, small, static_cast<ZelIndex>(size));
        if (ZelDataGetLength(fStream) == length + static_cast<ZelIndex>(size)) return;
        // Refused as a whole (a block with a capacity, or not growable): field by field from now.
        fAppendOnly = true;
    }
    uint8_t* record = ReserveRecord(size);
    if (!record) {
        for (int32_t field : fields) StreamOutInt32(field);
        if (payloadLength) StreamOut(payload, 1, static_cast<long>(payloadLength));
        return;
    }
    // Fixed-size copies: the compiler writes the fields in place.
    memcpy(record, fields, sizeof fields);
    if (payloadLength) memcpy(record + sizeof fields, payload, payloadLength);
}

TZelFlattenContext::MemberRun* TZelFlattenContext::BeginMembers(MemberRun* run, ZelIndex members) {
    MemberRun* outer = fMembers;
    if (fMakesRoomAhead && members >= kMembersForRoomAhead && fStream && !fAppendOnly) {
        *run = {ZelDataGetLength(fStream), members, 0};
        fMembers = run;
    } else {
        fMembers = nullptr;
    }
    return outer;
}

void TZelFlattenContext::FlattenMember(const void* value) {
    MemberRun* run = fMembers;
    Flatten(value);
    if (!run || ++run->written != kMembersSampled || !fOK || fAppendOnly) return;
    // The rest are taken to be as large as these, and an eighth more.
    ZelIndex length = ZelDataGetLength(fStream);
    ZelIndex perMember = (length - run->start) / run->written;
    ZelIndex rest = run->members - run->written;
    if (perMember <= 0 || rest > (kMostRoomAhead - length) / perMember) return;
    ZelIndex room = rest * perMember;
    room = std::min(room + room / 8, kMostRoomAhead - length);
    // Room only: nothing is cleared that the writers overwrite anyway.
    ZelDataReserveCapacity(fStream, length + room);
}

void TZelFlattenContext::FailAndLog(std::string what) {
    ZelLog(kZelLogLevelError, "*** %s", what.c_str());
    Fail(std::move(what));
}

void TZelFlattenContext::Fail(std::string what) {
    if (!fFirstFailure)
        fFirstFailure = ZelStreamFailure{std::move(what), static_cast<size_t>(GetLength())};
    fOK = false;
    // Everything goes, also bytes that were in the stream before this context was made: a
    // half-written graph must never be sent.
    if (fStream) ZelDataSetLength(fStream, 0);
}

void TZelFlattenContext::Flatten(const void* value) {
    if (!value || !fOK) return;

    // A graph deeper than the reader accepts (or one that contains itself) would be written
    // without end or could not be read back; it fails like a kind we do not know.
    if (fDepth >= kZelStreamMaxDepth) {
        FailAndLog(ZelStreamFormatFailure(
            "don't know how to flatten values nested deeper than %d levels", kZelStreamMaxDepth));
        return;
    }

    const KindIDs& kinds = TheKindIDs();
    ZelTypeID type = ZelGetTypeID(value);
    ++fDepth;
    if (type == kinds.string) {
        FlattenZelString(static_cast<const __ZelString*>(value));
    } else if (type == kinds.number) {
        FlattenZelNumber(static_cast<const __ZelNumber*>(value));
    } else if (type == kinds.boolean) {
        FlattenZelBoolean(static_cast<const __ZelBoolean*>(value));
    } else if (type == kinds.dictionary) {
        FlattenZelDictionary(static_cast<const __ZelDictionary*>(value));
    } else if (type == kinds.array) {
        FlattenZelArray(static_cast<const __ZelArray*>(value));
    } else if (type == kinds.data) {
        FlattenZelData(static_cast<const __ZelData*>(value));
    } else if (type == kinds.characterSet) {
        FlattenZelCharacterSet(static_cast<const __ZelCharacterSet*>(value));
    } else if (type == kinds.set) {
        FlattenZelSet(static_cast<const __ZelSet*>(value));
    } else if (type == kinds.url) {
        FlattenZelURL(static_cast<const __ZelURL*>(value));
    } else if (type == kinds.uuid) {
        FlattenZelUUID(static_cast<const __ZelUUID*>(value));
    } else {
        ZelLog(kZelLogLevelError, "*** don't know how to flatten type %d (object %@)",
               static_cast<int>(type), value);
        Fail(ZelStreamFormatFailure("don't know how to flatten type %d", static_cast<int>(type)));
    }
    --fDepth;
}

// Each writer gathers its record's fields first and appends the record in one piece, so the stream
// grows once per record; the bytes are those of one append per field.

void TZelFlattenContext::FlattenZelString(const __ZelString* string) {
    // A string that holds its text as UTF-8 (all but those with a lone surrogate) is written from
    // there: the same bytes as converting it in full.
    ZelIndex utf8Length = 0;
    if (const char* utf8 = ZelStringGetUTF8Ptr(string, &utf8Length)) {
        if (utf8Length <= INT32_MAX) {
            StreamOutRecord({kTypeTagString, static_cast<int32_t>(utf8Length)}, utf8,
                            static_cast<size_t>(utf8Length));
            return;
        }
    }
    ZelIndex length = ZelStringGetLength(string);
    ZelRange range = ZelRangeMake(0, length);
    ZelIndex byteCount = 0;
    // Measured first, then converted into a buffer of exactly that size, rather than into one
    // sized for the worst case. Loss byte 0: a string that does not convert in full is written as
    // the empty string.
    ZelIndex converted =
        ZelStringGetBytes(string, range, kZelStringEncodingUTF8, 0, true, nullptr, 0, &byteCount);
    if (converted != length || byteCount < 0 || byteCount > INT32_MAX) {
        StreamOutRecord({kTypeTagString, 0});
        return;
    }
    TStackBuffer<uint8_t> buffer(static_cast<unsigned long>(byteCount));
    if (!buffer.IsValid()) {
        FailAndLog(
            ZelStreamFormatFailure("no memory to flatten a string of %ld bytes", long(byteCount)));
        return;
    }
    ZelStringGetBytes(string, range, kZelStringEncodingUTF8, 0, true, buffer.GetBuffer(), byteCount,
                      &byteCount);
    StreamOutRecord({kTypeTagString, static_cast<int32_t>(byteCount)}, buffer.GetBuffer(),
                    static_cast<size_t>(byteCount));
}

void TZelFlattenContext::FlattenZelNumber(const __ZelNumber* number) {
    ZelNumberType type = ZelNumberGetType(number);
    ZelIndex size = ZelNumberGetByteSize(number);
    // The value model's sizes are at most 8; a larger one would overrun the buffer below.
    if (size < 0 || size > kZelStreamMaxNumberSize) size = 0;
    TStackBuffer<uint8_t> buffer(kZelStreamMaxNumberSize);
    ZelNumberGetValue(number, type, buffer.GetBuffer());
    StreamOutRecord({kTypeTagNumber, static_cast<int32_t>(type), static_cast<int32_t>(size)},
                    buffer.GetBuffer(), static_cast<size_t>(size));
}

void TZelFlattenContext::FlattenZelBoolean(const __ZelBoolean* boolean) {
    uint8_t byte = ZelBooleanGetValue(boolean) ? 1 : 0;
    StreamOutRecord({kTypeTagBoolean, 1}, &byte, 1);
}

void TZelFlattenContext::FlattenZelData(const __ZelData* data) {
    ZelIndex length = ZelDataGetLength(data);
    // The length field has 32 bits: a longer block cannot be written, and cut to 32 bits it would
    // announce a length its bytes do not have.
    if (length > INT32_MAX) {
        FailAndLog(
            ZelStreamFormatFailure("byte block of %ld bytes is too long to flatten", long(length)));
        return;
    }
    if (length <= 0) {
        StreamOutRecord({kTypeTagData, static_cast<int32_t>(length)});
        return;
    }
    if (static_cast<size_t>(length) <= kSmallRecordLength - 8 || data != fStream) {
        StreamOutRecord({kTypeTagData, static_cast<int32_t>(length)}, ZelDataGetBytePtr(data),
                        static_cast<size_t>(length));
        return;
    }
    // The block is the stream itself, whose bytes can move as it grows: they are taken only
    // after it has.
    uint8_t* record = ReserveRecord(8 + static_cast<size_t>(length));
    if (!record) {
        StreamOutInt32(kTypeTagData);
        StreamOutInt32(static_cast<int32_t>(length));
        StreamOut(ZelDataGetBytePtr(data), 1, length);
        return;
    }
    int32_t fields[2] = {kTypeTagData, static_cast<int32_t>(length)};
    memcpy(record, fields, sizeof fields);
    memcpy(record + sizeof fields, ZelDataGetBytePtr(data), static_cast<size_t>(length));
}

void TZelFlattenContext::FlattenZelCharacterSet(const __ZelCharacterSet* characterSet) {
    zel::Ref<const __ZelData> bitmap = zel::Ref<const __ZelData>::Adopt(
        ZelCharacterSetCreateBitmapRepresentation(kZelAllocatorDefault, characterSet));
    ZelIndex length = bitmap ? ZelDataGetLength(bitmap.get()) : 0;
    StreamOutRecord({kTypeTagCharacterSet, static_cast<int32_t>(length)},
                    length > 0 ? ZelDataGetBytePtr(bitmap.get()) : nullptr,
                    length > 0 ? static_cast<size_t>(length) : 0);
}

void TZelFlattenContext::FlattenZelArray(const __ZelArray* array) {
    ZelIndex count = ZelArrayGetCount(array);
    StreamOutRecord({kTypeTagArray, static_cast<int32_t>(count)});
    if (count == 0) return;
    MemberRun run;
    MemberRun* outer = BeginMembers(&run, count);
    ZelArrayApplyFunction(array, ZelRangeMake(0, count), FlattenArrayElement, this);
    fMembers = outer;
}

void TZelFlattenContext::FlattenZelDictionary(const __ZelDictionary* dictionary) {
    ZelIndex count = ZelDictionaryGetCount(dictionary);
    StreamOutRecord({kTypeTagDictionary, static_cast<int32_t>(count)});
    if (count == 0) return;
    MemberRun run;
    MemberRun* outer = BeginMembers(&run, count);
    ZelDictionaryApplyFunction(dictionary, FlattenDictionaryElement, this);
    fMembers = outer;
}

void TZelFlattenContext::FlattenZelSet(const __ZelSet* set) {
    ZelIndex count = ZelSetGetCount(set);
    StreamOutRecord({kTypeTagSet, static_cast<int32_t>(count)});
    if (count == 0) return;
    MemberRun run;
    MemberRun* outer = BeginMembers(&run, count);
    ZelSetApplyFunction(set, FlattenSetElement, this);
    fMembers = outer;
}

void TZelFlattenContext::FlattenZelURL(const __ZelURL* url) {
    // A relative URL travels in its absolute form; no base is written. An absolute one is its own.
    const __ZelURL* absolute = url;
    zel::Ref<const __ZelURL> resolved;
    if (ZelURLGetBaseURL(url)) {
        resolved = zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
        absolute = resolved.get();
    }
    // One relative to a relative base has no absolute form: written as length 0 it would read
    // back as the empty URL, so it fails like any other value that cannot be written.
    if (!absolute) {
        FailAndLog(
            "URL without an absolute form (relative to a relative base) cannot be flattened");
        return;
    }
    ZelIndex length = ZelURLGetBytes(absolute, nullptr, 0);
    if (length <= 0 || length > INT32_MAX) {
        StreamOutRecord({kTypeTagURL, 0});
        return;
    }
    // The text goes straight into the record in the stream.
    const int32_t fields[2] = {kTypeTagURL, static_cast<int32_t>(length)};
    if (uint8_t* record = ReserveRecord(sizeof fields + static_cast<size_t>(length))) {
        memcpy(record, fields, sizeof fields);
        ZelURLGetBytes(absolute, record + sizeof fields, length);
        return;
    }
    TStackBuffer<uint8_t> buffer(static_cast<unsigned long>(length));
    if (!buffer.IsValid()) {
        FailAndLog(ZelStreamFormatFailure("no memory to flatten a URL of %ld bytes", long(length)));
        return;
    }
    ZelURLGetBytes(absolute, buffer.GetBuffer(), length);
    StreamOutRecord(fields, buffer.GetBuffer(), static_cast<size_t>(length));
}

void TZelFlattenContext::FlattenZelUUID(const __ZelUUID* uuid) {
    if (!uuid) {
        StreamOutRecord({kTypeTagUUID, 0});
        return;
    }
    ZelUUIDBytes bytes = ZelUUIDGetUUIDBytes(uuid);
    StreamOutRecord({kTypeTagUUID, 16}, bytes.bytes, 16);
}
