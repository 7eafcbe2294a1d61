#include "codec/TZelFlattenContext.h"

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "codec/TStackBuffer.h"

namespace {

// The value model's enumeration hands each member back here, and through the virtual Flatten the
// member is written in full before the next one arrives.
void FlattenSetElement(const void* value, void* context) {
    static_cast<TZelFlattenContext*>(context)->Flatten(value);
}

void FlattenArrayElement(const void* value, void* context) {
    static_cast<TZelFlattenContext*>(context)->Flatten(value);
}

void FlattenDictionaryElement(const void* key, const void* value, void* context) {
    auto* flattener = static_cast<TZelFlattenContext*>(context);
    flattener->Flatten(key);
    flattener->Flatten(value);
}

}  // namespace

TZelFlattenContext::TZelFlattenContext(__ZelData* stream, bool adopt)
    : fStream(stream), fOK(true), fDepth(0) {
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

void TZelFlattenContext::Fail() {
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
        ZelLog(kZelLogLevelError, "*** don't know how to flatten values nested deeper than %d levels",
               kZelStreamMaxDepth);
        Fail();
        return;
    }

    ZelTypeID type = ZelGetTypeID(value);
    ++fDepth;
    if (type == ZelStringGetTypeID()) {
        FlattenZelString(static_cast<const __ZelString*>(value));
    } else if (type == ZelNumberGetTypeID()) {
        FlattenZelNumber(static_cast<const __ZelNumber*>(value));
    } else if (type == ZelBooleanGetTypeID()) {
        FlattenZelBoolean(static_cast<const __ZelBoolean*>(value));
    } else if (type == ZelDictionaryGetTypeID()) {
        FlattenZelDictionary(static_cast<const __ZelDictionary*>(value));
    } else if (type == ZelArrayGetTypeID()) {
        FlattenZelArray(static_cast<const __ZelArray*>(value));
    } else if (type == ZelDataGetTypeID()) {
        FlattenZelData(static_cast<const __ZelData*>(value));
    } else if (type == ZelCharacterSetGetTypeID()) {
        FlattenZelCharacterSet(static_cast<const __ZelCharacterSet*>(value));
    } else if (type == ZelSetGetTypeID()) {
        FlattenZelSet(static_cast<const __ZelSet*>(value));
    } else if (type == ZelURLGetTypeID()) {
        FlattenZelURL(static_cast<const __ZelURL*>(value));
    } else if (type == ZelUUIDGetTypeID()) {
        FlattenZelUUID(static_cast<const __ZelUUID*>(value));
    } else {
        ZelLog(kZelLogLevelError, "*** don't know how to flatten type %d (object %@)",
               static_cast<int>(type), value);
        Fail();
    }
    --fDepth;
}

void TZelFlattenContext::FlattenZelString(const __ZelString* string) {
    StreamOutInt32(kTypeTagString);
    ZelIndex length = ZelStringGetLength(string);
    ZelRange range = ZelRangeMake(0, length);
    ZelIndex byteCount = 0;
    // Measured first, then converted into a buffer of exactly that size, rather than into one
    // sized for the worst case. Loss byte 0: a string that does not convert in full is written as
    // the empty string.
    ZelIndex converted =
        ZelStringGetBytes(string, range, kZelStringEncodingUTF8, 0, true, nullptr, 0, &byteCount);
    if (converted != length || byteCount < 0 || byteCount > INT32_MAX) {
        StreamOutInt32(0);
        return;
    }
    TStackBuffer<uint8_t> buffer(static_cast<unsigned long>(byteCount));
    if (!buffer.IsValid()) {
        ZelLog(kZelLogLevelError, "*** no memory to flatten a string of %ld bytes", long(byteCount));
        Fail();
        return;
    }
    ZelStringGetBytes(string, range, kZelStringEncodingUTF8, 0, true, buffer.GetBuffer(), byteCount,
                      &byteCount);
    StreamOutInt32(static_cast<int32_t>(byteCount));
    StreamOut(buffer.GetBuffer(), 1, byteCount);
}

