// SPDX-License-Identifier: MIT
// What a local port lets its clients make it hold (ZelMessagePortLimits), with short deadlines
// set through the API: raw clients that say nothing, send half a frame, announce too much, or
// crowd the connection limit, each watched for when the port closes them.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <zel/ZelFd.h>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"

namespace {

using namespace ports;
using Clock = std::chrono::steady_clock;

const char kName[] = "org.xtui.test.Limits";

void Ignore(__ZelMessagePort*, __ZelMessagePortRequest*, void*) {}

std::vector<uint8_t> Header(uint8_t kind, uint32_t bodyLength) {
    std::vector<uint8_t> header = {'Z', 'E', 'L', 'P', 1, kind, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
    header.resize(20);
    std::memcpy(header.data() + 16, &bodyLength, 4);
    return header;
}

int RawClient(const std::vector<uint8_t>& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(kName);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (!bytes.empty() && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return -1;
    return fd;
}

bool ClosedByPort(int fd) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR));
}

class MessagePortLimits : public ::testing::Test {
protected:
    void SetUp() override {
        fPort = ZelMessagePortCreateLocal(kZelAllocatorDefault, Text(kName).get(), Ignore, nullptr,
                                          nullptr, nullptr);
        ASSERT_NE(fPort, nullptr);
        ZelMessagePortLimits limits;
        ZelMessagePortGetDefaultLimits(&limits);
        limits.maxConnections = 3;
        limits.maxBodyLength = 1000;
        limits.frameDeadline = 0.5;
        limits.silentDeadline = 0.5;
        ASSERT_TRUE(ZelMessagePortSetLimits(fPort, &limits));
    }
    void TearDown() override {
        if (fPort) ZelRelease(fPort);
    }
    // Dispatches for `seconds`; the seconds after which `fd` was closed, or -1.
    double ClosedAfter(int fd, double seconds) {
        auto start = Clock::now();
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            ZelMessagePortDispatch(fPort, 0.02);
            if (ClosedByPort(fd))
                return std::chrono::duration<double>(Clock::now() - start).count();
        }
        return -1;
    }
    int Client(const std::vector<uint8_t>& bytes) {
        int fd = RawClient(bytes);
        fClients.emplace_back(fd);
        return fd;
    }

    TempRuntimeDir fRuntime;
    __ZelMessagePort* fPort = nullptr;
    std::vector<zel::Fd> fClients;  // closed when the test ends
};

TEST_F(MessagePortLimits, DeadlinesAndBodyLimitCloseTheClientsThatPassThem) {
    std::vector<uint8_t> whole = Header(1, 4);
    whole.insert(whole.end(), {1, 2, 3, 4});
    std::vector<uint8_t> half = Header(1, 100);
    half.resize(30);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        double closedAfterAtLeast;  // -1: never within the wait
        double closedAfterAtMost;
    };
    const Case cases[] = {
        {"sends nothing: the silent deadline", {}, 0.4, 1.5},
        {"half a frame: the frame deadline", half, 0.4, 1.5},
        {"half a header: the frame deadline",
         std::vector<uint8_t>(whole.begin(), whole.begin() + 7), 0.4, 1.5},
        {"a body over the limit: at once", Header(1, 1001), 0, 0.3},
        {"a whole frame, then quiet: stays", whole, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = Client(c.bytes);
        ASSERT_GE(fd, 0);
        double closed = ClosedAfter(fd, 2.0);
        if (c.closedAfterAtLeast < 0) {
            EXPECT_LT(closed, 0) << "closed after " << closed << " s";
        } else {
            EXPECT_GE(closed, c.closedAfterAtLeast);
            EXPECT_LE(closed, c.closedAfterAtMost);
        }
        fClients.pop_back();
    }
}

// At the limit a newcomer takes the place of the longest-connected client that waits for nothing.
TEST_F(MessagePortLimits, ANewcomerAtTheLimitReplacesTheOldestClient) {
    std::vector<uint8_t> whole = Header(1, 0);
    std::vector<int> first;
    for (int i = 0; i < 3; ++i) {
        first.push_back(Client(whole));
        ZelMessagePortDispatch(fPort, 0.05);
    }
    int newcomer = Client(whole);
    EXPECT_GE(ClosedAfter(first[0], 0.3), 0) << "the oldest client was not replaced";
    for (int fd : {first[1], first[2], newcomer}) EXPECT_LT(ClosedAfter(fd, 0.2), 0);
}

