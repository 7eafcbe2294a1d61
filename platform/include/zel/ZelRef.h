// C++ owner of one value-model reference. Two ways in: Adopt takes over a fresh Create/Copy
// result; Retain adds a reference to a borrowed Get result. The owner releases what it holds.
#ifndef ZEL_REF_H
#define ZEL_REF_H

#include <utility>
#include <zel/ZelBase.h>

namespace zel {

template <typename T>
class Ref {
public:
    Ref() = default;
    static Ref Adopt(const T* object) { return Ref(object); }
    static Ref Retain(const T* object) {
        if (object) ZelRetain(object);
        return Ref(object);
    }
    Ref(const Ref& other) : fObject(other.fObject) {
        if (fObject) ZelRetain(fObject);
    }
    Ref(Ref&& other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(fObject, other.fObject);
        return *this;
    }
    ~Ref() {
        if (fObject) ZelRelease(fObject);
    }
    const T* get() const { return fObject; }
    // Gives up ownership: the caller now owns the reference.
    const T* leak() { return std::exchange(fObject, nullptr); }
    explicit operator bool() const { return fObject != nullptr; }

private:
    explicit Ref(const T* object) : fObject(object) {}
    const T* fObject = nullptr;
};

// Mutable objects (a growable byte block, a mutable container) are handed out as non-const
// pointers; this owner keeps that.
template <typename T>
class MutableRef {
public:
    MutableRef() = default;
    static MutableRef Adopt(T* object) { return MutableRef(object); }
    MutableRef(const MutableRef&) = delete;
    MutableRef& operator=(const MutableRef&) = delete;
    MutableRef(MutableRef&& other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
    MutableRef& operator=(MutableRef&& other) noexcept {
        std::swap(fObject, other.fObject);
        return *this;
    }
    ~MutableRef() {
        if (fObject) ZelRelease(fObject);
    }
    T* get() const { return fObject; }
    T* leak() { return std::exchange(fObject, nullptr); }
    explicit operator bool() const { return fObject != nullptr; }

private:
    explicit MutableRef(T* object) : fObject(object) {}
    T* fObject = nullptr;
};

}  // namespace zel

#endif
