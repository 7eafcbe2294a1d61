// SPDX-License-Identifier: MIT
// C++ owner of one value-model reference. Two ways in: Adopt takes over a fresh Create/Copy
// result; Retain adds a reference to a borrowed Get result. The owner releases what it holds.
// Const-ness comes from T: Ref<const __ZelString> for the immutable objects the value model hands
// out as const pointers, Ref<__ZelData> for a growable block that is still written to.
#ifndef ZEL_REF_H
#define ZEL_REF_H

#include <zel/ZelBase.h>
#include <type_traits>
#include <utility>

namespace zel {

template <typename T>
class Ref {
public:
    Ref() = default;
    static Ref Adopt(T* object) { return Ref(object); }
    static Ref Retain(T* object) {
        if (object) ZelRetain(object);
        return Ref(object);
    }
    Ref(const Ref& other) : fObject(other.fObject) {
        if (fObject) ZelRetain(fObject);
    }
    Ref(Ref&& other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
    // A mutable owner hands its reference on to a const one, never the other way round.
    template <typename U>
    requires(!std::is_same_v<U, T> && std::is_convertible_v<U*, T*>) Ref(Ref<U>&& other)
    noexcept : fObject(other.release()) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(fObject, other.fObject);
        return *this;
    }
    ~Ref() {
        if (fObject) ZelRelease(fObject);
    }
    T* get() const { return fObject; }
    // Gives up ownership: the caller now owns the reference and must release it.
    [[nodiscard]] T* release() { return std::exchange(fObject, nullptr); }
    explicit operator bool() const { return fObject != nullptr; }

private:
    explicit Ref(T* object) : fObject(object) {}
    T* fObject = nullptr;
};

}  // namespace zel

#endif
