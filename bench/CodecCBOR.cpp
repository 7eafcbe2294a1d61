// SPDX-License-Identifier: MIT
// libcbor: cbor_item_t trees. URLs travel as text strings under tag 32 (the format's URI tag),
// so the tree tells URLs from strings as the value model does.
#include <cbor.h>

#include <cstdlib>

#include "BenchCodec.h"

namespace {

// Turns the value model into libcbor items, serializes them, loads them back and counts what was
// loaded. Ownership runs on reference counts: a container or tag takes its own reference to a
// child, so the builder drops its own right after attaching it, and one cbor_decref on the root
// then frees the whole tree. Prepare has to come before either encode method, because both
// serialize the root it stores, while decoded trees belong to the caller until FreeTree.
cbor_item_t* BuildItem(const BenchValue& value) {
    switch (value.kind) {
        case BenchValue::Kind::String:
            return cbor_build_stringn(value.text.data(), value.text.size());
        case BenchValue::Kind::URL: {
            cbor_item_t* text = cbor_build_stringn(value.text.data(), value.text.size());
            cbor_item_t* tagged = cbor_build_tag(32, text);
            cbor_decref(&text);
            return tagged;
        }
        case BenchValue::Kind::Integer:
            // CBOR stores a negative n as the unsigned number -1 - n, so -5 is built from 4 and -1
            // from 0. This form also holds the smallest int64_t, whose plain negation would
            // overflow.
            return value.integer >= 0
                       ? cbor_build_uint64(static_cast<uint64_t>(value.integer))
                       : cbor_build_negint64(static_cast<uint64_t>(-1 - value.integer));
        case BenchValue::Kind::Real: return cbor_build_float8(value.real);
        case BenchValue::Kind::Boolean: return cbor_build_bool(value.boolean);
        case BenchValue::Kind::Array: {
            // A definite array accepts no more items than the size given here, which is why it is
            // the exact element count.
            cbor_item_t* array = cbor_new_definite_array(value.elements.size());
            for (const BenchValue& element : value.elements) {
                cbor_item_t* item = BuildItem(element);
                cbor_array_push(array, item);
                cbor_decref(&item);
            }
            return array;
        }
        case BenchValue::Kind::Dictionary: {
            cbor_item_t* map = cbor_new_definite_map(value.entries.size());
            for (const auto& [key, entryValue] : value.entries) {
                cbor_item_t* keyItem = cbor_build_stringn(key.data(), key.size());
                cbor_item_t* valueItem = BuildItem(entryValue);
                cbor_map_add(map, cbor_pair{keyItem, valueItem});
                cbor_decref(&keyItem);
                cbor_decref(&valueItem);
            }
            return map;
        }
    }
    return nullptr;
}

// Keys count as values of their own, so a map with one key and one integer gives 1 + 1 + 1 = 3.
// The total has to agree with BenchValue::CountValues, or the decode row is skipped.
size_t CountItems(cbor_item_t* item) {
    switch (cbor_typeof(item)) {
        case CBOR_TYPE_ARRAY: {
            size_t count = 1;
            // The handle is the array's own storage and adds no references, so the items read
            // through it are not released.
            cbor_item_t** handle = cbor_array_handle(item);
            for (size_t i = 0; i < cbor_array_size(item); i++) count += CountItems(handle[i]);
            return count;
        }
        case CBOR_TYPE_MAP: {
            size_t count = 1;
            cbor_pair* pairs = cbor_map_handle(item);
            for (size_t i = 0; i < cbor_map_size(item); i++)
                count += CountItems(pairs[i].key) + CountItems(pairs[i].value);
            return count;
        }
        case CBOR_TYPE_TAG: {
            // A tagged URL is one value, as a URL object is in the value model.
            cbor_item_t* tagged = cbor_tag_item(item);
            size_t count = CountItems(tagged);
            // cbor_tag_item, unlike the array and map handles, returns a new reference, and
            // without this release the tagged text would outlive its tree.
            cbor_decref(&tagged);
            return count;
        }
        default: return 1;
    }
}

class CBORCodec final : public BenchCodec {
public:
    ~CBORCodec() override {
        if (fRoot) cbor_decref(&fRoot);
    }
    const char* Name() const override { return "libcbor"; }

    void Prepare(const BenchValue& value) override {
        // Lets a second Prepare replace the tree without leaking the first.
        if (fRoot) cbor_decref(&fRoot);
        fRoot = BuildItem(value);
    }

    size_t Encode() override {
        unsigned char* buffer = nullptr;
        size_t capacity = 0;
        size_t length = cbor_serialize_alloc(fRoot, &buffer, &capacity);
        // The buffer is malloc'd by libcbor for each call, so the timed encode includes allocating
        // and freeing it.
        std::free(buffer);
        return length;
    }

    std::string EncodedBytes() override {
        unsigned char* buffer = nullptr;
        size_t capacity = 0;
        size_t length = cbor_serialize_alloc(fRoot, &buffer, &capacity);
        std::string bytes(reinterpret_cast<const char*>(buffer), length);
        std::free(buffer);
        return bytes;
    }

    void* Decode(const std::string& bytes) override {
        cbor_load_result result;
        cbor_item_t* item =
            cbor_load(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &result);
        // cbor_decref sets the pointer to null when the last reference goes, so the return below
        // cannot hand out a freed item.
        if (result.error.code != CBOR_ERR_NONE && item) cbor_decref(&item);
        return item;
    }

    void FreeTree(void* tree) override {
        cbor_item_t* item = static_cast<cbor_item_t*>(tree);
        cbor_decref(&item);
    }

    size_t CountValues(void* tree) override { return CountItems(static_cast<cbor_item_t*>(tree)); }

private:
    cbor_item_t* fRoot = nullptr;
};

}  // namespace

std::unique_ptr<BenchCodec> MakeCBORCodec() { return std::make_unique<CBORCodec>(); }
