// SPDX-License-Identifier: MIT
// Memory of decoding: the tree each codec builds from "catalogue", the peak while it does, and
// what stays behind; then the string uniquer over 1,000 decodes of the same reply, which must not
// grow. Writes markdown (to --xtui_report=FILE, else standard output).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "BenchCodec.h"
#include "CountingAllocator.h"

#ifdef XTUI_BENCH_HAVE_CODEC
#include "TZelStringUniquer.h"
#endif

namespace {

// Measures the heap use of codec calls by reading the allocation counts before and after them, and
// gathers the markdown in one string stream that is written out at the end. Each figure is a
// difference from a reading taken just before the call, so a codec's prepared data does not enter
// it. The xtui peaks are the divisors of the ratio columns, and a row added before they are known
// shows a dash. The encode pass also collects the msgpack-cxx peaks for the goals table. The last
// section compares live bytes and interned strings after one decode and after 1,000.
struct DecodeMemory {
    long encodedBytes = 0;
    long treeBytes = 0;     // live once the tree is built
    long peakBytes = 0;     // the most alive during the decode
    long keptBytes = 0;     // still live after the tree is freed
    long allocations = 0;   // blocks for one decode
    bool complete = false;  // the tree held every value
};

DecodeMemory MeasureDecode(BenchCodec& codec, const std::string& bytes, size_t expectedValues) {
    DecodeMemory memory;
    memory.encodedBytes = static_cast<long>(bytes.size());
    AllocationCounts before = CurrentAllocationCounts();
    // Without this reset, a higher peak from an earlier codec would be reported as the peak of
    // this decode.
    ResetAllocationPeak();
    void* tree = codec.Decode(bytes);
    // Read before CountValues runs, so that whatever the check allocates stays out of the tree,
    // peak and block figures.
    AllocationCounts built = CurrentAllocationCounts();
    // With 1,000 bytes live before, 5,000 after and a peak of 7,000, the tree is 4,000 bytes and
    // the decode's peak 6,000.
    memory.treeBytes = built.liveBytes - before.liveBytes;
    memory.peakBytes = built.peakBytes - before.liveBytes;
    memory.allocations = built.allocations - before.allocations;
    // A null tree leaves complete false, so the row says no in its last column, and there is
    // nothing to free.
    if (tree) {
        memory.complete = codec.CountValues(tree) == expectedValues;
        codec.FreeTree(tree);
    }
    memory.keptBytes = CurrentAllocationCounts().liveBytes - before.liveBytes;
    return memory;
}

std::string KiB(long bytes) {
    char text[32];
    // 1,536 bytes become "1.5 KiB".
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    return text;
}

void AddRow(std::ostringstream& out, const std::string& name, const DecodeMemory& memory,
            long xtuiPeak) {
    // The dash stays when there is no xtui peak to divide by. A peak of 3,000 against an xtui peak
    // of 2,000 gives "1.50".
    char ratio[32] = "–";
    if (xtuiPeak > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f",
                      static_cast<double>(memory.peakBytes) / static_cast<double>(xtuiPeak));
    out << "| " << name << " | " << KiB(memory.encodedBytes) << " | " << KiB(memory.treeBytes)
        << " | " << KiB(memory.peakBytes) << " | " << ratio << " | " << KiB(memory.keptBytes)
        << " | " << memory.allocations << " | " << (memory.complete ? "yes" : "**no**") << " |\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string reportPath;
    // 14 is the length of the prefix. When the option is repeated the last one counts, and an
    // empty value means standard output.
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--xtui_report=", 14) == 0) reportPath = argv[i] + 14;

    std::ostringstream out;
    const BenchValue& catalogue = CatalogueDataSet();
    const size_t expected = catalogue.CountValues();
    out << "### memory of decoding catalogue\n\n"
           "Counted at malloc: usable bytes of the blocks alive. \"tree\" is what the decoded tree holds, "
           "\"peak\" the most alive during the decode, \"kept\" what stays after the tree is freed.\n\n"
           "| | encoded | tree | peak | peak ÷ xtui | kept | blocks | full tree |\n"
           "|---|---:|---:|---:|---:|---:|---:|:---:|\n";
    long xtuiPeak = 0;
    for (std::unique_ptr<BenchCodec>& codec : MakeBenchCodecs()) {
        codec->Prepare(catalogue);
        // Copied out before the measurement, so the encoded stream is part of the baseline and not
        // of the decode.
        std::string bytes = codec->EncodedBytes();
        bool isXTUI = std::strcmp(codec->Name(), "xtui") == 0;
        if (isXTUI) {
            // The first decode fills the string uniquer, which keeps its strings for good.
            DecodeMemory first = MeasureDecode(*codec, bytes, expected);
            // Passing 0 keeps the ratio a dash: the later decode, not this one, is the base for
            // the other codecs.
            AddRow(out, "xtui, first decode", first, 0);
        }
        DecodeMemory memory = MeasureDecode(*codec, bytes, expected);
        // Set before AddRow, so that xtui's own row is divided by itself and reads 1.00. A codec
        // that comes earlier in the list gets a dash.
        if (isXTUI) xtuiPeak = memory.peakBytes;
        AddRow(out, isXTUI ? "xtui, later decodes" : codec->Name(), memory, xtuiPeak);
    }
    out << "\n";

    // Encoding: the most alive above the prepared tree while one encode runs (its output
    // included, freed at the end of Encode).
    out << "### memory of encoding catalogue\n\n| | peak | peak ÷ xtui | blocks |\n|---|---:|---:|---:|\n";
    // These stay 0 when the codec in question is not in the list, and the goals table is then left
    // out.
    long xtuiEncodePeak = 0, msgpackEncodePeak = 0, msgpackDecodePeak = 0;
    for (std::unique_ptr<BenchCodec>& codec : MakeBenchCodecs()) {
        codec->Prepare(catalogue);
        codec->Encode();  // anything a first encode sets up for good is not the encode's
        // The baseline is taken after the warm-up encode, so what that encode left alive is
        // subtracted too.
        AllocationCounts before = CurrentAllocationCounts();
        ResetAllocationPeak();
        codec->Encode();
        AllocationCounts after = CurrentAllocationCounts();
        long peak = after.peakBytes - before.liveBytes;
        bool isXTUI = std::strcmp(codec->Name(), "xtui") == 0;
        if (isXTUI) xtuiEncodePeak = peak;
        if (std::strcmp(codec->Name(), "msgpack-cxx") == 0) {
            msgpackEncodePeak = peak;
            std::string bytes = codec->EncodedBytes();
            // Decoded again here because the first table kept only xtui's peak in a variable.
            msgpackDecodePeak = MeasureDecode(*codec, bytes, expected).peakBytes;
        }
        char ratio[32] = "–";
        if (xtuiEncodePeak > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f",
                          static_cast<double>(peak) / static_cast<double>(xtuiEncodePeak));
        out << "| " << codec->Name() << " | " << KiB(peak) << " | " << ratio << " | "
            << (after.allocations - before.allocations) << " |\n";
    }
    out << "\n";
    // Both goals divide by a msgpack-cxx peak, so a zero must not get past this point.
    if (xtuiPeak > 0 && xtuiEncodePeak > 0 && msgpackDecodePeak > 0 && msgpackEncodePeak > 0) {
        out << "### memory goals\n\n| goal | measured | met |\n|---|---:|:---:|\n";
        const struct {
            const char* text;
            long own, peer;
        } goals[] = {
            {"decode catalogue: memory peak within 1.2× msgpack-cxx", xtuiPeak, msgpackDecodePeak},
            {"encode catalogue: memory peak within 1.2× msgpack-cxx", xtuiEncodePeak,
             msgpackEncodePeak}};
        for (const auto& goal : goals) {
            // Below 1 means that xtui needs less: 1,150 bytes against 1,000 give 1.15, which meets
            // the goal of 1.2.
            double ratio = static_cast<double>(goal.own) / static_cast<double>(goal.peer);
            char measured[64];
            std::snprintf(measured, sizeof measured, "%.2f (xtui ÷ msgpack-cxx; goal ≤ 1.2)",
                          ratio);
            out << "| " << goal.text << " | " << measured << " | "
                << (ratio <= 1.2 ? "yes" : "**no**") << " |\n";
        }
        out << "\n";
    }

#ifdef XTUI_BENCH_HAVE_CODEC
    {
        std::unique_ptr<BenchCodec> codec = MakeXTUICodec();
        codec->Prepare(ReplyDataSet());
        // The stream stays alive across both readings below, so it cancels out of the growth.
        std::string reply = codec->EncodedBytes();
        codec->FreeTree(codec->Decode(reply));
        // The first decode is over and its tree freed, so the strings it interned are already in
        // this baseline.
        long bytesAfterFirst = CurrentAllocationCounts().liveBytes;
        ZelIndex stringsAfterFirst = TZelStringUniquer().GetCount();
        // Starts at 1 because one decode is done: 999 more make 1,000.
        for (int i = 1; i < 1000; i++) codec->FreeTree(codec->Decode(reply));
        long bytesAfterLast = CurrentAllocationCounts().liveBytes;
        ZelIndex stringsAfterLast = TZelStringUniquer().GetCount();
        bool held = bytesAfterLast == bytesAfterFirst && stringsAfterLast == stringsAfterFirst;
        out << "### string uniquer over 1,000 decodes of the same reply\n\n"
               "| | after decode 1 | after decode 1,000 | growth |\n|---|---:|---:|---:|\n"
            << "| interned strings | " << stringsAfterFirst << " | " << stringsAfterLast << " | "
            << (stringsAfterLast - stringsAfterFirst) << " |\n"
            << "| live heap bytes of the process | " << bytesAfterFirst << " | " << bytesAfterLast
            << " | " << (bytesAfterLast - bytesAfterFirst) << " |\n\n"
            << "It must not grow: " << (held ? "it did not." : "**it grew.**") << "\n\n";
    }
#endif

    if (reportPath.empty()) {
        std::cout << out.str();
        return 0;
    }
    std::ofstream report(reportPath);
    report << out.str();
    // A path that cannot be opened leaves the stream failed and gives exit status 1. Missed goals
    // or growth show only in the text and do not change the status.
    return report ? 0 : 1;
}
