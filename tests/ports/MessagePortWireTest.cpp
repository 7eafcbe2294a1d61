// SPDX-License-Identifier: MIT
// Hostile bytes on the wire, both ways: replies that a fake agent writes by hand, and garbage that
// a raw client throws at a real agent. Each ends in its documented outcome; nothing is allocated
// for what a bad header announces.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <zel/ZelFd.h>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"

namespace {

using namespace ports;
using zel::Ref;

sockaddr_un Address(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A raw client of the port `name`, connected; invalid when the connect failed.
zel::Fd RawConnect(const std::string& name) {
    zel::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = Address(SocketPath(name));
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.Reset();
    return fd;
}

bool ReadExactly(int fd, uint8_t* buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = recv(fd, buffer + got, length - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Reads one request frame; returns its sequence number (0 when none could be read).
uint32_t ReadRequest(int fd, int32_t* id) {
    uint8_t header[20];
    if (!ReadExactly(fd, header, sizeof header)) return 0;
    uint16_t modeLength;
    uint32_t sequence, bodyLength;
    std::memcpy(&modeLength, header + 6, 2);
    std::memcpy(id, header + 8, 4);
    std::memcpy(&sequence, header + 12, 4);
    std::memcpy(&bodyLength, header + 16, 4);
    std::vector<uint8_t> rest(modeLength + bodyLength);
    if (!rest.empty() && !ReadExactly(fd, rest.data(), rest.size())) return 0;
    return sequence;
}

// A hand-written agent on a bare socket at the port's path: it reads one request, answers with
// what `reply` makes of its id and sequence, then hangs up itself (`hangUp`) or waits for the
// client to.
class FakeAgent {
public:
    FakeAgent(const std::string& name,
              const std::function<std::vector<uint8_t>(int32_t, uint32_t)>& reply, bool hangUp) {
        std::string path = SocketPath(name);
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
        fListener = zel::Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = Address(path);
        unlink(path.c_str());
        if (bind(fListener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
        listen(fListener.get(), 4);
        fThread = std::thread([this, reply, hangUp] {
            zel::Fd client(accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) return;
            int32_t id = 0;
            uint32_t sequence = ReadRequest(client.get(), &id);
            std::vector<uint8_t> bytes = reply(id, sequence);
            send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            char byte;
            while (!hangUp && recv(client.get(), &byte, 1, 0) > 0) {
            }
        });
    }
    ~FakeAgent() {
        shutdown(fListener.get(), SHUT_RDWR);  // wakes accept() if no client came
        fThread.join();
    }

private:
    zel::Fd fListener;
    std::thread fThread;
};

std::vector<uint8_t> ReplyFrame(int32_t id, uint32_t sequence, const std::string& body) {
    return Frame(3, id, sequence, "", body);
}

class MessagePortWire : public ::testing::Test {
protected:
    TempRuntimeDir fRuntime;
    const std::string fName = "org.xtui.test.Wire";
};

TEST_F(MessagePortWire, BadReplyFramesEndTheRequestWithTransportError) {
    using Make = std::vector<uint8_t> (*)(int32_t, uint32_t);
    struct Case {
        const char* what;
        Make make;
        int32_t status;
        bool agentHangsUp = false;
    };
    const Case cases[] =
        {
            {"well-formed reply",
             [](int32_t id, uint32_t s) { return ReplyFrame(id, s, "answer"); },
             kZelMessagePortSuccess},
            {"empty reply", [](int32_t id, uint32_t s) { return ReplyFrame(id, s, ""); },
             kZelMessagePortSuccess},
            // Pins: a header announcing 4 GiB must be refused before anything is allocated for it.
            {"body of 4 GiB announced",
             [](int32_t id, uint32_t s) {
        std::vector<uint8_t> f = ReplyFrame(id, s, "");
        uint32_t huge = 0xFFFFFFFFu;
        std::memcpy(f.data() + 16, &huge, 4);
        return f;
             },
             kZelMessagePortTransportError},
            {"body one byte over the limit",
             [](int32_t id, uint32_t s) {
        std::vector<uint8_t> f = ReplyFrame(id, s, "");
        uint32_t over = 64u * 1024 * 1024 + 1;
        std::memcpy(f.data() + 16, &over, 4);
        return f;
             },
             kZelMessagePortTransportError},
               {"wrong magic",
                [](int32_t id, uint32_t s) {
        std::vector<uint8_t> f = ReplyFrame(id, s, "x");
        f[0] = 'X';
        return f;
                },
                kZelMessagePortTransportError},
        {"wrong version",
         [](int32_t id, uint32_t s) {
        std::vector<uint8_t> f = ReplyFrame(id, s, "x");
        f[4] = 2;
        return f;
         },
         kZelMessagePortTransportError},
        {"request instead of reply",
         [](int32_t id, uint32_t s) { return Frame(2, id, s, "", "x"); },
         kZelMessagePortTransportError},
        {"reply to another sequence",
         [](int32_t id, uint32_t s) { return ReplyFrame(id, s + 1, "x"); },
         kZelMessagePortTransportError},
        {"reply under another id",
         [](int32_t id, uint32_t s) { return ReplyFrame(id + 1, s, "x"); },
         kZelMessagePortTransportError},
        {"reply carrying a mode", [](int32_t id, uint32_t s) { return Frame(3, id, s, "m", "x"); },
         kZelMessagePortTransportError},
        {"hang-up without a reply", [](int32_t, uint32_t) { return std::vector<uint8_t>(); },
         kZelMessagePortTransportError, true},
        {"half a header",
         [](int32_t id, uint32_t s) {
        std::vector<uint8_t> f = ReplyFrame(id, s, "x");
        f.resize(10);
        return f;
         },
         kZelMessagePortTransportError, true},
        {"body cut short",
         [](int32_t id, uint32_t s) {
        std::vector<uint8_t> f = ReplyFrame(id, s, "0123456789");
        f.resize(f.size() - 4);
        return f;
         },
         kZelMessagePortTransportError, true},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FakeAgent> agent = std::make_unique<FakeAgent>(
            fName, [&c](int32_t id, uint32_t s) { return c.make(id, s); }, c.agentHangsUp);
        Ref<const __ZelMessagePort> port = Connect(fName);
        ASSERT_TRUE(port);
        const __ZelData* reply = nullptr;
        // The reply timeout is far off: every case ends on what the agent sent or its hang-up.
        int32_t status = ZelMessagePortSendRequest(Mutable(port), 42, Bytes(Pattern(30, 1)).get(),
                                                   30, 600, nullptr, &reply);
        EXPECT_EQ(status, c.status);
        if (status == kZelMessagePortSuccess) {
            ASSERT_NE(reply, nullptr);
            ZelRelease(reply);
        } else {
            EXPECT_EQ(reply, nullptr);
            EXPECT_FALSE(ZelMessagePortIsValid(port.get()));
        }
        port = Ref<const __ZelMessagePort>();
        agent.reset();
    }
}

// Whether the agent hung up on `fd` (end of stream or reset) rather than answering.
bool AgentHungUp(int fd) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return false;
    char byte;
    ssize_t n = recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(MessagePortWire, AgentDropsAClientThatSendsABadFrameAndServesTheRest) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    auto patch = [](std::vector<uint8_t> f, size_t offset, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(offset));
        return f;
    };
    const std::vector<uint8_t> good = Frame(2, 500, 1, "", "abc");
    uint32_t over = 64u * 1024 * 1024 + 1;
    std::vector<uint8_t> overBytes(4);
    std::memcpy(overBytes.data(), &over, 4);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"text instead of a frame", std::vector<uint8_t>(40, 'G')},
        {"wrong magic", patch(good, 0, {'Z', 'E', 'L', 'Q'})},
        {"wrong version", patch(good, 4, {0})},
        {"kind 0", patch(good, 5, {0})},
        {"kind 9", patch(good, 5, {9})},
        {"a reply from a client", patch(good, 5, {3})},
        {"mode on a one-way request", Frame(1, 500, 1, "mode", "abc")},
        {"mode longer than allowed", Frame(2, 500, 1, std::string(256, 'm'), "abc")},
        {"mode not UTF-8", Frame(2, 500, 1, "\xff\xfe", "abc")},
        {"body over the limit", patch(good, 16, overBytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zel::Fd fd = RawConnect(fName);
        ASSERT_TRUE(fd);
        ASSERT_EQ(send(fd.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(AgentHungUp(fd.get()));
    }
    // A frame cut off by the client's own hang-up is dropped quietly.
    {
        zel::Fd fd = RawConnect(fName);
        ASSERT_TRUE(fd);
        send(fd.get(), good.data(), 12, MSG_NOSIGNAL);
    }
    // The hand-made frame is the documented format: the agent answers it.
    {
        zel::Fd fd = RawConnect(fName);
        ASSERT_TRUE(fd);
        ASSERT_EQ(send(fd.get(), good.data(), good.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(good.size()));
        uint8_t header[20];
        ASSERT_TRUE(ReadExactly(fd.get(), header, sizeof header));
        EXPECT_EQ(std::memcmp(header, "ZELP\x01\x03\x00\x00", 8), 0);
        int32_t id;
        uint32_t sequence, length;
        std::memcpy(&id, header + 8, 4);
        std::memcpy(&sequence, header + 12, 4);
        std::memcpy(&length, header + 16, 4);
        EXPECT_EQ(id, 500);
        EXPECT_EQ(sequence, 1u);
        EXPECT_EQ(length, 16u + 3u);
    }
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    EXPECT_EQ(EchoRoundTrip(Mutable(port), 100, 4), "");
}

}  // namespace

// Pins: a connect to a full listen queue gives up within its bound (the bound's timeout once
// carried a whole second in its microseconds, which the kernel refuses, leaving no bound at all).
TEST_F(MessagePortWire, ConnectToAFullListenQueueGivesUp) {
    std::string path = SocketPath(fName);
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    zel::Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = Address(path);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 0), 0);
    std::vector<zel::Fd> queued;  // never accepted
    for (int i = 0; i < 64; i++) {
        zel::Fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            break;
        queued.push_back(std::move(client));
    }
    auto connecting = std::async(std::launch::async, [this] {
        return ZelMessagePortCreateRemote(kZelAllocatorDefault, Text(fName).get());
    });
    bool gaveUp = connecting.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(gaveUp);
    shutdown(listener.get(), SHUT_RDWR);  // frees a connect still waiting
    __ZelMessagePort* port = connecting.get();
    EXPECT_EQ(port, nullptr);
    if (port) ZelRelease(port);
}