// Several programs at once: the test process is one, the fixture another, and a copy of the
// fixture under another name a third (a program is its executable).
class MessagePortShares : public ::testing::Test {
protected:
    struct Hearing {
        std::vector<int32_t> ids;
        int withdrawn = 0;
    };
    static void Record(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
        static_cast<Hearing*>(info)->ids.push_back(ZelMessagePortRequestGetMessageID(request));
        // Two-way requests stay unanswered: the port keeps them, as an agent's open questions.
    }
    static void Withdrawn(__ZelMessagePort*, __ZelMessagePortRequest*, void* info) {
        ++static_cast<Hearing*>(info)->withdrawn;
    }
    void Open(uint32_t maxConnections, uint64_t budget, uint32_t maxBody) {
        fPort = ZelMessagePortCreateLocal(kZelAllocatorDefault, Text(kName).get(), Record,
                                          Withdrawn, &fHeard, nullptr);
        ASSERT_NE(fPort, nullptr);
        ZelMessagePortLimits limits;
        ZelMessagePortGetDefaultLimits(&limits);
        limits.maxConnections = maxConnections;
        limits.unfinishedFrameBudget = budget;
        limits.maxBodyLength = maxBody;
        ASSERT_TRUE(ZelMessagePortSetLimits(fPort, &limits));
    }
    void TearDown() override {
        fChildren.clear();
        if (fPort) ZelRelease(fPort);
    }
    // Dispatches until `done` or `seconds` pass.
    template <typename Done>
    bool DispatchUntil(Done done, double seconds = 5) {
        auto start = Clock::now();
        while (!done()) {
            if (std::chrono::duration<double>(Clock::now() - start).count() > seconds) return false;
            ZelMessagePortDispatch(fPort, 0.01);
        }
        return true;
    }
    void DispatchFor(double seconds) {
        DispatchUntil([] { return false; }, seconds);
    }
    ChildProcess& Fixture(const std::vector<std::string>& arguments,
                          const std::string& program = FixturePath()) {
        std::vector<std::string> all = {program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        fChildren.push_back(std::make_unique<ChildProcess>(all));
        return *fChildren.back();
    }
    // The fixture under another name: another program as far as the port can tell.
    std::string FixtureCopy() {
        std::string copy = fRuntime.path() + "/another_program";
        std::string command = "cp '" + FixturePath() + "' '" + copy + "'";
        return std::system(command.c_str()) == 0 ? copy : "";
    }
    bool Got(int32_t id) const {
        return std::find(fHeard.ids.begin(), fHeard.ids.end(), id) != fHeard.ids.end();
    }

    TempRuntimeDir fRuntime;
    __ZelMessagePort* fPort = nullptr;
    Hearing fHeard;
    std::vector<zel::Fd> fClients;  // closed when the test ends
    std::vector<std::unique_ptr<ChildProcess>> fChildren;
};

// The budget is full with the frames of two programs: a third program's small request is still
// taken, and one of the two large frames goes for it.
TEST_F(MessagePortShares, ANewcomersFrameIsTakenWhenTheBudgetIsFull) {
    Open(16, 24000, 12000);  // each program may hold 12000 bytes, all together 24000
    std::string copy = FixtureCopy();
    ASSERT_FALSE(copy.empty());
    // All but one byte of each frame: the two hold 23998 bytes.
    ChildProcess& other = Fixture({"partial-frame", kName, "12000", "11999"});
    ASSERT_EQ(other.ReadLine(), "sent");
    std::vector<uint8_t> mine = Header(1, 12000);
    mine.resize(mine.size() + 11999, 'x');
    int own = RawClient(mine);
    ASSERT_GE(own, 0);
    fClients.emplace_back(own);
    DispatchFor(0.3);  // both frames read as far as they go
    ASSERT_FALSE(ClosedByPort(own));
    ChildProcess& newcomer = Fixture({"notify-and-exit", kName, "5"}, copy);
    EXPECT_TRUE(DispatchUntil([&] { return Got(5); })) << "the newcomer's request was dropped";
    EXPECT_EQ(newcomer.Wait(), 0);
    DispatchFor(0.1);
    bool otherDropped = other.ReadLine(0.5) == "dropped";
    EXPECT_NE(otherDropped, ClosedByPort(own)) << "exactly one of the large frames goes";
}

// One program's frames beyond its share: its own largest frame goes, not another program's.
TEST_F(MessagePortShares, AProgramPastItsShareLosesItsOwnFrame) {
    Open(16, 40000, 12000);  // a program may hold 20000 bytes
    ChildProcess& other = Fixture({"partial-frame", kName, "12000", "11000"});
    ASSERT_EQ(other.ReadLine(), "sent");
    std::vector<uint8_t> large = Header(1, 12000);
    large.resize(large.size() + 11000, 'x');
    int first = RawClient(large);
    fClients.emplace_back(first);
    DispatchFor(0.3);
    int second = RawClient(large);
    fClients.emplace_back(second);
    EXPECT_TRUE(DispatchUntil([&] { return ClosedByPort(first) || ClosedByPort(second); }));
    EXPECT_NE(ClosedByPort(first), ClosedByPort(second)) << "one of its own two frames goes";
    EXPECT_EQ(other.ReadLine(0.3), "") << "the other program's frame was dropped";
}

// At the limit, a client that has sent a request nobody has read yet is read, not evicted.
TEST_F(MessagePortShares, EvictionReadsWhatHasArrivedFirst) {
    Open(3, uint64_t{64} * 1024, 1000);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(RawClient({}));
        fClients.emplace_back(clients.back());
    }
    DispatchFor(0.1);  // all three accepted
    // The newcomer is queued first, then the three send their questions: the listener is ready
    // before their requests, so the port decides on the newcomer before it has read them.
    int newcomer = RawClient({});
    fClients.emplace_back(newcomer);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> question = Frame(2, 10 + i, 1, "", "q");
        ASSERT_EQ(send(clients[static_cast<size_t>(i)], question.data(), question.size(),
                       MSG_NOSIGNAL),
                  static_cast<ssize_t>(question.size()));
    }
    ZelMessagePortDispatch(fPort, 0.2);
    DispatchFor(0.2);
    for (int32_t id : {10, 11, 12}) EXPECT_TRUE(Got(id)) << "question " << id << " was lost";
    EXPECT_EQ(fHeard.withdrawn, 0);
    for (int fd : clients) EXPECT_FALSE(ClosedByPort(fd));
    EXPECT_TRUE(ClosedByPort(newcomer)) << "every client waits: the newcomer is turned away";
}

