// SPDX-License-Identifier: MIT
// What a real agent cannot show: the exact timeouts, reply mode and identifiers handed to the
// message port, the order of the pipeline against the agent lock, the absent values of the
// application's identity, an exception from below, a forked child, and the tolerant flag reader.
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <zel/ZelRef.h>

#include "RecordingPlatform.h"
#include "TZelNumber.h"
#include "TZelUIAgentMessagePort.h"
#include "xtui/XTUI.h"

namespace {

using Events = std::vector<std::string>;

// Calls the public entry points and the message port class on top of a recording platform, then
// checks what that platform was handed. A test sets the recorder up (identity, agent presence, a
// send that throws), makes its call and reads back the sent requests, the event list and the port
// counters. The recorder is shared state, so loops over cases reset it before each call; otherwise
// earlier requests would be counted again. TearDown adds two checks to every fixture test: the
// agent lock is free and ports created equal ports released. The flag reader's test needs no
// recorder and stands outside the fixture.
class SeamTest : public ::testing::Test {
protected:
    void SetUp() override { recording::Reset(); }
    void TearDown() override {
        EXPECT_FALSE(recording::AgentLockHeld()) << "the agent lock is free after every call";
        // Compares only what happened since the last Reset, so in a test that loops over cases
        // this covers the last case alone. It has to come before the Reset below.
        EXPECT_EQ(recording::PortsCreated(), recording::PortsReleased());
        recording::Reset();
    }

    const __ZelString* fName = ZelStringGetConstant("Protected Sans");
    // The fixture owns this array and releases it in the destructor. fName needs no release
    // because it is a constant string.
    const __ZelArray* fNames = CreateNames();

    static const __ZelArray* CreateNames() {
        const void* names[] = {ZelStringGetConstant("Guarded")};
        return ZelArrayCreate(kZelAllocatorDefault, names, 1, nullptr);
    }
    ~SeamTest() override { ZelRelease(fNames); }
};

// Notices expect no answer, so they go out with a receive timeout of 0 and no reply mode; the
// confirmation waits up to 1000 and names a mode. The warning's first argument becomes the message
// ID unchanged, 0 and -1 included.
TEST_F(SeamTest, EachMessageGoesOutWithItsConstants) {
    struct Case {
        const char* what;
        // Wrapping the call lets functions with different signatures share one table. The lambdas
        // capture by reference, so they may run only inside this test.
        std::function<void()> call;
        int32_t messageID;
        double receiveTimeout;
        bool asksForReply;
    };
    const Case cases[] =
        {
            {"override notice", [&] { XTUIConfirmAllowOverrideOfProtectedFont(fName, nullptr); }, 4,
             0.0, false},
            {"warning 7", [&] { XTUIWarnUserNotToModifyGuardedFonts(7, fNames); }, 7, 0.0, false},
            {"warning 4", [&] { XTUIWarnUserNotToModifyGuardedFonts(4, fNames); }, 4, 0.0, false},
            {"warning 0", [&] { XTUIWarnUserNotToModifyGuardedFonts(0, fNames); }, 0, 0.0, false},
            {"warning -1", [&] { XTUIWarnUserNotToModifyGuardedFonts(-1, fNames); }, -1, 0.0,
             false},
            {"confirmation",
             [&] {
        // With all three arguments null the request is still sent; the result is null because the
        // recorder hands back no reply.
        EXPECT_EQ(CopyConfirmedFontsForAutoActivationRequest(nullptr, nullptr, nullptr), nullptr);
             },
             1, 1000.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recording::Reset();
        c.call();
        EXPECT_EQ(recording::ConnectedName(), "org.xtui.UIAgent");
        EXPECT_TRUE(recording::ConnectedWithDefaultAllocator());
        std::vector<recording::SentRequest> sent = recording::Sent();
        // Fatal on purpose: the checks below index sent[0].
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].messageID, c.messageID);
        EXPECT_EQ(sent[0].sendTimeout, 30.0);
        EXPECT_EQ(sent[0].receiveTimeout, c.receiveTimeout);
        EXPECT_EQ(sent[0].askedForReply, c.asksForReply);
        if (c.asksForReply) {
            // The slot for the reply must be null before the send, so that a send which fills
            // nothing in cannot be mistaken for one that brought a reply.
            EXPECT_TRUE(sent[0].replySlotStartedNull);
            ASSERT_NE(sent[0].replyMode, nullptr);
            EXPECT_TRUE(ZelStringEqualToCString(sent[0].replyMode, "VantorUIAgentMessageMode"));
            EXPECT_EQ(ZelGetRetainCount(sent[0].replyMode), LONG_MAX) << "a constant string";
        } else {
            EXPECT_EQ(sent[0].replyMode, nullptr);
        }
        EXPECT_EQ(recording::PortsReleased(), 1);
    }
}

