// SPDX-License-Identifier: MIT
// Where xtui's time goes on "catalogue": the value-model calls that one decode or encode makes
// for each of its 10,000 URLs, timed alone over the same URLs, beside the floor of one heap block
// per value. The profile in bench/PROFILE.md reads these rows.
#include <uriparser/Uri.h>

#include <cstdlib>
#include <cstring>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "BenchCodec.h"
#include "BenchMain.h"
#include "BenchReport.h"

namespace {

// Picks the URLs by position: entries[1] has to stay the data set's entry whose elements are the
// URLs, or every row below would time other text. Each text is copied into a string of its own.
std::vector<std::string> CatalogueURLs() {
    std::vector<std::string> urls;
    for (const BenchValue& url : CatalogueDataSet().entries[1].second.elements)
        urls.push_back(url.text);
    return urls;
}

// Sums the text of one pass over the URLs, however many iterations ran. The rows call it after
// their timed loop, so the summing is not measured.
void Report(benchmark::State& state, const std::vector<std::string>& urls) {
    size_t bytes = 0;
    for (const std::string& url : urls) bytes += url.size();
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

void RegisterPartsBenchmarks() {
    // Static because the row lambdas use the list without capturing it, and so that it outlives
    // this call for rows that run later. It is built once, outside all timing.
    static const std::vector<std::string> urls = CatalogueURLs();
    const std::string group = "parts of xtui decode and encode, catalogue's 10,000 URLs";
    // One string names both the group's reference and the row registered under it, so the two
    // can't drift apart.
    const std::string reference = "10,000 × ZelURLCreateWithBytes";
    TheBenchReport().DeclareGroup(
        group, reference,
        "Each row does one thing for each URL of \"catalogue\" (ratios to the URL "
        "creation that each decoded URL costs).",
        "URL creation");

    RegisterBenchRow(group, reference, [](benchmark::State& state) {
        for (auto _ : state) {
            for (const std::string& url : urls) {
                const __ZelURL* made = ZelURLCreateWithBytes(
                    kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(url.data()),
                    static_cast<ZelIndex>(url.size()), kZelStringEncodingUTF8, nullptr);
                // Released inside the loop, so a row's time covers destroying the value as well as
                // creating it, and values don't pile up over the iterations.
                ZelRelease(made);
            }
        }
        Report(state, urls);
    });
    RegisterBenchRow(group, "10,000 × ZelStringCreateWithBytes (UTF-8 check, one block)",
                     [](benchmark::State& state) {
        for (auto _ : state) {
            for (const std::string& url : urls) {
                const __ZelString* made = ZelStringCreateWithBytes(
                    kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(url.data()),
                    static_cast<ZelIndex>(url.size()), kZelStringEncodingUTF8, true);
                ZelRelease(made);
            }
        }
        Report(state, urls);
    });
    RegisterBenchRow(group, "10,000 × uriParseSingleUriExA + uriFreeUriMembersA",
                     [](benchmark::State& state) {
        for (auto _ : state) {
            for (const std::string& url : urls) {
                UriUriA uri;
                const char* error = nullptr;
                // The parser takes an end pointer, so the text needs no terminator, and the parsed
                // ranges point into url rather than into a copy. Members are freed only on
                // success, since the parser frees what it had built when it fails.
                if (uriParseSingleUriExA(&uri, url.data(), url.data() + url.size(), &error) ==
                    URI_SUCCESS)
                    uriFreeUriMembersA(&uri);
            }
        }
        Report(state, urls);
    });
    RegisterBenchRow(group, "10,000 × malloc + memcpy + free of the URL's bytes",
                     [](benchmark::State& state) {
        for (auto _ : state) {
            for (const std::string& url : urls) {
                void* block = std::malloc(url.size());
                std::memcpy(block, url.data(), url.size());
                // Makes the block's address count as used; otherwise the compiler could drop the
                // allocation, the copy and the free together.
                benchmark::DoNotOptimize(block);
                std::free(block);
            }
        }
        Report(state, urls);
    });
    RegisterBenchRow(group, "10,000 × ZelURLGetBytes (measure, then copy)",
                     [](benchmark::State& state) {
        // The URLs are made before the timed loop and held until the row ends, so only reading
        // their bytes is timed.
        std::vector<zel::Ref<const __ZelURL>> made;
        for (const std::string& url : urls)
            made.push_back(zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
                kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(url.data()),
                static_cast<ZelIndex>(url.size()), kZelStringEncodingUTF8, nullptr)));
        uint8_t buffer[512];
        for (auto _ : state) {
            for (const zel::Ref<const __ZelURL>& url : made) {
                // The call without a buffer yields the length, which the second call then passes
                // for the copy.
                ZelIndex length = ZelURLGetBytes(url.get(), nullptr, 0);
                benchmark::DoNotOptimize(ZelURLGetBytes(url.get(), buffer, length));
            }
        }
        Report(state, urls);
    });
    RegisterBenchRow(group, "30,000 × ZelDataAppendBytes (tag, length, text of each URL)",
                     [](benchmark::State& state) {
        for (auto _ : state) {
            // A new stream for each pass, so every iteration pays again for growing it from empty.
            __ZelData* stream = ZelDataCreateMutable(kZelAllocatorDefault, 0);
            for (const std::string& url : urls) {
                // Three appends for each URL give the row its 30,000 calls. A URL of 30 bytes adds
                // 4 + 4 + 30 = 38 bytes, with both integers in the machine's own byte order.
                int32_t tag = 257, length = static_cast<int32_t>(url.size());
                ZelDataAppendBytes(stream, reinterpret_cast<const uint8_t*>(&tag), 4);
                ZelDataAppendBytes(stream, reinterpret_cast<const uint8_t*>(&length), 4);
                ZelDataAppendBytes(stream, reinterpret_cast<const uint8_t*>(url.data()), length);
            }
            ZelRelease(stream);
        }
        // Counts the URL text alone: the 8 bytes of tag and length that go before each URL are
        // left out, which keeps the figure equal to the other rows'.
        Report(state, urls);
    });
}
