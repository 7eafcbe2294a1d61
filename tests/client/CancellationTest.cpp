// SPDX-License-Identifier: MIT
// A thread cancelled while an agent call waits: the call unwinds, its owners release the lock,
// the port and the stream block on the way out, and the process lives on.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zel/ZelFd.h>

#include "AgentTestSupport.h"
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {

// True while thread `tid` sits in a system call other than a futex wait: the call's wait.
bool IsBlockedInACall(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running") return false;
    long number = std::strtol(first.c_str(), nullptr, 10);
    return number != SYS_futex && number >= 0;
}

struct Call {
    std::function<void()> body;
    std::atomic<pid_t> tid{0};
};

void* RunCall(void* argument) {
    auto* call = static_cast<Call*>(argument);
    call->tid = static_cast<pid_t>(syscall(SYS_gettid));
    call->body();
    return nullptr;
}

// Fault pinned: the calls' catch-all swallowed the forced unwind of a cancelled thread, and the
// process aborted ("exception not rethrown").
TEST(CancellationTest, ACallCancelledInItsWaitUnwindsAndFreesTheLock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own bookkeeping does not follow a cancelled thread's unwinding:
    // AddressSanitizer fails a CHECK in its sigaltstack interceptor, ThreadSanitizer misses the
    // unlock done on the way out and reports the next lock as a double lock, whatever the code
    // under test does.
    GTEST_SKIP() << "thread cancellation is not supported under the sanitizers";
#endif
    std::vector<const void*> many;
    std::string longName(100, 'n');
    for (int i = 0; i < 40000; ++i) many.push_back(ZelStringGetConstant(longName.c_str()));
    auto names = zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(
        kZelAllocatorDefault, many.data(), static_cast<ZelIndex>(many.size()), nullptr));
    auto hugeName = zel::Ref<const __ZelString>::Adopt(ZelStringCreateWithCString(
        kZelAllocatorDefault, std::string(4 << 20, 'x').c_str(), kZelStringEncodingUTF8));
    struct Case {
        const char* what;
        bool agentAnswersNothing;  // else: a port that never reads
        std::function<void()> call;
    };
    const Case cases[] = {
        {"confirmation, waiting for its reply", true,
         [] { CopyConfirmedFontsForAutoActivationRequest(nullptr, nullptr, nullptr); }},
        {"override notice, handing over a large body", false,
         [&] { XTUIConfirmAllowOverrideOfProtectedFont(hugeName.get(), nullptr); }},
        {"guarded-fonts warning, handing over a large body", false,
         [&] { XTUIWarnUserNotToModifyGuardedFonts(7, names.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDirectory directory;
        std::unique_ptr<TestAgent> agent;
        zel::Fd listener;
        if (c.agentAnswersNothing)
            agent = std::make_unique<TestAgent>(directory, TestAgent::Options{});
        else listener = ListenWithoutReading();

        Call call{c.call};
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, RunCall, &call), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(call.tid && IsBlockedInACall(call.tid)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(call.tid && IsBlockedInACall(call.tid)) << "the call never got to its wait";
        if (agent) agent->WaitForRecords(1);

        pthread_cancel(thread);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        listener = zel::Fd();  // a call that finds no agent returns at once, if it gets the lock
        EXPECT_TRUE(AgentLockIsFree());
    }
}

}  // namespace
