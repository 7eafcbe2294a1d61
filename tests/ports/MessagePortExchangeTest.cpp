// SPDX-License-Identifier: MIT
// Requests and replies between this process and a fixture agent process over a real port.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"

namespace {

using namespace ports;
using zel::Ref;

// Runs a fixture agent in a child process and talks to it from the test process through the port
// API: echoes at many sizes, one-way requests checked through a log, ports that cannot be opened
// or used, and an answer given late. Each test starts its own agent under the shared name. A reply
// comes back through an out pointer with a reference the caller must give up, so the tests adopt
// it into a Ref before they read it.
class MessagePortExchange : public ::testing::Test {
protected:
    // Agents and ports are locals of the test bodies, so they are destroyed before this fixture
    // member is.
    TempRuntimeDir fRuntime;
    const std::string fName = "org.xtui.test.Exchange";
};

TEST_F(MessagePortExchange, TwoWayRepliesCarryTheBytesIdsAndSenderAtEverySize) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready()) << agent.firstLine();
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    EXPECT_EQ(ZelMessagePortGetPeerPID(port.get()), agent.process().pid());
    // One connection for all sizes: the sequence numbers move on and every reply still matches.
    const size_t sizes[] = {
        0, 1, 19, 20, 21, 4096, 65539, size_t{3} * 1024 * 1024 + 7, size_t{8} * 1024 * 1024};
    // Moves on with each size, from 1 to 9, so a reply left over from an earlier round would not
    // pass for the current one. Sizes 19, 20 and 21 lie around the 20-byte frame header.
    uint32_t seed = 1;
    for (size_t size : sizes) {
        EXPECT_EQ(EchoRoundTrip(Mutable(port), size, seed++), "") << "size " << size;
    }
    EXPECT_TRUE(ZelMessagePortIsValid(port.get()));
}

TEST_F(MessagePortExchange, OneWayRequestsArriveInOrderWithTheirBytes) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready()) << agent.firstLine();
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    std::string expected;
    const std::pair<int32_t, size_t> messages[] = {{4, 0}, {1, 54}, {-7, 1}, {0, 5 * 1024 * 1024}};
    for (auto [id, size] : messages) {
        std::vector<uint8_t> body = Pattern(size, static_cast<uint32_t>(size));
        // Built in sending order and later compared with the agent's log as one string, so a
        // swapped, missing or altered message fails the test. The list covers a negative id, a
        // zero id and an empty body, which is sent as a null data pointer.
        expected += OneWayLogEntry(id, body.data(), body.size());
        // No reply slot: the reply timeout and mode play no part.
        EXPECT_EQ(ZelMessagePortSendRequest(Mutable(port), id, size ? Bytes(body).get() : nullptr,
                                            30, 0, nullptr, nullptr),
                  kZelMessagePortSuccess);
    }
    const __ZelData* log = nullptr;
    // Sent on the same connection after the four one-way requests, so its reply can cover them all
    // without any sleep in the test.
    ASSERT_EQ(
        ZelMessagePortSendRequest(Mutable(port), kOneWayLogMessage, nullptr, 30, 60, nullptr, &log),
        kZelMessagePortSuccess);
    Ref<const __ZelData> owned = Ref<const __ZelData>::Adopt(log);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(log)),
                          static_cast<size_t>(ZelDataGetLength(log))),
              expected);
}

TEST_F(MessagePortExchange, NoAgentMeansNoPortAndAnInvalidPortIsRefused) {
    EXPECT_FALSE(Connect(fName));  // directory not even made yet
    {
        FixtureAgent other("org.xtui.test.Other");
        ASSERT_TRUE(other.ready());
        EXPECT_FALSE(Connect(fName));  // directory there, no socket
    }
    EXPECT_EQ(ZelMessagePortSendRequest(nullptr, 1, nullptr, 1, 1, nullptr, nullptr),
              kZelMessagePortIsInvalid);
    // A value of another kind is not a port.
    EXPECT_EQ(ZelMessagePortSendRequest(
                  reinterpret_cast<__ZelMessagePort*>(const_cast<__ZelString*>(Text("x").get())), 1,
                  nullptr, 1, 1, nullptr, nullptr),
              kZelMessagePortIsInvalid);

    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    // The agent is still running here, so the refusal below comes from the state of the port and
    // not from a missing peer. The Ref keeps the object alive, so it can still be asked whether it
    // is valid.
    ZelMessagePortInvalidate(Mutable(port));
    EXPECT_FALSE(ZelMessagePortIsValid(port.get()));
    EXPECT_EQ(ZelMessagePortSendRequest(Mutable(port), 1, nullptr, 1, 1, nullptr, nullptr),
              kZelMessagePortIsInvalid);
}

TEST_F(MessagePortExchange, AnswerGivenAfterTheCallbackReturnedReachesTheClient) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    Ref<const __ZelMessagePort> held = Connect(fName);
    ASSERT_TRUE(held);
    // The held request is sent from a second process-free path: a thread of ours.
    const __ZelData* reply = nullptr;
    int32_t status = -100;
    std::thread asker([&] {
        status = ZelMessagePortSendRequest(Mutable(held), kHoldMessage, nullptr, 30, 120, nullptr,
                                           &reply);
    });
    // Makes sure the agent holds the question before the release is sent; an earlier release could
    // find nothing to answer, and the count of 1 checked at the end would not hold.
    ASSERT_EQ(agent.process().WaitForLine("held").substr(0, 7), "held 77");
    Ref<const __ZelMessagePort> other = Connect(fName);
    ASSERT_TRUE(other);
    EXPECT_EQ(EchoRoundTrip(Mutable(other), 1000, 5), "");  // not held up by the open question
    const __ZelData* count = nullptr;
    // Goes through the second port because the first is still taken by the open question.
    ASSERT_EQ(ZelMessagePortSendRequest(Mutable(other), kReleaseHeldMessage, nullptr, 30, 60,
                                        nullptr, &count),
              kZelMessagePortSuccess);
    Ref<const __ZelData> ownedCount = Ref<const __ZelData>::Adopt(count);
    // The join must come before status and reply are read: the asker thread writes both as plain
    // variables, and nothing else orders those writes with the reads here.
    asker.join();
    ASSERT_EQ(status, kZelMessagePortSuccess);
    Ref<const __ZelData> owned = Ref<const __ZelData>::Adopt(reply);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(reply)),
                          static_cast<size_t>(ZelDataGetLength(reply))),
              "released");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(count)),
                          static_cast<size_t>(ZelDataGetLength(count))),
              "1");
}

}  // namespace
