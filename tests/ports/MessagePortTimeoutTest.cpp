// SPDX-License-Identifier: MIT
// Timeouts and vanishing peers: each wait ends with its documented status, and the agent hears of
// clients that stop waiting.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"

namespace {

using namespace ports;
using zel::Ref;

class MessagePortTimeout : public ::testing::Test {
protected:
    TempRuntimeDir fRuntime;
    const std::string fName = "org.xtui.test.Timeout";
};

TEST_F(MessagePortTimeout, AgentThatNeverReadsGivesSendTimeout) {
    FixtureAgent agent(fName, "deaf-agent");
    ASSERT_TRUE(agent.ready()) << agent.firstLine();
    Ref<const __ZelData> big = Bytes(Pattern(size_t{8} * 1024 * 1024, 3));

    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    EXPECT_EQ(ZelMessagePortSendRequest(Mutable(port), 1, big.get(), 0.05, 0, nullptr, nullptr),
              kZelMessagePortSendTimeout);
    // Part of a frame went out: the connection can carry nothing more.
    EXPECT_EQ(ZelMessagePortSendRequest(Mutable(port), 1, nullptr, 1, 0, nullptr, nullptr),
              kZelMessagePortIsInvalid);

    // A timeout of 0 hands over what the socket takes at once, and never waits for more.
    Ref<const __ZelMessagePort> second = Connect(fName);
    ASSERT_TRUE(second);
    EXPECT_EQ(ZelMessagePortSendRequest(Mutable(second), 4, Bytes(Pattern(100, 1)).get(), 0, 0,
                                        nullptr, nullptr),
              kZelMessagePortSuccess);
    Ref<const __ZelMessagePort> third = Connect(fName);
    ASSERT_TRUE(third);
    EXPECT_EQ(ZelMessagePortSendRequest(Mutable(third), 4, big.get(), 0, 0, nullptr, nullptr),
              kZelMessagePortSendTimeout);
}

// Pins: a one-way call waited for the agent's read up to the whole send timeout (30 s in libxtui),
// so a notice to an agent that never reads froze its caller, and the caller's lock, that long.
TEST_F(MessagePortTimeout, OneWayCallWaitsForTheReadOnlyAShortWhile) {
    FixtureAgent agent(fName, "deaf-agent");
    ASSERT_TRUE(agent.ready()) << agent.firstLine();
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZelMessagePortSendRequest(Mutable(port), 4, Bytes(Pattern(100, 1)).get(), 600, 0,
                                        nullptr, nullptr),
              kZelMessagePortSuccess)
        << "the request is in the socket: handed over";
    // The bound is 1 s; anything near the send timeout is the fault, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(MessagePortTimeout, AgentThatNeverAnswersGivesReplyTimeoutAndHearsTheClientLeave) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    const __ZelData* reply = nullptr;
    EXPECT_EQ(
        ZelMessagePortSendRequest(Mutable(port), kHoldMessage, nullptr, 30, 0.05, nullptr, &reply),
        kZelMessagePortReceiveTimeout);
    EXPECT_EQ(reply, nullptr);
    EXPECT_FALSE(ZelMessagePortIsValid(port.get()));
    EXPECT_EQ(agent.process().WaitForLine("withdrawn"), "withdrawn 77 " + std::to_string(getpid()));
}

// Pins: a dead agent must end the wait at once, not after the reply timeout.
TEST_F(MessagePortTimeout, AgentKilledDuringTheWaitEndsItWithTransportError) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    int32_t status = 0;
    const __ZelData* reply = nullptr;
    std::thread asker([&] {
        // Far longer than the test may take: only the agent's death can end this wait in time.
        status = ZelMessagePortSendRequest(Mutable(port), kHoldMessage, nullptr, 30, 3600, nullptr,
                                           &reply);
    });
    ASSERT_FALSE(agent.process().WaitForLine("held").empty());
    agent.process().Kill();
    asker.join();
    EXPECT_EQ(status, kZelMessagePortTransportError);
    EXPECT_EQ(reply, nullptr);
}

TEST_F(MessagePortTimeout, ClientKilledDuringTheWaitIsWithdrawnAtTheAgent) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    ChildProcess client({FixturePath(), "hold-client", fName});
    std::string held = agent.process().WaitForLine("held");
    ASSERT_EQ(held, "held 77 " + std::to_string(client.pid()));
    pid_t clientPID = client.pid();
    client.Kill();
    EXPECT_EQ(agent.process().WaitForLine("withdrawn"),
              "withdrawn 77 " + std::to_string(clientPID));
    // The agent carries on serving.
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    EXPECT_EQ(EchoRoundTrip(Mutable(port), 10, 9), "");
}

}  // namespace