// Connecting and everything from building the request to closing the release scope happen inside
// the lock (a thread waiting for it holds no connection); the port is released after the lock.
TEST_F(SeamTest, PipelineRunsInOrderAroundTheAgentLock) {
    struct Case {
        const char* what;
        bool agentPresent;
        std::function<void()> call;
        // Each entry is a step followed by the state of the agent lock at that moment, "held" or
        // "free".
        Events events;
    };
    // Without an agent the connect step fails, so nothing is sent and there is no port to release,
    // yet the scope still closes. The confirmation also has a load step before the scope opens,
    // and it reads the application's identity only once a connection exists.
    const Case cases[] = {
        {"notice",
         true,
         [&] { XTUIWarnUserNotToModifyGuardedFonts(7, fNames); },
         {"scope-open free", "connect held", "send held", "scope-close held", "port-release free"}},
        {"notice, no agent",
         false,
         [&] { XTUIConfirmAllowOverrideOfProtectedFont(fName, nullptr); },
         {"scope-open free", "connect held", "scope-close held"}},
        {"confirmation",
         true,
         [&] { CopyConfirmedFontsForAutoActivationRequest(nullptr, nullptr, nullptr); },
         {"load free", "scope-open free", "connect held", "bundle-url held", "localized-name held",
          "send held", "scope-close held", "port-release free"}},
        {"confirmation, no agent",
         false,
         [&] { CopyConfirmedFontsForAutoActivationRequest(nullptr, nullptr, nullptr); },
         {"load free", "scope-open free", "connect held", "scope-close held"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recording::Reset();
        recording::SetIdentity(recording::Identity::NoDesktopEntry);
        recording::SetAgentPresent(c.agentPresent);
        c.call();
        // Comparing the whole list catches a missing, extra or reordered step as well as a wrong
        // lock state.
        EXPECT_EQ(recording::Events(), c.events);
    }
}

// The leading dictionary count must match the entries that follow: 4 for request, candidates,
// bundle URL and name; 3 when the name is absent; 2 when there is no bundle URL, since the name is
// then left out too.
TEST_F(SeamTest, AbsentIdentityValuesEndTheRequest) {
    const void* values[] = {ZelStringGetConstant("Serif")};
    const void* keys[] = {ZelStringGetConstant("family")};
    auto request = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 1, nullptr, nullptr));
    // The two entries common to all cases: the caller's request as a nested dictionary with one
    // pair, and the candidates as an array with one element.
    const Bytes head = StreamBytes()
                           .String("XTUIPropertyRequestDictionary")
                           .Dictionary(1)
                           .String("family")
                           .String("Serif")
                           .String("XTUIPropertyCandidateFontURLs")
                           .Append(StreamBytes().Array(1).String("Guarded"));
    const Bytes bundle =
        StreamBytes().String("XTUIPropertyBundleURL").URL("file:///opt/fonts/bin/Tool");
    auto named = [](const char* name) {
        return StreamBytes().String("XTUIPropertyApplicationName").String(name).Take();
    };
    struct Case {
        const char* what;
        recording::Identity identity;
        Bytes body;
    };
    const Case cases[] = {
        {"no desktop entry: the last path component", recording::Identity::NoDesktopEntry,
         StreamBytes().Dictionary(4).Append(head).Append(bundle).Append(named("Tool"))},
        {"the desktop entry's name", recording::Identity::NamedEntry,
         StreamBytes().Dictionary(4).Append(head).Append(bundle).Append(named("Font Tool"))},
        {"an entry without a name", recording::Identity::EntryWithoutName,
         StreamBytes().Dictionary(3).Append(head).Append(bundle)},
        {"no bundle URL", recording::Identity::NoBundleURL,
         StreamBytes().Dictionary(2).Append(head)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recording::Reset();
        recording::SetIdentity(c.identity);
        CopyConfirmedFontsForAutoActivationRequest(request.get(), fNames, nullptr);
        std::vector<recording::SentRequest> sent = recording::Sent();
        ASSERT_EQ(sent.size(), 1u);
        // A byte comparison, so the order of the entries is pinned along with their content.
        EXPECT_EQ(sent[0].body, c.body);
    }
}

// Pins that no exception crosses the C boundary and that the scoped owners still release the
// stream block, the lock and the port on the way out, and close the call's release scope (which
// an exception once left open on the caller's thread).
TEST_F(SeamTest, ExceptionFromBelowStaysInsideTheLibrary) {
    bool suppress = true;
    // While an exception unwinds, the lock is let go first, then the port, then the scope, so both
    // closing steps read "free". In a normal run the scope closes first, with the lock still held.
    const Events notice = {"scope-open free", "connect held", "send held", "port-release free",
                           "scope-close free"};
    const struct {
        std::function<void()> call;
        Events events;
    } cases[] =
        {
            {[&] { XTUIConfirmAllowOverrideOfProtectedFont(fName, nullptr); }, notice},
            {[&] { XTUIWarnUserNotToModifyGuardedFonts(7, fNames); }, notice},
            {[&] {
        EXPECT_EQ(CopyConfirmedFontsForAutoActivationRequest(nullptr, fNames, &suppress), nullptr);
             },
             {"load free", "scope-open free", "connect held", "bundle-url held",
              "localized-name held", "send held", "port-release free", "scope-close free"}},
    };
    for (const auto& [call, events] : cases) {
        recording::Reset();
        recording::SetIdentity(recording::Identity::NoDesktopEntry);
        recording::SetSendThrows(true);
        EXPECT_NO_THROW(call());
        EXPECT_EQ(recording::Events(), events);
        std::vector<recording::SentRequest> sent = recording::Sent();
        ASSERT_EQ(sent.size(), 1u);
        // The recorder keeps one reference to the stream. A count of 2 would mean that the
        // interrupted call never gave up its own.
        EXPECT_EQ(ZelGetRetainCount(sent[0].stream), 1)
            << "only the recorder still holds the block";
        EXPECT_FALSE(recording::AgentLockHeld());
        EXPECT_EQ(recording::PortsReleased(), 1);
    }
    EXPECT_TRUE(suppress) << "no reply came back: the flag is not written";
}

TEST_F(SeamTest, NoReplyBlockLeavesTheSuppressFlagAlone) {
    // Both start values are needed: with one alone, a write of that same value would go unnoticed.
    for (bool before : {true, false}) {
        recording::Reset();
        bool suppress = before;
        EXPECT_EQ(CopyConfirmedFontsForAutoActivationRequest(nullptr, fNames, &suppress), nullptr);
        EXPECT_EQ(suppress, before);
    }
}

// A forked child holds a copy of the parent's connection; a request of its own on it would be
// taken for (and answered to) the parent.
TEST_F(SeamTest, ForkedChildDoesNotUseTheParentsConnection) {
    TZelUIAgentMessagePort channel;
    // The connection must exist before the fork, or the child would have nothing to inherit and
    // the test would prove nothing.
    ASSERT_NE(channel.GetPort(), nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent. _exit skips the exit handlers and buffered output copied from the parent, and
    // keeps the child from running on into the other tests.
    if (child == 0) _exit(channel.GetPort() == nullptr ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_NE(channel.GetPort(), nullptr) << "the parent keeps its own";
}

// The value must point to a variable of the C type that the number type names. The caller gets the
// owning reference.
zel::Ref<const __ZelNumber> Number(ZelNumberType type, const void* value) {
    return zel::Ref<const __ZelNumber>::Adopt(ZelNumberCreate(kZelAllocatorDefault, type, value));
}

TEST(GetZelNumberValueSafelyTest, ReadsBooleansNumbersAndNothingElse) {
    const int32_t minusOne = -1, zero = 0;
    const double half = 0.5, twoAndAHalf = 2.5;
    // The low 32 bits of 2^40 are all zero, so cutting the value to 32 bits would read as false.
    // Saturating keeps it non-zero and the flag true.
    const int64_t large = int64_t{1} << 40;
    // Owns the numbers for the whole test; the table below holds only raw pointers to them.
    zel::Ref<const __ZelNumber> numbers[] = {
        Number(kZelNumberIntType, &minusOne), Number(kZelNumberIntType, &zero),
        Number(kZelNumberFloat64Type, &half), Number(kZelNumberFloat64Type, &twoAndAHalf),
        Number(kZelNumberSInt64Type, &large),
    };
    const __ZelString* text = ZelStringGetConstant("true");
    struct Case {
        const char* what;
        const void* value;
        bool returns;
        bool flag;
    };
    const Case cases[] = {
        {"null", nullptr, false, false},
        {"shared true", kZelBooleanTrue, true, true},
        {"shared false", kZelBooleanFalse, true, false},
        {"-1", numbers[0].get(), true, true},
        {"0", numbers[1].get(), true, false},
        {"0.5 reads as the integer 0", numbers[2].get(), true, false},
        {"2.5 reads as the integer 2", numbers[3].get(), true, true},
        {"2^40 saturates, stays non-zero", numbers[4].get(), true, true},
        // Pins the use of a string where a number is read.
        {"a string", text, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unlike the suppress flag above, this flag is written even when the reader returns false.
        // Starting from both values shows that null and the string set it to false.
        for (bool before : {true, false}) {
            bool flag = before;
            // The cast accepts whatever the row points to, so the reader itself has to find out at
            // run time that the string is no number.
            EXPECT_EQ(TZelNumber::GetZelNumberValueSafely<bool>(
                          static_cast<const __ZelNumber*>(c.value), flag),
                      c.returns);
            EXPECT_EQ(flag, c.flag);
        }
    }
}

}  // namespace
