// SPDX-License-Identifier: MIT
// Dictionaries, immutable or mutable, hashed by key value. Enumeration is in insertion order, so
// that streams are deterministic. When a second key equal to one already present is given to
// ZelDictionaryCreate or ZelDictionaryAddValue, it is dropped with its value and the first entry
// stays; ZelDictionarySetValue replaces the value of an existing key and keeps its place.
#ifndef ZEL_DICTIONARY_H
#define ZEL_DICTIONARY_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

typedef void (*ZelDictionaryApplierFunction)(const void* key, const void* value, void* context);

ZEL_EXPORT ZelTypeID ZelDictionaryGetTypeID(void);

// Null callbacks mean kZelTypeDictionaryKeyCallBacks / kZelTypeDictionaryValueCallBacks.
ZEL_EXPORT const __ZelDictionary* ZelDictionaryCreate(
    const __ZelAllocator* allocator, const void** keys, const void** values, ZelIndex numValues,
    const ZelDictionaryKeyCallBacks* keyCallBacks,
    const ZelDictionaryValueCallBacks* valueCallBacks);
// An immutable dictionary with the standard callbacks that takes over the caller's reference to
// each key and value instead of retaining them (for a decoder); a key equal to an earlier one is
// released with its value. The references are the dictionary's whatever happens: on failure they
// are released.
ZEL_EXPORT const __ZelDictionary* ZelDictionaryCreateTakingValues(const void** keys,
                                                                  const void** values,
                                                                  ZelIndex numValues);
// capacity is a hint only; a mutable dictionary grows as needed.
ZEL_EXPORT __ZelDictionary* ZelDictionaryCreateMutable(
    const __ZelAllocator* allocator, ZelIndex capacity,
    const ZelDictionaryKeyCallBacks* keyCallBacks,
    const ZelDictionaryValueCallBacks* valueCallBacks);
ZEL_EXPORT ZelIndex ZelDictionaryGetCount(const __ZelDictionary* dictionary);
// Borrowed; null when absent.
ZEL_EXPORT const void* ZelDictionaryGetValue(const __ZelDictionary* dictionary, const void* key);
ZEL_EXPORT bool ZelDictionaryGetValueIfPresent(const __ZelDictionary* dictionary, const void* key,
                                               const void** value);
// Fills keys and values (either may be null) in enumeration order.
ZEL_EXPORT void ZelDictionaryGetKeysAndValues(const __ZelDictionary* dictionary, const void** keys,
                                              const void** values);
ZEL_EXPORT void ZelDictionaryAddValue(__ZelDictionary* dictionary, const void* key,
                                      const void* value);
ZEL_EXPORT void ZelDictionarySetValue(__ZelDictionary* dictionary, const void* key,
                                      const void* value);
ZEL_EXPORT void ZelDictionaryRemoveValue(__ZelDictionary* dictionary, const void* key);
// Calls the applier once per entry, in enumeration order, before returning.
ZEL_EXPORT void ZelDictionaryApplyFunction(const __ZelDictionary* dictionary,
                                           ZelDictionaryApplierFunction applier, void* context);

ZEL_EXTERN_C_END

#endif
