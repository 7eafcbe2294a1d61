// What a local port lets its clients make it hold (ZelMessagePortLimits), with short deadlines
// set through the API: raw clients that say nothing, send half a frame, announce too much, or
// crowd the connection limit, each watched for when the port closes them.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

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
        for (int fd : fClients) close(fd);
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
        fClients.push_back(fd);
        return fd;
    }

    TempRuntimeDir fRuntime;
    __ZelMessagePort* fPort = nullptr;
    std::vector<int> fClients;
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
        close(fd);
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

TEST(MessagePortLimitsAPI, OnlyALocalPortTakesLimits) {
    ZelMessagePortLimits limits;
    ZelMessagePortGetDefaultLimits(&limits);
    EXPECT_EQ(limits.maxConnections, 1024u);
    EXPECT_EQ(limits.maxBodyLength, 16u * 1024 * 1024);
    EXPECT_FALSE(ZelMessagePortSetLimits(nullptr, &limits));
}

}  // namespace
