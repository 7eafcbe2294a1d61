// SPDX-License-Identifier: MIT
// The string uniquer: one table per process, one object per value, from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CodecTestSupport.h"
#include "TZelStringUniquer.h"

using namespace codec_test;

namespace {

// Runs first in this executable, so these threads make the process's first handles.
TEST(StringUniquer, ThreadsMakingTheirFirstHandleAtOnceShareOneTable) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<TZelStringUniquerImp*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            seen[i] = TZelStringUniquer::GetStringUniquer();
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (auto* imp : seen) EXPECT_EQ(imp, seen[0]);
}

TEST(StringUniquer, FirstObjectOfAValueIsTheOneKept) {
    TZelStringUniquer uniquer;
    EXPECT_EQ(uniquer.GetUniqueString(nullptr), nullptr);

    Value first = String("uniquer-first");
    Value second = String("uniquer-first");
    ASSERT_NE(first.get(), second.get());
    ZelIndex before = uniquer.GetCount();
    auto* a = static_cast<const __ZelString*>(first.get());
    auto* b = static_cast<const __ZelString*>(second.get());
    EXPECT_EQ(uniquer.GetUniqueString(a), a);
    EXPECT_EQ(ZelGetRetainCount(a), 2);  // the caller's and the table's
    EXPECT_EQ(uniquer.GetCount(), before + 1);

    EXPECT_EQ(TZelStringUniquer().GetUniqueString(b), a);
    EXPECT_EQ(ZelGetRetainCount(b), 1);
    EXPECT_EQ(uniquer.GetUniqueString(a), a);
    EXPECT_EQ(ZelGetRetainCount(a), 2);
    EXPECT_EQ(uniquer.GetCount(), before + 1);
}

// Threads interning equal strings at the same moment, directly and by reading streams, all end
// with the same object for each value.
TEST(StringUniquer, EqualStringsFromManyThreadsAreOneObject) {
    constexpr int kThreads = 8;
    constexpr int kValues = 200;
    std::atomic<int> ready{0};
    std::vector<std::vector<const void*>> results(kThreads, std::vector<const void*>(kValues));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int v = 0; v < kValues; ++v) {
                std::string text = "threaded-" + std::to_string(v);
                if (t % 2) {
                    Value fresh = String(text.c_str());
                    results[t][v] = TZelStringUniquer().GetUniqueString(
                        static_cast<const __ZelString*>(fresh.get()));
                } else {
                    Bytes bytes = StreamBuilder().I(7).I(int32_t(text.size())).Text(text);
                    Value read = Read(bytes);
                    results[t][v] = read.get();  // the table keeps it alive
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int v = 0; v < kValues; ++v)
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t][v], results[0][v]) << t << " " << v;
}

}  // namespace
