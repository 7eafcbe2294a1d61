// SPDX-License-Identifier: MIT
// The local port's acceptor thread on its own (a white-box test of platform/ports): clients are
// taken off the listen queue and identified while the thread that owns the port does nothing at
// all, as when it is busy with another client's request; no more wait than it was told to keep.
#include <gtest/gtest.h>

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <zel/ZelFd.h>

#include "ZelLocalPortAcceptor.h"
#include "ports/PortTestSupport.h"

namespace {

using zel::Fd;
using zel::PortAcceptor;

class PortAcceptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fPath = fRuntime.path() + "/acceptor.sock";
        fListener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ASSERT_TRUE(fListener);
        sockaddr_un address = Address();
        ASSERT_EQ(bind(fListener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(fListener.get(), 64), 0);
        fWake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        ASSERT_TRUE(fWake);
    }
    sockaddr_un Address() const {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, fPath.c_str(), sizeof address.sun_path - 1);
        return address;
    }
    Fd Connect() {
        Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = Address();
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return Fd();
        return fd;
    }
    // Takes what the acceptor has until `count` clients came or the deadline passed, waiting on
    // the wake-up descriptor as the port's loop does.
    std::vector<PortAcceptor::Accepted> TakeUntil(size_t count, double seconds = 10,
                                                  size_t* mostAtOnce = nullptr) {
        std::vector<PortAcceptor::Accepted> all;
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (all.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p = {fWake.get(), POLLIN, 0};
            if (poll(&p, 1, 20) == 1) {
                uint64_t value;
                ssize_t ignored = read(fWake.get(), &value, sizeof value);
                (void)ignored;
            }
            bool out = false;
            std::vector<PortAcceptor::Accepted> taken = fAcceptor.Take(&out);
            if (mostAtOnce) *mostAtOnce = std::max(*mostAtOnce, taken.size());
            for (auto& accepted : taken) all.push_back(std::move(accepted));
        }
        return all;
    }
    static std::string SelfExecutable() {
        char target[PATH_MAX];
        ssize_t length = readlink("/proc/self/exe", target, sizeof target);
        return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
    }

    ports::TempRuntimeDir fRuntime;
    std::string fPath;
    Fd fListener, fWake;
    PortAcceptor fAcceptor;
};

TEST_F(PortAcceptorTest, IdentifiesClientsWithoutItsOwnersThread) {
    ASSERT_TRUE(fAcceptor.Start(fListener.get(), fWake.get(), 16));
    std::vector<Fd> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(Connect());
    // The owner has not looked yet: the acceptor has them all, each identified, and said so.
    pollfd p = {fWake.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "no wake-up";
    std::vector<PortAcceptor::Accepted> accepted = TakeUntil(3);
    ASSERT_EQ(accepted.size(), 3u);
    for (const auto& client : accepted) {
        EXPECT_TRUE(client.socket);
        EXPECT_EQ(client.identity->pid, getpid());
        EXPECT_EQ(client.identity->uid, geteuid());
        EXPECT_EQ(client.identity->executable, SelfExecutable());
    }
}

TEST_F(PortAcceptorTest, KeepsNoMoreWaitingThanItMayAndGoesOnOnceTaken) {
    ASSERT_TRUE(fAcceptor.Start(fListener.get(), fWake.get(), 2));
    std::vector<Fd> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(Connect());
    size_t mostAtOnce = 0;
    std::vector<PortAcceptor::Accepted> all = TakeUntil(5, 10, &mostAtOnce);
    EXPECT_EQ(all.size(), 5u) << "taking them made room for the rest";
    EXPECT_LE(mostAtOnce, 2u) << "more waited at once than it may keep";
    fAcceptor.Stop();
    fAcceptor.Stop();  // a second stop is harmless
}

// Those let in count against the clients that may wait, down to a few: a port whose thread falls
// behind a burst holds no more descriptors than its limit allows. Once clients leave, the
// acceptor takes as many as before.
TEST_F(PortAcceptorTest, KeepsFewerWaitingAsThePortFills) {
    ASSERT_TRUE(fAcceptor.Start(fListener.get(), fWake.get(), 16));
    fAcceptor.SetConnected(15);
    std::vector<Fd> clients;
    for (int i = 0; i < 12; ++i) clients.push_back(Connect());
    size_t mostAtOnce = 0;
    std::vector<PortAcceptor::Accepted> all = TakeUntil(12, 10, &mostAtOnce);
    EXPECT_EQ(all.size(), 12u);
    EXPECT_GE(mostAtOnce, 1u);
    EXPECT_LE(mostAtOnce, 4u) << "a full port let more wait than a newcomer needs";

    // The port empties while the acceptor is held back: it is told, and goes on.
    fAcceptor.SetConnected(16);
    for (int i = 0; i < 6; ++i) clients.push_back(Connect());
    pollfd p = {fWake.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "no wake-up";
    fAcceptor.SetConnected(0);
    mostAtOnce = 0;
    EXPECT_EQ(TakeUntil(6, 10, &mostAtOnce).size(), 6u);
}

}  // namespace
