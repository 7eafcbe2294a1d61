// SPDX-License-Identifier: MIT
// The codec groups: encode and decode of each data set by every codec, and memcpy of xtui's
// encoded bytes as the limit.
#include <cstring>

#include "BenchCodec.h"
#include "BenchMain.h"
#include "BenchReport.h"

namespace {

// Registers an encode and a decode row for every pair of data set and codec, a memcpy row in both
// groups, and the goals that compare rows. The untimed work happens during registration: each
// codec builds its tree and encodes it once, and the result stays on the heap, where the row
// lambdas reach it by pointer. A decode row reads the bytes its own codec wrote, and the value
// count kept beside them is what that decode must reach.
struct PreparedCodec {
    std::unique_ptr<BenchCodec> codec;
    std::string encoded;
    size_t expectedValues = 0;
};

void RegisterMemcpy(const std::string& group, const std::string& bytes) {
    // The lambda keeps its own copy of the bytes, since the caller's string ends with its pass of
    // the data set loop.
    RegisterBenchRow(group, "memcpy (limit)", [bytes](benchmark::State& state) {
        std::string destination(bytes.size(), '\0');
        for (auto _ : state) {
            std::memcpy(destination.data(), bytes.data(), bytes.size());
            // Forces the copied bytes to count as written to memory, so the compiler cannot drop
            // the memcpy as dead work.
            benchmark::ClobberMemory();
        }
        state.counters["bytes"] = static_cast<double>(bytes.size());
    });
}

}  // namespace

void RegisterCodecBenchmarks() {
    for (const BenchDataSet& dataSet : BenchDataSets()) {
        const BenchValue& value = dataSet.make();
        std::string encodeGroup = std::string("encode ") + dataSet.name;
        std::string decodeGroup = std::string("decode ") + dataSet.name;
        TheBenchReport().DeclareGroup(encodeGroup, "xtui", "");
        TheBenchReport().DeclareGroup(decodeGroup, "xtui", "");

        std::string xtuiBytes;
        for (std::unique_ptr<BenchCodec>& made : MakeBenchCodecs()) {
            // Shared by the two benchmarks of this codec and data set; lives to the end of the run.
            auto* prepared = new PreparedCodec{std::move(made), {}, value.CountValues()};
            prepared->codec->Prepare(value);
            prepared->encoded = prepared->codec->EncodedBytes();
            // Only xtui's bytes set the size of the memcpy rows, so both limits copy the same
            // block whichever codec comes first.
            if (std::strcmp(prepared->codec->Name(), "xtui") == 0) xtuiBytes = prepared->encoded;

            RegisterBenchRow(encodeGroup, prepared->codec->Name(),
                             [prepared](benchmark::State& state) {
                size_t bytes = 0;
                for (auto _ : state) {
                    bytes = prepared->codec->Encode();
                    benchmark::DoNotOptimize(bytes);
                }
                // Zero bytes is how a codec reports a failed encode, so the row becomes an error
                // and not a very fast result.
                if (bytes == 0) state.SkipWithError("the encoder failed");
                state.counters["bytes"] = static_cast<double>(bytes);
            });

            RegisterBenchRow(decodeGroup, prepared->codec->Name(),
                             [prepared](benchmark::State& state) {
                // A decode counts only when it hands back the whole tree.
                void* check = prepared->codec->Decode(prepared->encoded);
                // A null tree counts as 0 values, which sends a failed decode through the same
                // mismatch branch as a partial one.
                size_t found = check ? prepared->codec->CountValues(check) : 0;
                if (check) prepared->codec->FreeTree(check);
                if (found != prepared->expectedValues) {
                    std::string message = "decoded " + std::to_string(found) + " of " +
                                          std::to_string(prepared->expectedValues) + " values";
                    state.SkipWithError(message.c_str());
                    return;
                }
                for (auto _ : state) {
                    void* tree = prepared->codec->Decode(prepared->encoded);
                    benchmark::DoNotOptimize(tree);
                    // The release is inside the timed loop, so a decode row measures building and
                    // freeing the tree together.
                    prepared->codec->FreeTree(tree);
                }
                state.counters["bytes"] = static_cast<double>(prepared->encoded.size());
            });
        }
        if (!xtuiBytes.empty()) {
            RegisterMemcpy(encodeGroup, xtuiBytes);
            RegisterMemcpy(decodeGroup, xtuiBytes);
        }
    }

    BenchReport& report = TheBenchReport();
    // Goals find their rows by text, so these strings must equal the group names built above and
    // each codec's Name(). The "at least" goals put the rival first and pass false, the "within"
    // goals put xtui first and pass true; swapping the two rows would turn the ratio over.
    report.AddGoal({"decode catalogue at least 1.5× faster than libplist (binary)",
                    "decode catalogue", "libplist (binary)", "xtui", false, 1.5});
    report.AddGoal({"decode catalogue at least 2× faster than libcbor", "decode catalogue",
                    "libcbor", "xtui", false, 2.0});
    report.AddGoal({"decode catalogue within 6× msgpack-cxx", "decode catalogue", "xtui",
                    "msgpack-cxx", true, 6.0});
    report.AddGoal({"encode catalogue within 2× msgpack-cxx", "encode catalogue", "xtui",
                    "msgpack-cxx", true, 2.0});
}
