// SPDX-License-Identifier: MIT
// Arrays: the member pointers inline in the object's block for an immutable array, in a second
// growable block for a mutable one.
#include <cstdlib>
#include <cstring>
#include <string>

#include <zel/ZelArray.h>
#include "ZelObject.h"

// Keeps an ordered list of pointers and retains, compares, hashes and describes them through the
// callbacks stored in each array. An immutable array is allocated at its final size and filled by
// its creator, with the values right behind the struct. A mutable one starts with no values block
// and gets one from GrowTo, either at creation or on append. The isMutable flag therefore decides
// both whether changes are accepted and whether the finalizer has a second block to free. The
// count covers only slots that hold a value, as the finalizer releases every one of them.
struct __ZelArray {
    ZelObjectHeader header;
    ZelContainerCallBacks callBacks;
    const void** values;
    ZelIndex count;
    ZelIndex capacity;
    bool isMutable;
};

namespace {

// Leaves the count at zero; the creator raises it once the slots are filled. The callbacks are
// copied, so the caller's table need not outlive the array.
__ZelArray* AllocateArray(size_t inlineCount, const ZelArrayCallBacks* callBacks) {
    // Dividing the limit instead of multiplying the count keeps the size computation below from
    // wrapping.
    if (inlineCount > (static_cast<size_t>(PTRDIFF_MAX) - sizeof(__ZelArray)) / sizeof(void*))
        return nullptr;
    auto* array = static_cast<__ZelArray*>(
        ZelObjectAllocate(kZelArrayTypeID, sizeof(__ZelArray) + inlineCount * sizeof(void*)));
    if (!array) return nullptr;
    array->callBacks = callBacks ? *callBacks : kZelTypeArrayCallBacks;
    array->values = inlineCount ? reinterpret_cast<const void**>(array + 1) : nullptr;
    array->count = 0;
    array->capacity = static_cast<ZelIndex>(inlineCount);
    array->isMutable = false;
    return array;
}

// For mutable arrays only, because realloc cannot take the inline values of an immutable one. A
// null values pointer makes realloc act as malloc, and on failure the old block and capacity stay
// valid.
bool GrowTo(__ZelArray* array, ZelIndex capacity) {
    void* grown = realloc(array->values, static_cast<size_t>(capacity) * sizeof(void*));
    if (!grown) return false;
    array->values = static_cast<const void**>(grown);
    array->capacity = capacity;
    return true;
}

// A mutable array's capacity hint is honoured up to this many members at creation.
constexpr ZelIndex kLargestReservation = 1 << 16;

}  // namespace

ZelTypeID ZelArrayGetTypeID(void) { return kZelArrayTypeID; }

const __ZelArray* ZelArrayCreate(const __ZelAllocator*, const void** values, ZelIndex numValues,
                                 const ZelArrayCallBacks* callBacks) {
    if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
    __ZelArray* array = AllocateArray(static_cast<size_t>(numValues), callBacks);
    if (!array) return nullptr;
    for (ZelIndex i = 0; i < numValues; ++i)
        array->values[i] = ZelCallBackRetain(array->callBacks, values[i]);
    array->count = numValues;
    return array;
}

// Takes over the caller's references without retaining them, under the standard callbacks. If
// allocation fails they are released here, so the caller must not release them in either case. The
// values buffer itself stays with the caller.
const __ZelArray* ZelArrayCreateTakingValues(const void** values, ZelIndex numValues) {
    if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
    __ZelArray* array = AllocateArray(static_cast<size_t>(numValues), nullptr);
    if (!array) {
        for (ZelIndex i = 0; i < numValues; ++i) ZelRelease(values[i]);
        return nullptr;
    }
    if (numValues) memcpy(array->values, values, static_cast<size_t>(numValues) * sizeof(void*));
    array->count = numValues;
    return array;
}

