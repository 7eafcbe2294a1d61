// Who sent a request, as the local end recorded it when it accepted the connection: checked
// against real client processes that stay, exec another program, or exit at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"

namespace {

using namespace ports;
using zel::Ref;

std::string Executable(pid_t pid) {
    char target[PATH_MAX];
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target,
                              sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

uint64_t StartTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

std::string Text(const __ZelString* string) {
    if (!string) return "(null)";
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(string, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

std::string RealFixturePath() {
    char resolved[PATH_MAX];
    return realpath(FixturePath().c_str(), resolved) ? resolved : "";
}

// A local port in this process that keeps every request it gets and answers two-way ones at
// once with an empty reply, except those that ask to be held.
class RecordingAgent {
public:
    explicit RecordingAgent(const std::string& name) {
        fPort = ZelMessagePortCreateLocal(kZelAllocatorDefault, ports::Text(name).get(), Keep,
                                          nullptr, this, nullptr);
    }
    ~RecordingAgent() {
        fRequests.clear();
        if (fPort) ZelRelease(fPort);
    }
    bool ready() const { return fPort != nullptr; }

    // Dispatches until `done` holds or `seconds` pass; true when it held.
    bool DispatchUntil(const std::function<bool()>& done, double seconds = 30) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            ZelMessagePortDispatch(fPort, 0.01);
        }
        return true;
    }
    const std::vector<Ref<const __ZelMessagePortRequest>>& requests() const { return fRequests; }

private:
    static void Keep(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
        static_cast<RecordingAgent*>(info)->fRequests.push_back(
            Ref<const __ZelMessagePortRequest>::Retain(request));
        if (ZelMessagePortRequestWantsReply(request) &&
            ZelMessagePortRequestGetMessageID(request) != kHoldMessage)
            ZelMessagePortRequestReply(request, nullptr);
    }

    __ZelMessagePort* fPort = nullptr;
    std::vector<Ref<const __ZelMessagePortRequest>> fRequests;
};

class MessagePortIdentity : public ::testing::Test {
protected:
    TempRuntimeDir fRuntime;
    const std::string fName = "org.xtui.test.Identity";
};

TEST_F(MessagePortIdentity, SenderIsRecordedAtAcceptAndCheckedAgainstWhatRunsNow) {
    RecordingAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    ChildProcess client({FixturePath(), "ask-then-exec", fName, "/bin/sleep", "30"});
    ASSERT_TRUE(agent.DispatchUntil([&] { return !agent.requests().empty(); }));
    const __ZelMessagePortRequest* request = agent.requests()[0].get();
    EXPECT_EQ(ZelMessagePortRequestGetSenderPID(request), client.pid());
    EXPECT_EQ(ZelMessagePortRequestGetSenderUID(request), geteuid());
    EXPECT_EQ(ZelMessagePortRequestGetSenderGID(request), getegid());
    Ref<const __ZelString> executable =
        Ref<const __ZelString>::Adopt(ZelMessagePortRequestCopySenderExecutable(request));
    EXPECT_EQ(Text(executable.get()), RealFixturePath());
    uint64_t startTime = ZelMessagePortRequestGetSenderStartTime(request);
    EXPECT_NE(startTime, 0u);
    EXPECT_EQ(startTime, StartTime(client.pid()));
    int pidfd = ZelMessagePortRequestGetSenderPIDFileDescriptor(request);
    // Where the kernel gives one out, none of the agent's helpers inherits it.
    if (pidfd >= 0) {
        EXPECT_EQ(fcntl(pidfd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }

    // The same pid now runs another program: the recorded identity stays, the check fails.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Executable(client.pid()) == RealFixturePath() && std::chrono::steady_clock::now() < until)
        usleep(1000);
    ASSERT_NE(Executable(client.pid()), RealFixturePath());
    EXPECT_FALSE(ZelMessagePortRequestSenderIsUnchanged(request));
    executable = Ref<const __ZelString>::Adopt(ZelMessagePortRequestCopySenderExecutable(request));
    EXPECT_EQ(Text(executable.get()), RealFixturePath());
    EXPECT_EQ(ZelMessagePortRequestGetSenderStartTime(request), startTime);
}

// The start time seam: a shifted re-read is what a recycled pid looks like to the check.
TEST_F(MessagePortIdentity, CheckFailsWhenTheProcessIsGoneOrItsPidLooksReused) {
    RecordingAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    ChildProcess client({FixturePath(), "hold-client", fName});
    ASSERT_TRUE(agent.DispatchUntil([&] { return !agent.requests().empty(); }));
    const __ZelMessagePortRequest* request = agent.requests()[0].get();
    EXPECT_TRUE(ZelMessagePortRequestSenderIsUnchanged(request));

    setenv("ZEL_TEST_START_TIME_SHIFT", "1", 1);
    EXPECT_FALSE(ZelMessagePortRequestSenderIsUnchanged(request));
    unsetenv("ZEL_TEST_START_TIME_SHIFT");
    EXPECT_TRUE(ZelMessagePortRequestSenderIsUnchanged(request));

    client.Kill();
    EXPECT_FALSE(ZelMessagePortRequestSenderIsUnchanged(request));
    Ref<const __ZelString> executable =
        Ref<const __ZelString>::Adopt(ZelMessagePortRequestCopySenderExecutable(request));
    EXPECT_EQ(Text(executable.get()), RealFixturePath());
}

}  // namespace
