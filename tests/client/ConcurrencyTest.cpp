// SPDX-License-Identifier: MIT
// The agent lock across threads, with and without an agent process: no agent, two calls at once,
// and an agent that dies while a call waits for its reply.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "AgentTestSupport.h"
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {

constexpr auto kGenerous = std::chrono::seconds(30);

// True while thread `tid` of this process sits in a futex wait (a mutex it cannot take).
bool IsWaitingOnFutex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_futex;
}

const void* CreateOpaqueObject() {
    static const ZelRuntimeClass kOpaqueClass = {"TestOpaque", nullptr, nullptr, nullptr, nullptr};
    static const ZelTypeID kOpaqueType = ZelRuntimeRegisterClass(&kOpaqueClass);
    return ZelRuntimeCreateInstance(kZelAllocatorDefault, kOpaqueType, 8);
}

// With no agent, a call builds nothing: a request holding a kind the codec does not know would
// otherwise log when flattened.
TEST(NoAgentTest, EachCallReturnsWithoutSendingAndFreesTheLock) {
    TestDirectory directory;
    zel::Ref<const void> opaque = zel::Ref<const void>::Adopt(CreateOpaqueObject());
    zel::Ref<const __ZelArray> names = MakeArray({opaque.get()});
    auto name = static_cast<const __ZelString*>(opaque.get());
    auto request = static_cast<const __ZelDictionary*>(opaque.get());
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case calls[] =
        {
            {"override notice", [&] { XTUIConfirmAllowOverrideOfProtectedFont(name, nullptr); }},
            {"guarded-fonts warning", [&] { XTUIWarnUserNotToModifyGuardedFonts(7, names.get()); }},
            {"confirmation",
             [&] {
        bool suppress = true;
        EXPECT_EQ(CopyConfirmedFontsForAutoActivationRequest(request, names.get(), &suppress),
                  nullptr);
        EXPECT_FALSE(suppress) << "no agent writes false";
        EXPECT_EQ(CopyConfirmedFontsForAutoActivationRequest(request, names.get(), nullptr),
                  nullptr);
             }},
    };
    for (const char* where : {"no socket", "a stale socket left by a dead agent"}) {
        SCOPED_TRACE(where);
        if (std::string(where) != "no socket") {
            TestAgent agent(directory, {});
            agent.Kill();
        }
        for (const Case& c : calls) {
            SCOPED_TRACE(c.what);
            LogCapture log;
            c.call();
            EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
            EXPECT_TRUE(AgentLockIsFree());
        }
    }
}

class AgentRaceTest : public ::testing::Test {
protected:
    TestDirectory fDirectory;
    std::filesystem::path fReplyFile = fDirectory.Path("reply");
    std::filesystem::path fHoldFile = fDirectory.Path("answer-now");
    zel::Ref<const __ZelURL> fFont = MakeURL("file:///usr/share/fonts/Race.otf");
    zel::Ref<const __ZelArray> fCandidates = MakeArray({fFont.get()});
    zel::Ref<const __ZelString> fName = MakeString("Race");
    zel::Ref<const __ZelDictionary> fRequest = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, nullptr, nullptr, 0, nullptr, nullptr));
};

TEST_F(AgentRaceTest, SecondCallIsSentOnlyAfterTheFirstHasClosedItsChannel) {
    StreamBytes reply;
    reply.Dictionary(2)
        .String(kXTUIPropertyResultText)
        .Boolean(true)
        .String(kXTUIPropertyCandidateFontURLsText)
        .Array(1)
        .URL("file:///usr/share/fonts/Race.otf");
    WriteFile(fReplyFile, reply);
    TestAgent agent(fDirectory, {fReplyFile.string(), fHoldFile.string()});

    auto confirmation = std::async(std::launch::async, [&] {
        return CopyConfirmedFontsForAutoActivationRequest(fRequest.get(), fCandidates.get(),
                                                          nullptr);
    });
    agent.WaitForRecords(1);
    ASSERT_EQ(agent.Messages().size(), 1u);

    std::atomic<pid_t> noticeThread{0};
    auto notice = std::async(std::launch::async, [&] {
        noticeThread = static_cast<pid_t>(syscall(SYS_gettid));
        XTUIConfirmAllowOverrideOfProtectedFont(fName.get(), nullptr);
    });
    // Hold the answer until the notice is blocked on the lock, or (the fault) has gone out.
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (std::chrono::steady_clock::now() < deadline && agent.Messages().size() < 2 &&
           !(noticeThread != 0 && IsWaitingOnFutex(noticeThread)))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WriteFile(fHoldFile, {});

    ASSERT_EQ(confirmation.wait_for(kGenerous), std::future_status::ready);
    ASSERT_EQ(notice.wait_for(kGenerous), std::future_status::ready);
    const __ZelArray* confirmed = confirmation.get();
    ASSERT_NE(confirmed, nullptr);
    EXPECT_EQ(ZelArrayGetCount(confirmed), 1);
    ZelRelease(confirmed);

    std::vector<AgentRecord> records = agent.WaitForRecords(2);
    std::vector<std::string> order;
    for (const AgentRecord& record : records)
        order.push_back(record.kind + " " + std::to_string(record.messageID));
    EXPECT_EQ(order, (std::vector<std::string>{"message 1", "replied 1", "message 4"}));
}

TEST_F(AgentRaceTest, AgentKilledWhileACallWaitsForItsReply) {
    TestAgent agent(fDirectory, {fReplyFile.string(), ""});  // no reply file: never answers
    bool suppress = true;
    auto confirmation = std::async(std::launch::async, [&] {
        return CopyConfirmedFontsForAutoActivationRequest(fRequest.get(), fCandidates.get(),
                                                          &suppress);
    });
    agent.WaitForRecords(1);
    ASSERT_EQ(agent.Messages().size(), 1u);
    agent.Kill();
    ASSERT_EQ(confirmation.wait_for(kGenerous), std::future_status::ready)
        << "the call must not wait out its reply timeout for a dead agent";
    EXPECT_EQ(confirmation.get(), nullptr);
    EXPECT_TRUE(suppress) << "no reply leaves the caller's flag as it was";
    EXPECT_TRUE(AgentLockIsFree());
}

// Pins: a notice waited for the agent's read up to the whole 30 s send timeout, under the process
// lock, so an agent that never reads froze the caller and every other thread's call that long
// (two threads: 30 s and 60 s).
TEST(SlowAgentTest, NoticesToAnAgentThatNeverReadsHoldTheLockOnlyBriefly) {
    TestDirectory directory;
    zel::Fd listener = ListenWithoutReading();
    auto name = MakeString("Protected Sans");
    auto names = MakeArray({name.get()});
    const auto start = std::chrono::steady_clock::now();
    std::thread first([&] { XTUIWarnUserNotToModifyGuardedFonts(7, names.get()); });
    std::thread second([&] { XTUIConfirmAllowOverrideOfProtectedFont(name.get(), nullptr); });
    first.join();
    second.join();
    // Each waits at most 1 s for the read; the send timeout is 30 s a call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerous);
    EXPECT_TRUE(AgentLockIsFree());
}

}  // namespace