// The capacity is only a hint: a hint of 100000 reserves 65536 slots, and a failed reservation is
// ignored because append will try to grow again.
__ZelArray* ZelArrayCreateMutable(const __ZelAllocator*, ZelIndex capacity,
                                  const ZelArrayCallBacks* callBacks) {
    if (capacity < 0) return nullptr;
    __ZelArray* array = AllocateArray(0, callBacks);
    if (!array) return nullptr;
    array->isMutable = true;
    if (capacity > 0)
        GrowTo(array, capacity < kLargestReservation ? capacity : kLargestReservation);
    return array;
}

ZelIndex ZelArrayGetCount(const __ZelArray* array) { return array->count; }

// The result is borrowed, not retained. Null means an index out of range, or a null that was
// stored as a value.
const void* ZelArrayGetValueAtIndex(const __ZelArray* array, ZelIndex index) {
    return index >= 0 && index < array->count ? array->values[index] : nullptr;
}

// An immutable array, or one that cannot grow, is left unchanged and the value is not retained.
void ZelArrayAppendValue(__ZelArray* array, const void* value) {
    if (!array->isMutable) return;
    // Capacity goes 0, 4, 8, 16 and so on, so repeated appends seldom reallocate.
    if (array->count == array->capacity &&
        !GrowTo(array, array->capacity < 4 ? 4 : array->capacity * 2))
        return;
    array->values[array->count++] = ZelCallBackRetain(array->callBacks, value);
}

void ZelArrayRemoveValueAtIndex(__ZelArray* array, ZelIndex index) {
    if (!array->isMutable || index < 0 || index >= array->count) return;
    const void* removed = array->values[index];
    // Removing index 1 of 5 moves the 3 values behind it down one slot.
    memmove(array->values + index, array->values + index + 1,
            static_cast<size_t>(array->count - index - 1) * sizeof(void*));
    --array->count;
    // Released last, when the array is consistent again, because the callback may run a finalizer
    // that uses this array.
    ZelCallBackRelease(array->callBacks, removed);
}

void ZelArrayApplyFunction(const __ZelArray* array, ZelRange range, ZelArrayApplierFunction applier,
                           void* context) {
    // Subtracting avoids the overflow that location + length could cause. With 5 values and a
    // length of 3, the last accepted location is 2.
    if (range.location < 0 || range.length < 0 || range.location > array->count - range.length)
        return;
    for (ZelIndex i = range.location; i < range.location + range.length; ++i)
        applier(array->values[i], context);
}

void ZelArrayFinalize(void* object) {
    auto* array = static_cast<__ZelArray*>(object);
    for (ZelIndex i = 0; i < array->count; ++i)
        ZelCallBackRelease(array->callBacks, array->values[i]);
    // Inline values go away with the object's own block, which ZelRelease frees after this
    // returns.
    if (array->isMutable) free(array->values);
}

// The first array's callbacks decide, and the second's are not consulted. Mutability plays no
// part, so a mutable and an immutable array can be equal.
bool ZelArrayEqual(const void* a, const void* b) {
    auto* x = static_cast<const __ZelArray*>(a);
    auto* y = static_cast<const __ZelArray*>(b);
    if (x->count != y->count) return false;
    for (ZelIndex i = 0; i < x->count; ++i)
        if (!ZelCallBackEqual(x->callBacks, x->values[i], y->values[i])) return false;
    return true;
}

ZelHashCode ZelArrayHash(const void* object) {
    auto* array = static_cast<const __ZelArray*>(object);
    // Starting from the count and multiplying by 31 at each step makes the hash depend on order.
    // The hash of a mutable array changes with its contents.
    ZelHashCode hash = ZelHashMix(static_cast<uint64_t>(array->count) ^ 0xa77a);
    for (ZelIndex i = 0; i < array->count; ++i)
        hash = ZelHashMix(hash * 31 + ZelCallBackHash(array->callBacks, array->values[i]));
    return hash;
}

// "(a, b, c)".
const __ZelString* ZelArrayCopyDescriptionImpl(const void* object) {
    auto* array = static_cast<const __ZelArray*>(object);
    std::string text = "(";
    for (ZelIndex i = 0; i < array->count; ++i) {
        if (i) text += ", ";
        ZelAppendDescription(text, array->callBacks, array->values[i]);
    }
    text += ")";
    return ZelStringCreateFromUTF8(text.data(), text.size());
}
