// SPDX-License-Identifier: MIT
// Core of the value model: forward declarations of the ten kinds, type identifiers, retain and
// release, equality, hashing, descriptions, allocators and container callbacks.
//
// Ownership rule: a function whose name contains Create or Copy returns a reference that the
// caller releases with ZelRelease; a Get function lends its result. Nothing here is ever given
// null unless the function says so.
#ifndef ZEL_BASE_H
#define ZEL_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZEL_EXTERN_C_BEGIN extern "C" {
#define ZEL_EXTERN_C_END }
#else
#define ZEL_EXTERN_C_BEGIN
#define ZEL_EXTERN_C_END
#endif

#define ZEL_EXPORT __attribute__((visibility("default")))

ZEL_EXTERN_C_BEGIN

typedef struct __ZelString __ZelString;
typedef struct __ZelNumber __ZelNumber;
typedef struct __ZelBoolean __ZelBoolean;
typedef struct __ZelData __ZelData;
typedef struct __ZelCharacterSet __ZelCharacterSet;
typedef struct __ZelArray __ZelArray;
typedef struct __ZelDictionary __ZelDictionary;
typedef struct __ZelSet __ZelSet;
typedef struct __ZelURL __ZelURL;
typedef struct __ZelUUID __ZelUUID;
typedef struct __ZelAllocator __ZelAllocator;

typedef unsigned long ZelTypeID;
typedef long ZelIndex;
typedef unsigned long ZelHashCode;

typedef struct {
    ZelIndex location;
    ZelIndex length;
} ZelRange;

static inline ZelRange ZelRangeMake(ZelIndex location, ZelIndex length) {
    ZelRange range = {location, length};
    return range;
}

// Allocators. kZelAllocatorDefault gives every object a heap block of its own. kZelAllocatorNull
// is used as the deallocator of a no-copy byte block whose bytes must never be freed.
ZEL_EXPORT extern const __ZelAllocator* const kZelAllocatorDefault;
ZEL_EXPORT extern const __ZelAllocator* const kZelAllocatorNull;

// A grouping allocator, for a reader that makes many small objects at once (the stream decoder
// does): numbers, UUIDs and URLs made with it share a few larger blocks, and a block is freed
// when the last object in it is released. The objects are like any others, retained, released
// and shared between threads as usual, but one of them kept keeps its block (up to 16 KiB)
// alive. Only the thread that created the allocator may make objects with it, and only until it
// is ended. When memory runs out this returns kZelAllocatorDefault, which ending leaves alone.
ZEL_EXPORT const __ZelAllocator* ZelAllocatorCreateGrouping(void);
// Ends a grouping allocator: the objects made with it live on.
ZEL_EXPORT void ZelAllocatorEndGrouping(const __ZelAllocator* allocator);

// Every object, whatever its kind.
ZEL_EXPORT ZelTypeID ZelGetTypeID(const void* object);
// Both do nothing for null (ZelRetain then returns null), so a failed Create can be released.
ZEL_EXPORT const void* ZelRetain(const void* object);
ZEL_EXPORT void ZelRelease(const void* object);
// The current number of references; immortal objects (the shared booleans, constant strings)
// report LONG_MAX.
ZEL_EXPORT long ZelGetRetainCount(const void* object);
// Value equality: the same kind and the same value; containers compare their members deeply.
// Either side may be null (null equals only null).
ZEL_EXPORT bool ZelEqual(const void* a, const void* b);
// Equal values hash alike.
ZEL_EXPORT ZelHashCode ZelHash(const void* object);
// A readable description of any object (what "%@" prints in ZelLog), on one line: a string's
// text; a number in decimal ("%.17g" for the float types); "true" / "false"; a byte block as
// "<0a0b0c>" (the first 64 bytes); an array "(a, b)"; a dictionary "{key = value; key = value}";
// a set "{(a, b)}"; a URL's own text, then " -- " and its base when it has one; a UUID's
// canonical text; a character set "<ZelCharacterSet U+0041-U+005A ...>"; other kinds
// "<name 0x...>". Containers list members in enumeration order.
ZEL_EXPORT const __ZelString* ZelCopyDescription(const void* object);
// The kind's name ("ZelString", ...), for tools and messages; null for an unknown identifier.
ZEL_EXPORT const char* ZelGetTypeName(ZelTypeID typeID);

// Container callbacks: how a container retains, releases, describes, compares and hashes what it
// holds. A null function pointer means: do nothing (retain/release), compare by identity (equal),
// hash the address (hash).
typedef const void* (*ZelRetainCallBack)(const __ZelAllocator* allocator, const void* value);
typedef void (*ZelReleaseCallBack)(const __ZelAllocator* allocator, const void* value);
typedef const __ZelString* (*ZelCopyDescriptionCallBack)(const void* value);
typedef bool (*ZelEqualCallBack)(const void* a, const void* b);
typedef ZelHashCode (*ZelHashCallBack)(const void* value);

typedef struct {
    ZelIndex version;
    ZelRetainCallBack retain;
    ZelReleaseCallBack release;
    ZelCopyDescriptionCallBack copyDescription;
    ZelEqualCallBack equal;
    ZelHashCallBack hash;
} ZelContainerCallBacks;

typedef ZelContainerCallBacks ZelArrayCallBacks;
typedef ZelContainerCallBacks ZelDictionaryKeyCallBacks;
typedef ZelContainerCallBacks ZelDictionaryValueCallBacks;
typedef ZelContainerCallBacks ZelSetCallBacks;

// The four standard sets: retain what is held, release it on destruction, compare and hash by
// value (ZelEqual, ZelHash).
ZEL_EXPORT extern const ZelContainerCallBacks kZelTypeArrayCallBacks;
ZEL_EXPORT extern const ZelContainerCallBacks kZelTypeDictionaryKeyCallBacks;
ZEL_EXPORT extern const ZelContainerCallBacks kZelTypeDictionaryValueCallBacks;
ZEL_EXPORT extern const ZelContainerCallBacks kZelTypeSetCallBacks;

// Kinds beyond the ten (the message port, or a test's own kind) register a class. Such objects
// are counted like any other; the codec does not know them.
typedef struct {
    const char* name;
    void (*finalize)(void* object);                             // may be null
    bool (*equal)(const void* a, const void* b);                // null: identity
    ZelHashCode (*hash)(const void* object);                    // null: address
    const __ZelString* (*copyDescription)(const void* object);  // null: "<name 0x...>"
} ZelRuntimeClass;

ZEL_EXPORT ZelTypeID ZelRuntimeRegisterClass(const ZelRuntimeClass* runtimeClass);
// A new object of a registered kind with `extraBytes` zeroed bytes of payload after the header;
// ZelRuntimeGetPayload gives their address.
ZEL_EXPORT const void* ZelRuntimeCreateInstance(const __ZelAllocator* allocator, ZelTypeID typeID,
                                                size_t extraBytes);
ZEL_EXPORT void* ZelRuntimeGetPayload(const void* object);

ZEL_EXTERN_C_END

#endif
