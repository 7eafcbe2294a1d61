// SPDX-License-Identifier: MIT
// A scratch array sized at run time that needs no heap block for small counts: up to
// kTStackBufferInlineCount elements live inside the object, larger counts take one malloc block of
// the allocator's rounded-up size. The codec uses it for conversion bytes and for the member
// references of a container being read, where almost every count is small.
#ifndef XTUI_CODEC_TSTACK_BUFFER_H
#define XTUI_CODEC_TSTACK_BUFFER_H

#include <malloc.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

constexpr unsigned long kTStackBufferInlineCount = 30;

template <typename T>
class TStackBuffer {
    // The storage is raw memory handed out uninitialised; only plain element types fit that.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit TStackBuffer(unsigned long count) : fCount(count), fStorage(fInline) {
        if (count <= kTStackBufferInlineCount) return;
        // A count whose byte size does not fit a size_t cannot be allocated; it fails like any
        // other allocation.
        if (count > SIZE_MAX / sizeof(T)) {
            fStorage = nullptr;
            return;
        }
        fStorage = static_cast<T*>(malloc(count * sizeof(T)));
    }

    ~TStackBuffer() {
        if (fStorage != fInline) free(fStorage);
    }

    TStackBuffer(const TStackBuffer&) = delete;
    TStackBuffer& operator=(const TStackBuffer&) = delete;

    // False when the heap block could not be allocated; the buffer then has no storage at all.
    bool IsValid() const { return fStorage != nullptr; }
    bool IsInline() const { return fStorage == fInline; }
    unsigned long GetCount() const { return fCount; }
    // Asked of the allocator only when wanted: the codec's own use never needs more than the count.
    unsigned long GetCapacity() const {
        if (fStorage == fInline) return kTStackBufferInlineCount;
        return fStorage ? malloc_usable_size(fStorage) / sizeof(T) : 0;
    }
    T* GetBuffer() { return fStorage; }
    const T* GetBuffer() const { return fStorage; }
    T& operator[](unsigned long index) { return fStorage[index]; }
    const T& operator[](unsigned long index) const { return fStorage[index]; }

private:
    unsigned long fCount;
    T fInline[kTStackBufferInlineCount];
    T* fStorage;
};

#endif
