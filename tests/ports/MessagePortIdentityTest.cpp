// SPDX-License-Identifier: MIT
// Who sent a request, as the local end recorded it when it accepted the connection: checked
// against real client processes that stay, exec another program, or exit at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zel/ZelFd.h>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"
#include "support/ProcessSockets.h"

namespace {

using namespace ports;
using zel::Ref;

std::string Executable(pid_t pid) {
    char target[PATH_MAX];
    ssize_t length =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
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
    __ZelMessagePort* port() const { return fPort; }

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
    while (Executable(client.pid()) == RealFixturePath() &&
           std::chrono::steady_clock::now() < until)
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

// Pins: a one-way sender that exits right after its call must still be known, by its verified
// executable. The call waits (at most its short read bound) until the agent has taken the frame,
// so a sender is still there when an agent that keeps up accepts it; a send that returned at once
// would leave a process that is gone by then. The agent here takes what is pending after each
// sender starts, as a busy agent would, never a whole burst later.
TEST_F(MessagePortIdentity, OneWaySendersThatExitAtOnceAreAllKnown) {
    RecordingAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    constexpr int kSenders = 100;
    std::vector<std::unique_ptr<ChildProcess>> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{FixturePath(), "notify-and-exit", fName, "5"}));
        ZelMessagePortDispatch(agent.port(), 0);
    }
    ASSERT_TRUE(agent.DispatchUntil([&] { return agent.requests().size() == kSenders; }));
    std::map<pid_t, int> exitStatus;
    for (auto& sender : senders) {
        pid_t pid = sender->pid();
        exitStatus[pid] = sender->Wait();
    }
    const std::string fixture = RealFixturePath();
    for (const Ref<const __ZelMessagePortRequest>& request : agent.requests()) {
        pid_t pid = ZelMessagePortRequestGetSenderPID(request.get());
        const __ZelData* body = ZelMessagePortRequestGetData(request.get());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(body)),
                              static_cast<size_t>(ZelDataGetLength(body))),
                  std::to_string(pid));
        ASSERT_EQ(exitStatus.count(pid), 1u) << pid;
        EXPECT_EQ(exitStatus[pid], 0) << pid;
        Ref<const __ZelString> executable =
            Ref<const __ZelString>::Adopt(ZelMessagePortRequestCopySenderExecutable(request.get()));
        EXPECT_EQ(Text(executable.get()), fixture) << pid;
        // The start time is recorded at accept only where there is no pidfd; with one it is
        // read when asked for, and these senders have exited.
        if (ZelMessagePortRequestGetSenderPIDFileDescriptor(request.get()) < 0)
            EXPECT_NE(ZelMessagePortRequestGetSenderStartTime(request.get()), 0u) << pid;
        else
            EXPECT_EQ(ZelMessagePortRequestGetSenderStartTime(request.get()), 0u) << pid;
    }
}

// The wait for the agent to take a one-way frame puts no byte on the wire: an agent written from
// the protocol document, which reads and never writes, lets the call return at once; one that
// does not read at all holds it to the send deadline, and the request counts as handed over.
TEST_F(MessagePortIdentity, OneWaySendNeedsNothingFromTheAgentButReading) {
    std::string path = SocketPath(fName);
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    zel::Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    struct Case {
        bool agentReads;
        double sendTimeout;
        double atMostSeconds;  // far below the 30 s a wait for an answer would take
    };
    const Case cases[] = {{true, 30, 10}, {false, 0.3, 10}};
    std::atomic<bool> stop{false};
    // One connection per case, in order: read until the client closes, or never read.
    std::thread bareAgent([&] {
        for (const Case& c : cases) {
            zel::Fd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) return;
            char scratch[4096];
            while (c.agentReads && recv(client.get(), scratch, sizeof scratch, 0) > 0) {
            }
            while (!c.agentReads && !stop) usleep(10 * 1000);
        }
    });
    for (const Case& c : cases) {
        Ref<const __ZelMessagePort> port = Connect(fName);
        ASSERT_TRUE(port);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ZelMessagePortSendRequest(Mutable(port), 5, Bytes(Pattern(300, 1)).get(),
                                            c.sendTimeout, 0, nullptr, nullptr),
                  kZelMessagePortSuccess);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), c.atMostSeconds) << "agent reads: " << c.agentReads;
        if (!c.agentReads) {
            EXPECT_GE(took.count(), c.sendTimeout);
        }
    }
    stop = true;
    bareAgent.join();
}

}  // namespace
