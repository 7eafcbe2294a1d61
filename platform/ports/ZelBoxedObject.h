// SPDX-License-Identifier: MIT
// A kind of counted object whose payload is one owned C++ object. Ports and received requests
// live in C++ but travel through the C API as value-model objects; this is the one place that
// registers such a kind, puts the owner into a fresh instance, finds it again and deletes it.
#ifndef ZEL_BOXED_OBJECT_H
#define ZEL_BOXED_OBJECT_H

#include <zel/ZelBase.h>
#include <memory>

namespace zel {

template <typename T>
class BoxedKind {
public:
    // Registered once, on first use, under `className` (a string with static storage).
    static ZelTypeID TypeID(const char* className) {
        static const ZelRuntimeClass runtimeClass = {className, Finalize, nullptr, nullptr,
                                                     nullptr};
        static const ZelTypeID typeID = ZelRuntimeRegisterClass(&runtimeClass);
        return typeID;
    }

    // A new instance of `typeID` that owns `payload`; null (payload deleted) when none can be had.
    static const void* Create(const __ZelAllocator* allocator, ZelTypeID typeID,
                              std::unique_ptr<T> payload) {
        // The payload is one pointer to the owned object.
        // NOLINTNEXTLINE(bugprone-sizeof-expression)
        const void* instance = ZelRuntimeCreateInstance(allocator, typeID, sizeof(T*));
        if (!instance) return nullptr;
        *static_cast<T**>(ZelRuntimeGetPayload(instance)) = payload.release();
        return instance;
    }

    // The owned object of an instance of `typeID`, or null for anything else.
    static T* Get(const void* object, ZelTypeID typeID) {
        if (!object || ZelGetTypeID(object) != typeID) return nullptr;
        return *static_cast<T* const*>(ZelRuntimeGetPayload(object));
    }

private:
    static void Finalize(void* object) {
        auto** slot = static_cast<T**>(ZelRuntimeGetPayload(object));
        T* owned = *slot;
        *slot = nullptr;
        delete owned;
    }
};

}  // namespace zel

#endif
