// SPDX-License-Identifier: MIT
// Small makers for value-model tests: each returns an owner of a fresh object.
#ifndef XTUI_TESTS_VALUE_MODEL_SUPPORT_H
#define XTUI_TESTS_VALUE_MODEL_SUPPORT_H

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vmtest {

using AnyRef = zel::Ref<const void>;

// The text ends at its first zero byte, and ill-formed UTF-8 gives an empty owner, so tests that
// pass unusual bytes should check the result before using it.
inline zel::Ref<const __ZelString> Str(const char* utf8) {
    return zel::Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, utf8, kZelStringEncodingUTF8));
}

// Takes raw UTF-16 units, so a test can build strings that no UTF-8 text gives, such as one with
// an unpaired surrogate.
inline zel::Ref<const __ZelString> Utf16(std::initializer_list<uint16_t> units) {
    std::vector<uint16_t> v(units);
    return zel::Ref<const __ZelString>::Adopt(ZelStringCreateWithCharacters(
        kZelAllocatorDefault, v.data(), static_cast<ZelIndex>(v.size())));
}

// Only the address of the value is passed on, and the compiler cannot check it against the type
// argument: T must be the C type that the number type stands for.
template <typename T>
zel::Ref<const __ZelNumber> Num(ZelNumberType type, T value) {
    return zel::Ref<const __ZelNumber>::Adopt(ZelNumberCreate(kZelAllocatorDefault, type, &value));
}

// Takes a std::string for its length, so zero bytes inside count as data.
inline zel::Ref<const __ZelData> Bytes(const std::string& bytes) {
    return zel::Ref<const __ZelData>::Adopt(
        ZelDataCreate(kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<ZelIndex>(bytes.size())));
}

inline zel::Ref<const __ZelArray> Array(std::initializer_list<const void*> values) {
    std::vector<const void*> v(values);
    return zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreate(kZelAllocatorDefault, v.data(), static_cast<ZelIndex>(v.size()), nullptr));
}

// The count passed on is that of the list, with any duplicates still in it; folding them is left
// to the set.
inline zel::Ref<const __ZelSet> Set(std::initializer_list<const void*> values) {
    std::vector<const void*> v(values);
    return zel::Ref<const __ZelSet>::Adopt(
        ZelSetCreate(kZelAllocatorDefault, v.data(), static_cast<ZelIndex>(v.size()), nullptr));
}

// Alternating keys and values.
inline zel::Ref<const __ZelDictionary> Dict(std::initializer_list<const void*> keysAndValues) {
    // {k1, v1, k2, v2} is split into keys {k1, k2} and values {v1, v2}, paired by position. The
    // list must have an even length, because the count below is taken from the keys alone.
    std::vector<const void*> keys, values;
    bool isKey = true;
    for (const void* item : keysAndValues) {
        (isKey ? keys : values).push_back(item);
        isKey = !isKey;
    }
    return zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys.data(), values.data(),
                            static_cast<ZelIndex>(keys.size()), nullptr, nullptr));
}

// Gives an empty owner when the text is not a URL reference. The length is taken with strlen, so a
// text with a zero byte inside has to go to ZelURLCreateWithBytes directly.
inline zel::Ref<const __ZelURL> Url(const char* text, const __ZelURL* base = nullptr) {
    return zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithBytes(kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text),
                              static_cast<ZelIndex>(strlen(text)), kZelStringEncodingUTF8, base));
}

// The UTF-8 text of a string (empty when it cannot be converted in full).
inline std::string Text(const __ZelString* string) {
    // The length comes from the call and not from a terminator, so zero bytes inside the string
    // are kept. A null string also gives "", so check for null first where the difference matters.
    ZelIndex length = 0;
    const char* utf8 = string ? ZelStringGetUTF8Ptr(string, &length) : nullptr;
    return utf8 ? std::string(utf8, static_cast<size_t>(length)) : std::string();
}

inline std::string Description(const void* object) {
    // The description is a new string owned here; it is released on return, after its text has
    // been copied out.
    auto description = zel::Ref<const __ZelString>::Adopt(ZelCopyDescription(object));
    return Text(description.get());
}

}  // namespace vmtest

#endif