void TZelFlattenContext::FlattenZelNumber(const __ZelNumber* number) {
    StreamOutInt32(kTypeTagNumber);
    ZelNumberType type = ZelNumberGetType(number);
    StreamOutInt32(type);
    ZelIndex size = ZelNumberGetByteSize(number);
    // The value model's sizes are at most 8; a larger one would overrun the buffer below.
    if (size < 0 || size > kZelStreamMaxNumberSize) size = 0;
    StreamOutInt32(static_cast<int32_t>(size));
    TStackBuffer<uint8_t> buffer(kZelStreamMaxNumberSize);
    ZelNumberGetValue(number, type, buffer.GetBuffer());
    StreamOut(buffer.GetBuffer(), static_cast<unsigned long>(size), 1);
}

void TZelFlattenContext::FlattenZelBoolean(const __ZelBoolean* boolean) {
    StreamOutInt32(kTypeTagBoolean);
    uint8_t byte = ZelBooleanGetValue(boolean) ? 1 : 0;
    StreamOutInt32(1);
    StreamOut(&byte, 1, 1);
}

void TZelFlattenContext::FlattenZelData(const __ZelData* data) {
    StreamOutInt32(kTypeTagData);
    ZelIndex length = ZelDataGetLength(data);
    StreamOutInt32(static_cast<int32_t>(length));
    StreamOut(ZelDataGetBytePtr(data), 1, length);
}

void TZelFlattenContext::FlattenZelCharacterSet(const __ZelCharacterSet* characterSet) {
    StreamOutInt32(kTypeTagCharacterSet);
    zel::Ref<__ZelData> bitmap =
        zel::Ref<__ZelData>::Adopt(ZelCharacterSetCreateBitmapRepresentation(kZelAllocatorDefault,
                                                                             characterSet));
    ZelIndex length = bitmap ? ZelDataGetLength(bitmap.get()) : 0;
    StreamOutInt32(static_cast<int32_t>(length));
    if (length > 0) StreamOut(ZelDataGetBytePtr(bitmap.get()), 1, length);
}

void TZelFlattenContext::FlattenZelArray(const __ZelArray* array) {
    StreamOutInt32(kTypeTagArray);
    ZelIndex count = ZelArrayGetCount(array);
    StreamOutInt32(static_cast<int32_t>(count));
    if (count != 0) ZelArrayApplyFunction(array, ZelRangeMake(0, count), FlattenArrayElement, this);
}

void TZelFlattenContext::FlattenZelDictionary(const __ZelDictionary* dictionary) {
    StreamOutInt32(kTypeTagDictionary);
    ZelIndex count = ZelDictionaryGetCount(dictionary);
    StreamOutInt32(static_cast<int32_t>(count));
    if (count != 0) ZelDictionaryApplyFunction(dictionary, FlattenDictionaryElement, this);
}

void TZelFlattenContext::FlattenZelSet(const __ZelSet* set) {
    StreamOutInt32(kTypeTagSet);
    ZelIndex count = ZelSetGetCount(set);
    StreamOutInt32(static_cast<int32_t>(count));
    if (count != 0) ZelSetApplyFunction(set, FlattenSetElement, this);
}

void TZelFlattenContext::FlattenZelURL(const __ZelURL* url) {
    StreamOutInt32(kTypeTagURL);
    // A relative URL travels in its absolute form; no base is written.
    zel::Ref<__ZelURL> absolute = zel::Ref<__ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
    ZelIndex length = absolute ? ZelURLGetBytes(absolute.get(), nullptr, 0) : 0;
    if (length <= 0 || length > INT32_MAX) {
        StreamOutInt32(0);
        return;
    }
    TStackBuffer<uint8_t> buffer(static_cast<unsigned long>(length));
    if (!buffer.IsValid()) {
        ZelLog(kZelLogLevelError, "*** no memory to flatten a URL of %ld bytes", long(length));
        Fail();
        return;
    }
    ZelURLGetBytes(absolute.get(), buffer.GetBuffer(), length);
    StreamOutInt32(static_cast<int32_t>(length));
    StreamOut(buffer.GetBuffer(), 1, length);
}

void TZelFlattenContext::FlattenZelUUID(const __ZelUUID* uuid) {
    StreamOutInt32(kTypeTagUUID);
    if (!uuid) {
        StreamOutInt32(0);
        return;
    }
    ZelUUIDBytes bytes = ZelUUIDGetUUIDBytes(uuid);
    StreamOutInt32(16);
    StreamOut(bytes.bytes, 1, 16);
}
