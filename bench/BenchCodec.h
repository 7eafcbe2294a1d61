// SPDX-License-Identifier: MIT
// One codec under measurement. Each holds its own in-memory tree of a data set (built once by
// Prepare, outside the timed loop), encodes from that tree and decodes into a full tree of the
// same kind, so that every codec does the same work.
#ifndef XTUI_BENCH_BENCH_CODEC_H
#define XTUI_BENCH_BENCH_CODEC_H

#include <memory>
#include <string>
#include <vector>

#include "BenchValue.h"

class BenchCodec {
public:
    virtual ~BenchCodec() = default;
    virtual const char* Name() const = 0;

    // Builds this codec's tree of `value`, replacing any earlier one.
    virtual void Prepare(const BenchValue& value) = 0;
    // Encodes the prepared tree into fresh output, as an application would for each message,
    // and returns the encoded size (the output is freed). 0 means the encoder failed.
    virtual size_t Encode() = 0;
    // The bytes of one encoding of the prepared tree, for the decode benchmarks.
    virtual std::string EncodedBytes() = 0;

    // Decodes `bytes` into a full tree and returns it (null on failure); FreeTree frees it.
    virtual void* Decode(const std::string& bytes) = 0;
    virtual void FreeTree(void* tree) = 0;
    // The number of values in a decoded tree, counted as BenchValue::CountValues counts them.
    virtual size_t CountValues(void* tree) = 0;
};

#ifdef XTUI_BENCH_HAVE_CODEC
std::unique_ptr<BenchCodec> MakeXTUICodec();
// A new value-model tree of `value` (the caller releases it).
const void* CreateXTUIValue(const BenchValue& value);
#endif
#ifdef XTUI_BENCH_HAVE_MSGPACK
std::unique_ptr<BenchCodec> MakeMsgpackCodec();
#endif
#ifdef XTUI_BENCH_HAVE_CBOR
std::unique_ptr<BenchCodec> MakeCBORCodec();
#endif
#ifdef XTUI_BENCH_HAVE_PLIST
std::unique_ptr<BenchCodec> MakePlistCodec();
#endif

// xtui first: the tables give every other row as a ratio to it.
std::vector<std::unique_ptr<BenchCodec>> MakeBenchCodecs();

#endif
