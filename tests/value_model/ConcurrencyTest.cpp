// SPDX-License-Identifier: MIT
// Threads sharing value-model objects: counts changed from many threads, immutable objects read
// at once, constant strings made at once, and the string uniquer's lookup-and-add on a mutable
// set under a mutex.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ValueModelSupport.h"

using namespace vmtest;

namespace {
constexpr int kThreads = 4;

template <typename Body>
void RunThreads(Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
}
}  // namespace

TEST(Concurrency, CountsStayExactUnderConcurrentRetainAndRelease) {
    auto shared = Str("shared");
    RunThreads([&](int) {
        for (int i = 0; i < 20000; ++i) {
            ZelRetain(shared.get());
            ZelRetain(kZelBooleanTrue);
            ZelRelease(shared.get());
            ZelRelease(kZelBooleanTrue);
        }
    });
    EXPECT_EQ(ZelGetRetainCount(shared.get()), 1);
    // The last release may happen on any thread: each thread drops its own reference.
    const void* object = Array({shared.get()}).release();
    for (int t = 0; t < kThreads - 1; ++t) ZelRetain(object);
    RunThreads([&](int) { ZelRelease(object); });
    EXPECT_EQ(ZelGetRetainCount(shared.get()), 1);
}

TEST(Concurrency, ImmutableObjectsAreReadFromManyThreadsAtOnce) {
    std::vector<zel::Ref<const __ZelString>> keys;
    std::vector<const void*> keyPointers;
    for (int i = 0; i < 50; ++i) {
        keys.push_back(Str(("key" + std::to_string(i)).c_str()));
        keyPointers.push_back(keys.back().get());
    }
    auto dictionary = zel::Ref<const __ZelDictionary>::Adopt(ZelDictionaryCreate(
        kZelAllocatorDefault, keyPointers.data(), keyPointers.data(), 50, nullptr, nullptr));
    RunThreads([&](int) {
        for (int round = 0; round < 200; ++round) {
            for (int i = 0; i < 50; ++i) {
                auto probe = Str(("key" + std::to_string(i)).c_str());
                EXPECT_EQ(ZelDictionaryGetValue(dictionary.get(), probe.get()), keys[i].get());
            }
            EXPECT_EQ(ZelHash(dictionary.get()), ZelHash(dictionary.get()));
        }
        EXPECT_FALSE(Description(dictionary.get()).empty());
    });
}

TEST(Concurrency, ConstantStringsAreOneObjectPerTextAcrossThreads) {
    const __ZelString* seen[kThreads] = {};
    RunThreads([&](int t) {
        for (int i = 0; i < 100; ++i)
            ZelStringGetConstant(("constant" + std::to_string(i)).c_str());
        seen[t] = ZelStringGetConstant("constant7");
    });
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(Concurrency, UniquingOnAMutableSetUnderAMutexYieldsOneObjectPerValue) {
    __ZelSet* table = ZelSetCreateMutable(kZelAllocatorDefault, 0, nullptr);
    std::mutex mutex;
    constexpr int kValues = 500;
    std::vector<std::vector<const void*>> results(kThreads, std::vector<const void*>(kValues));
    RunThreads([&](int t) {
        for (int i = 0; i < kValues; ++i) {
            auto candidate = Str(("value" + std::to_string(i)).c_str());
            std::lock_guard<std::mutex> lock(mutex);
            const void* unique = ZelSetGetValue(table, candidate.get());
            if (!unique) {
                ZelSetAddValue(table, candidate.get());
                unique = candidate.get();
            }
            results[t][i] = unique;
        }
    });
    EXPECT_EQ(ZelSetGetCount(table), kValues);
    for (int i = 0; i < kValues; ++i)
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[t][i], results[0][i]) << i;
    ZelRelease(table);
}

// Pins the URL's text string, made on first request: threads asking at once all get the one
// string the URL keeps, and nothing leaks or is freed twice.
TEST(Concurrency, AURLsTextStringIsMadeOnceWhenThreadsAskAtOnce) {
    for (int round = 0; round < 200; ++round) {
        auto url = Url(("file:///fonts/face" + std::to_string(round) + ".ttf").c_str());
        ASSERT_TRUE(url);
        const __ZelString* seen[kThreads] = {};
        RunThreads([&](int t) { seen[t] = ZelURLGetString(url.get()); });
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_NE(seen[t], nullptr);
            EXPECT_EQ(seen[t], seen[0]);
        }
        EXPECT_EQ(Text(seen[0]), "file:///fonts/face" + std::to_string(round) + ".ttf");
        EXPECT_EQ(ZelGetRetainCount(seen[0]), 1) << "only the URL holds it";
    }
}

// The objects of one shared block go on different threads: each release is counted once, and
// whichever thread drops the last frees the block (ThreadSanitizer sees the free after the
// other threads' reads).
TEST(Concurrency, ObjectsSharingABlockAreReleasedOnAnyThread) {
    const __ZelAllocator* grouping = ZelAllocatorCreateGrouping();
    std::vector<const __ZelNumber*> numbers;
    for (long i = 0; i < 4000; ++i)
        numbers.push_back(ZelNumberCreate(grouping, kZelNumberLongType, &i));
    ZelAllocatorEndGrouping(grouping);
    RunThreads([&](int t) {
        for (size_t i = static_cast<size_t>(t); i < numbers.size(); i += kThreads) {
            long value = -1;
            ZelNumberGetValue(numbers[i], kZelNumberLongType, &value);
            EXPECT_EQ(value, static_cast<long>(i));
            ZelRelease(numbers[i]);
        }
    });
}
