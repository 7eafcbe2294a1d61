// SPDX-License-Identifier: MIT
// libplist, binary format: plist_t trees. URLs travel as strings (the format has no URL kind).
#include <plist/plist.h>

#include <cstdlib>

#include "BenchCodec.h"

namespace {

// Builds libplist nodes from the value model, writes them in the binary format, parses them back
// and counts the nodes. Ownership is by parent: a node put into an array or dictionary belongs to
// it, so the builder keeps no references and one plist_free on the root releases the tree. Prepare
// must run before either encode method, since both write the root it stores.
plist_t BuildNode(const BenchValue& value) {
    switch (value.kind) {
        case BenchValue::Kind::String:
        case BenchValue::Kind::URL: return plist_new_string(value.text.c_str());
        case BenchValue::Kind::Integer: return plist_new_uint(static_cast<uint64_t>(value.integer));
        case BenchValue::Kind::Real: return plist_new_real(value.real);
        case BenchValue::Kind::Boolean: return plist_new_bool(value.boolean ? 1 : 0);
        case BenchValue::Kind::Array: {
            plist_t array = plist_new_array();
            for (const BenchValue& element : value.elements)
                plist_array_append_item(array, BuildNode(element));
            return array;
        }
        case BenchValue::Kind::Dictionary: {
            plist_t dictionary = plist_new_dict();
            // Setting a key that is already there replaces its node, so the count after decoding
            // matches the value model only when the keys of a dictionary are distinct.
            for (const auto& [key, entryValue] : value.entries)
                plist_dict_set_item(dictionary, key.c_str(), BuildNode(entryValue));
            return dictionary;
        }
    }
    return nullptr;
}

// Counts a node, its children and each dictionary key. A dictionary of one integer and one array
// of two strings gives 1 + (1 + 1) + (1 + 3) = 7.
size_t CountNodes(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_ARRAY: {
            size_t count = 1;
            for (uint32_t i = 0; i < plist_array_get_size(node); i++)
                count += CountNodes(plist_array_get_item(node, i));
            return count;
        }
        case PLIST_DICT: {
            size_t count = 1;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                // The end of the dictionary shows only as a value left null, which is why both
                // pointers are reset on every pass.
                if (!value) break;
                // The key is a copy made for the caller, while the value still belongs to the
                // dictionary and must not be freed here.
                std::free(key);
                count += 1 + CountNodes(value);
            }
            std::free(iterator);
            return count;
        }
        default: return 1;
    }
}

class PlistCodec final : public BenchCodec {
public:
    ~PlistCodec() override {
        if (fRoot) plist_free(fRoot);
    }
    const char* Name() const override { return "libplist (binary)"; }

    void Prepare(const BenchValue& value) override {
        if (fRoot) plist_free(fRoot);
        fRoot = BuildNode(value);
    }

    size_t Encode() override {
        char* buffer = nullptr;
        // Starts at 0 so that a write that produces nothing returns 0, which the encode row
        // reports as a failure.
        uint32_t length = 0;
        plist_to_bin(fRoot, &buffer, &length);
        plist_to_bin_free(buffer);
        return length;
    }

    std::string EncodedBytes() override {
        char* buffer = nullptr;
        uint32_t length = 0;
        plist_to_bin(fRoot, &buffer, &length);
        // A std::string may not be built from a null pointer, so a missing buffer becomes an empty
        // string of length 0.
        std::string bytes(buffer ? buffer : "", length);
        plist_to_bin_free(buffer);
        return bytes;
    }

    void* Decode(const std::string& bytes) override {
        // Stays null if parsing yields no tree, and the decode row then counts 0 values.
        plist_t root = nullptr;
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        return root;
    }

    void FreeTree(void* tree) override { plist_free(static_cast<plist_t>(tree)); }
    size_t CountValues(void* tree) override { return CountNodes(static_cast<plist_t>(tree)); }

private:
    plist_t fRoot = nullptr;
};

}  // namespace

std::unique_ptr<BenchCodec> MakePlistCodec() { return std::make_unique<PlistCodec>(); }
