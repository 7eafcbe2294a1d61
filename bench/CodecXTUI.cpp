// SPDX-License-Identifier: MIT
// xtui: value-model trees, flattened into a fresh growable byte block as the agent client does,
// resurrected with the bounded constructor as the agent client reads a reply.
#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "BenchCodec.h"
#include "ZelStreamBlock.h"

namespace {

// Creates Zel objects from the value model, flattens them into a byte block, reads such a block
// back and counts the objects in the result. CreateValue returns a reference that its caller must
// release: containers are built from a temporary list of children whose references are dropped
// afterwards, and the codec adopts the root's reference in a Ref. Decode goes the other way and
// gives up the Ref's hold, so the caller owns the tree until FreeTree. Prepare supplies the root
// that both encode methods flatten.
const void* CreateValue(const BenchValue& value) {
    switch (value.kind) {
        case BenchValue::Kind::String:
            return ZelStringCreateWithBytes(
                kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(value.text.data()),
                static_cast<ZelIndex>(value.text.size()), kZelStringEncodingUTF8, true);
        case BenchValue::Kind::URL:
            return ZelURLCreateWithBytes(
                kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(value.text.data()),
                static_cast<ZelIndex>(value.text.size()), kZelStringEncodingUTF8, nullptr);
        case BenchValue::Kind::Integer: {
            // Integers that fit are created as int, both limits included, and the rest as 64-bit.
            // So 2147483647 takes this branch and 2147483648 the one below.
            if (value.integer >= INT32_MIN && value.integer <= INT32_MAX) {
                int32_t small = static_cast<int32_t>(value.integer);
                // The number is read through a pointer, so the type constant has to match the
                // width of the variable it points to; hence the separate 32-bit copy.
                return ZelNumberCreate(kZelAllocatorDefault, kZelNumberIntType, &small);
            }
            return ZelNumberCreate(kZelAllocatorDefault, kZelNumberSInt64Type, &value.integer);
        }
        case BenchValue::Kind::Real:
            return ZelNumberCreate(kZelAllocatorDefault, kZelNumberFloat64Type, &value.real);
        case BenchValue::Kind::Boolean: return value.boolean ? kZelBooleanTrue : kZelBooleanFalse;
        case BenchValue::Kind::Array: {
            std::vector<const void*> elements;
            for (const BenchValue& element : value.elements)
                elements.push_back(CreateValue(element));
            const void* array =
                ZelArrayCreate(kZelAllocatorDefault, elements.data(),
                               static_cast<ZelIndex>(elements.size()), &kZelTypeArrayCallBacks);
            // The array was created with the type callbacks and holds its own references, so the
            // ones from CreateValue are dropped here. Without this the elements would outlive the
            // array.
            for (const void* element : elements) ZelRelease(element);
            return array;
        }
        case BenchValue::Kind::Dictionary: {
            std::vector<const void*> keys, values;
            for (const auto& [key, entryValue] : value.entries) {
                // Keys go through the same path as string values, and keys and values are pushed
                // in step because the dictionary pairs them by index.
                keys.push_back(CreateValue(BenchValue::String(key)));
                values.push_back(CreateValue(entryValue));
            }
            const void* dictionary = ZelDictionaryCreate(
                kZelAllocatorDefault, keys.data(), values.data(),
                static_cast<ZelIndex>(keys.size()), &kZelTypeDictionaryKeyCallBacks,
                &kZelTypeDictionaryValueCallBacks);
            for (const void* key : keys) ZelRelease(key);
            for (const void* entryValue : values) ZelRelease(entryValue);
            return dictionary;
        }
    }
    return nullptr;
}

// Declared ahead because the two callbacks below call it and it passes them to the apply
// functions.
size_t CountObjects(const void* object);

// The context is the address of the caller's count, so each level of the recursion adds its
// subtotal to its parent's.
void CountArrayElement(const void* value, void* context) {
    *static_cast<size_t*>(context) += CountObjects(value);
}

void CountDictionaryEntry(const void* key, const void* value, void* context) {
    *static_cast<size_t*>(context) += CountObjects(key) + CountObjects(value);
}

// One for the object, plus its children; dictionary keys count too. A dictionary holding one URL
// under one key gives 1 + 1 + 1 = 3, as the URL is a single object.
size_t CountObjects(const void* object) {
    size_t count = 1;
    ZelTypeID type = ZelGetTypeID(object);
    if (type == ZelArrayGetTypeID()) {
        const __ZelArray* array = static_cast<const __ZelArray*>(object);
        ZelArrayApplyFunction(array, ZelRangeMake(0, ZelArrayGetCount(array)), CountArrayElement,
                              &count);
    } else if (type == ZelDictionaryGetTypeID()) {
        ZelDictionaryApplyFunction(static_cast<const __ZelDictionary*>(object),
                                   CountDictionaryEntry, &count);
    }
    return count;
}

class XTUICodec final : public BenchCodec {
public:
    const char* Name() const override { return "xtui"; }

    void Prepare(const BenchValue& value) override {
        // Adopt takes over the reference CreateValue returned without adding another; a retaining
        // Ref would leak the tree.
        fRoot = zel::Ref<const void>::Adopt(CreateValue(value));
    }

    size_t Encode() override {
        // The block is released when the Ref goes out of scope, so the measured encode covers its
        // creation and its release.
        zel::Ref<__ZelData> stream = ZelStreamCreateBlock(fRoot.get());
        return static_cast<size_t>(ZelDataGetLength(stream.get()));
    }

    std::string EncodedBytes() override {
        zel::Ref<__ZelData> stream = ZelStreamCreateBlock(fRoot.get());
        return std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(stream.get())),
                           static_cast<size_t>(ZelDataGetLength(stream.get())));
    }

    void* Decode(const std::string& bytes) override {
        zel::Ref<const void> tree =
            ZelStreamCopyValue(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // release() empties the Ref without dropping the reference, otherwise the tree would be
        // freed on return. The const_cast only fits the void* of the shared interface.
        return const_cast<void*>(tree.release());
    }

    void FreeTree(void* tree) override { ZelRelease(tree); }
    size_t CountValues(void* tree) override { return CountObjects(tree); }

private:
    zel::Ref<const void> fRoot;
};

}  // namespace

const void* CreateXTUIValue(const BenchValue& value) { return CreateValue(value); }

std::unique_ptr<BenchCodec> MakeXTUICodec() { return std::make_unique<XTUICodec>(); }
