// SPDX-License-Identifier: MIT
#include "BenchCodec.h"

// Collects one codec for each format whose macro is defined at build time, in a fixed order; with
// none defined the vector is empty.
std::vector<std::unique_ptr<BenchCodec>> MakeBenchCodecs() {
    std::vector<std::unique_ptr<BenchCodec>> codecs;
#ifdef XTUI_BENCH_HAVE_CODEC
    codecs.push_back(MakeXTUICodec());
#endif
#ifdef XTUI_BENCH_HAVE_MSGPACK
    codecs.push_back(MakeMsgpackCodec());
#endif
#ifdef XTUI_BENCH_HAVE_CBOR
    codecs.push_back(MakeCBORCodec());
#endif
#ifdef XTUI_BENCH_HAVE_PLIST
    codecs.push_back(MakePlistCodec());
#endif
    return codecs;
}
