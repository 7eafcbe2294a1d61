// SPDX-License-Identifier: MIT
// Many clients at once, processes and threads, against one agent while one question stays open.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"

namespace {

using namespace ports;
using zel::Ref;

// Parks one request at the agent from a background thread, then loads the same agent with echo
// round trips from four child processes and four threads, and checks that the parked request stays
// unanswered meanwhile. The order of the steps matters: the load starts only after the agent
// reports the request as held, and the release goes out only after the other clients have
// finished.
TEST(MessagePortConcurrency, ManyClientsAreServedWhileOneQuestionStaysOpen) {
    TempRuntimeDir runtime;
    const std::string name = "org.xtui.test.Concurrency";
    FixtureAgent agent(name);
    ASSERT_TRUE(agent.ready()) << agent.firstLine();

    // The open question gets a port of its own: requests on one port take turns, so a release sent
    // through this one would wait behind the very question it is meant to end.
    Ref<const __ZelMessagePort> heldPort = Connect(name);
    ASSERT_TRUE(heldPort);
    std::promise<std::string> heldAnswer;
    std::future<std::string> heldFuture = heldAnswer.get_future();
    std::thread asker([&] {
        const __ZelData* reply = nullptr;
        int32_t status = ZelMessagePortSendRequest(Mutable(heldPort), kHoldMessage, nullptr, 30,
                                                   600, nullptr, &reply);
        // Without a reply the future carries the status instead, so a failed send shows up as
        // readable text in the final comparison.
        std::string text = "status " + std::to_string(status);
        if (reply) {
            text = std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(reply)),
                               static_cast<size_t>(ZelDataGetLength(reply)));
            ZelRelease(reply);
        }
        heldAnswer.set_value(text);
    });
    ASSERT_FALSE(agent.process().WaitForLine("held").empty());

    constexpr int kProcesses = 4, kThreads = 4, kRequests = 12;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < kProcesses; ++i) {
        clients.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{FixturePath(), "client", name, std::to_string(kRequests),
                                     std::to_string(1000 * (i + 1))}));
    }
    // Two threads share one port (requests on it take turns); the others have their own.
    Ref<const __ZelMessagePort> shared = Connect(name);
    ASSERT_TRUE(shared);
    // One slot per thread, sized before any thread starts: each thread writes only its own and the
    // main thread reads them after the joins, so no lock is needed.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Ref<const __ZelMessagePort> own = t < 2 ? shared : Connect(name);
            if (!own) {
                failures[t] = "no port";
                return;
            }
            // Stops at the thread's first failure and so keeps that message. The last argument
            // differs for every request: the step of 100 per thread is larger than the 12
            // requests, so thread 3 ends at 50000 + 300 + 11 = 50311.
            for (int i = 0; i < kRequests && failures[t].empty(); ++i) {
                failures[t] = EchoRoundTrip(Mutable(own), SizeFor(static_cast<unsigned>(t), i),
                                            static_cast<uint32_t>(50000 + t * 100 + i));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    for (auto& client : clients) EXPECT_EQ(client->Wait(), 0);

    // Everyone else was served; the open question is still open until it is answered.
    EXPECT_EQ(heldFuture.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const __ZelData* count = nullptr;
    ASSERT_EQ(ZelMessagePortSendRequest(Mutable(shared), kReleaseHeldMessage, nullptr, 30, 60,
                                        nullptr, &count),
              kZelMessagePortSuccess);
    ZelRelease(count);
    EXPECT_EQ(heldFuture.get(), "released");
    asker.join();
}

}  // namespace
