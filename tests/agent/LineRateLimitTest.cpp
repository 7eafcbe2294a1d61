// SPDX-License-Identifier: MIT
// The rate limits on the lines a client can make the agent write, on a clock the test moves: the
// burst, the refill, the shared bucket, and the count of dropped lines that is reported later.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "LineRateLimit.h"

namespace {

using namespace std::chrono_literals;
using Clock = LineRateLimit::Clock;

// Small rates so that the cases read as numbers: a client 3 at once and 2 a second, all 5 at once
// and 1 a second.
constexpr LineRateLimit::Rate kClient = {3, 2};
constexpr LineRateLimit::Rate kAll = {5, 1};

TEST(LineRateLimit, AdmitsBurstThenRefillsAtTheRate) {
    struct Step {
        const char* what;
        pid_t client;
        Clock::duration at;  // after the start
        bool admitted;
    };
    const Step steps[] = {
        {"burst 1", 10, 0s, true},
        {"burst 2", 10, 0s, true},
        {"burst 3", 10, 0s, true},
        {"past the client's burst", 10, 0s, false},
        {"half a second: one line back", 10, 500ms, true},
        {"and no more", 10, 500ms, false},
        {"another client has its own bucket", 11, 500ms, true},
        {"the shared bucket is now empty", 12, 500ms, false},
        {"a second later the shared bucket has one again", 12, 1500ms, true},
        {"a client that owes nothing is not refilled past its burst", 11, 100s, true},
    };
    Clock::time_point start = Clock::now();
    LineRateLimit limit(kClient, kAll);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(limit.Admit(step.client, start + step.at), step.admitted);
    }
}

TEST(LineRateLimit, BurstIsNotExceededAfterALongQuiet) {
    Clock::time_point start = Clock::now();
    LineRateLimit limit(kClient, {1000, 1000});
    int admitted = 0;
    for (int i = 0; i < 10; ++i) admitted += limit.Admit(7, start + 1h);
    EXPECT_EQ(admitted, 3);
}

TEST(LineRateLimit, DroppedLinesAreCountedPerClientAndReportedOnce) {
    Clock::time_point start = Clock::now();
    LineRateLimit limit(kClient, {1000, 1000});
    EXPECT_FALSE(limit.HasSuppressed());
    for (int i = 0; i < 10; ++i) limit.Admit(20, start);
    for (int i = 0; i < 4; ++i) limit.Admit(21, start);
    EXPECT_TRUE(limit.HasSuppressed());
    auto counts = limit.TakeSuppressed();
    std::sort(counts.begin(), counts.end());
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], std::make_pair(pid_t{20}, uint64_t{7}));
    EXPECT_EQ(counts[1], std::make_pair(pid_t{21}, uint64_t{1}));
    EXPECT_FALSE(limit.HasSuppressed());
    EXPECT_TRUE(limit.TakeSuppressed().empty()) << "counts start again";
}

TEST(LineRateLimit, ClientsPastTheTableShareOneBucketAndAreStillLimited) {
    Clock::time_point start = Clock::now();
    LineRateLimit limit({1, 0}, {1e9, 0});
    // Every tracked client spent its line and owes a report, so none can be forgotten.
    for (pid_t client = 1; client <= static_cast<pid_t>(LineRateLimit::kMaxClients); ++client) {
        limit.Admit(client, start);
        limit.Admit(client, start);
    }
    EXPECT_TRUE(limit.Admit(100000, start)) << "the shared bucket of pid 0 has its line";
    EXPECT_FALSE(limit.Admit(100001, start)) << "and new clients share it";
}

TEST(LineRateLimit, QuietClientsAreForgottenToMakeRoom) {
    Clock::time_point start = Clock::now();
    LineRateLimit limit({1, 1}, {1e9, 1e9});
    for (pid_t client = 1; client <= static_cast<pid_t>(LineRateLimit::kMaxClients); ++client)
        limit.Admit(client, start);
    // A second later every bucket is full again and none owes a report.
    EXPECT_TRUE(limit.Admit(100000, start + 1s));
    EXPECT_FALSE(limit.Admit(100000, start + 1s)) << "the newcomer has a bucket of its own";
    EXPECT_TRUE(limit.Admit(100001, start + 1s));
}

}  // namespace