// One program's open questions fill the connection limit: another program's newcomer is let in,
// and the first program's newest question is withdrawn for it.
TEST_F(MessagePortShares, OneProgramsQuestionsDoNotShutOthersOut) {
    Open(8, uint64_t{64} * 1024, 1000);  // past 2 connections a program is beyond its share
    for (int i = 0; i < 8; ++i) Fixture({"hold-client", kName});
    ASSERT_TRUE(DispatchUntil([&] { return fHeard.ids.size() == 8; }));
    int newcomer = RawClient(Frame(1, 42, 1, "", "notice"));
    fClients.emplace_back(newcomer);
    EXPECT_TRUE(DispatchUntil([&] { return Got(42); })) << "the other program was shut out";
    EXPECT_EQ(fHeard.withdrawn, 1);
    EXPECT_FALSE(ClosedByPort(newcomer));
}

TEST(MessagePortLimitsAPI, OnlyALocalPortTakesLimits) {
    ZelMessagePortLimits limits;
    ZelMessagePortGetDefaultLimits(&limits);
    EXPECT_EQ(limits.maxConnections, 1024u);
    EXPECT_EQ(limits.maxBodyLength, 16u * 1024 * 1024);
    EXPECT_FALSE(ZelMessagePortSetLimits(nullptr, &limits));
}

}  // namespace
