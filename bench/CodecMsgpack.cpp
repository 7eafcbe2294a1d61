// SPDX-License-Identifier: MIT
// msgpack-cxx: msgpack::object trees in a zone. URLs travel as strings (the format has no URL
// kind); unpack copies every string into the tree's own zone, so the tree stands alone.
#include <msgpack.hpp>

#include "BenchCodec.h"

namespace {

// Builds msgpack objects from the value model, packs them, and unpacks the bytes into trees that
// can be counted and freed. An object is a plain tagged value that owns nothing: strings and child
// arrays of the prepared tree live in the codec's zone, so that zone must last as long as the root
// is used. A decoded tree is different, as its heap-allocated handle carries both the root object
// and the zone behind it, and deleting the handle releases everything at once.
msgpack::object BuildObject(const BenchValue& value, msgpack::zone& zone) {
    switch (value.kind) {
        case BenchValue::Kind::String:
        case BenchValue::Kind::URL: return msgpack::object(value.text, zone);
        case BenchValue::Kind::Integer: return msgpack::object(value.integer);
        case BenchValue::Kind::Real: return msgpack::object(value.real);
        case BenchValue::Kind::Boolean: return msgpack::object(value.boolean);
        case BenchValue::Kind::Array: {
            msgpack::object object;
            object.type = msgpack::type::ARRAY;
            object.via.array.size = static_cast<uint32_t>(value.elements.size());
            // The zone returns raw storage, so the loop below must fill each of the size slots
            // before anything reads the array. Nothing frees this block by itself; it goes with
            // the zone.
            object.via.array.ptr = static_cast<msgpack::object*>(
                zone.allocate_align(sizeof(msgpack::object) * value.elements.size()));
            for (size_t i = 0; i < value.elements.size(); i++)
                object.via.array.ptr[i] = BuildObject(value.elements[i], zone);
            return object;
        }
        case BenchValue::Kind::Dictionary: {
            msgpack::object object;
            object.type = msgpack::type::MAP;
            object.via.map.size = static_cast<uint32_t>(value.entries.size());
            object.via.map.ptr = static_cast<msgpack::object_kv*>(
                zone.allocate_align(sizeof(msgpack::object_kv) * value.entries.size()));
            for (size_t i = 0; i < value.entries.size(); i++) {
                // A map is a flat run of key and value pairs filled in entry order, with no lookup
                // or merging, so a repeated key would stay as two pairs.
                object.via.map.ptr[i].key = msgpack::object(value.entries[i].first, zone);
                object.via.map.ptr[i].val = BuildObject(value.entries[i].second, zone);
            }
            return object;
        }
    }
    return {};
}

// Counts the object itself, then its children, with map keys as values of their own. A map from
// one key to an array of two integers gives 1 + 1 + 3 = 5.
size_t CountObjects(const msgpack::object& object) {
    size_t count = 1;
    if (object.type == msgpack::type::ARRAY) {
        for (uint32_t i = 0; i < object.via.array.size; i++)
            count += CountObjects(object.via.array.ptr[i]);
    } else if (object.type == msgpack::type::MAP) {
        for (uint32_t i = 0; i < object.via.map.size; i++)
            count +=
                CountObjects(object.via.map.ptr[i].key) + CountObjects(object.via.map.ptr[i].val);
    }
    return count;
}

class MsgpackCodec final : public BenchCodec {
public:
    const char* Name() const override { return "msgpack-cxx"; }

    void Prepare(const BenchValue& value) override {
        // Replacing the zone frees the storage the old root points into, so fRoot must not be read
        // until the next line has assigned the new one.
        fZone = std::make_unique<msgpack::zone>();
        fRoot = BuildObject(value, *fZone);
    }

    size_t Encode() override {
        // A fresh buffer for each call puts its growth and its release inside the measured encode.
        msgpack::sbuffer buffer;
        msgpack::pack(buffer, fRoot);
        return buffer.size();
    }

    std::string EncodedBytes() override {
        msgpack::sbuffer buffer;
        msgpack::pack(buffer, fRoot);
        return std::string(buffer.data(), buffer.size());
    }

    void* Decode(const std::string& bytes) override {
        try {
            return new msgpack::object_handle(msgpack::unpack(bytes.data(), bytes.size()));
        } catch (const std::exception&) {
            // unpack throws on malformed or truncated bytes; null turns that into the failed
            // decode that the decode row checks for before timing.
            return nullptr;
        }
    }

    void FreeTree(void* tree) override { delete static_cast<msgpack::object_handle*>(tree); }

    size_t CountValues(void* tree) override {
        return CountObjects(static_cast<msgpack::object_handle*>(tree)->get());
    }

private:
    // Owns the memory behind fRoot, and is empty until Prepare runs.
    std::unique_ptr<msgpack::zone> fZone;
    msgpack::object fRoot;
};

}  // namespace

std::unique_ptr<BenchCodec> MakeMsgpackCodec() { return std::make_unique<MsgpackCodec>(); }
