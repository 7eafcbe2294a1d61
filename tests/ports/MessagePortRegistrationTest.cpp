// SPDX-License-Identifier: MIT
// Registering names and finding ports: names that could move the path, directories that fail the
// checks, names held by live processes, sockets left by dead ones, peers of another user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <zel/ZelFd.h>

#include "ports/PortProtocol.h"
#include "ports/PortTestSupport.h"

namespace {

using namespace ports;
using zel::Ref;

// Probes one registration and hands back only its error code; a port that was granted is released
// straight away, so the probe keeps no hold on the name. The code starts at -1, which is what a
// caller sees if the call writes nothing. The tests pair it with Connect and SocketPath, so that a
// refusal shows up the same way when registering, connecting and building the path.
int32_t RegisterError(const std::string& name) {
    int32_t error = -1;
    __ZelMessagePort* port = ZelMessagePortCreateLocal(kZelAllocatorDefault, Text(name).get(),
                                                       nullptr, nullptr, nullptr, &error);
    if (port) ZelRelease(port);
    return error;
}

class MessagePortRegistration : public ::testing::Test {
protected:
    TempRuntimeDir fRuntime;
    const std::string fName = "org.xtui.test.Registration";
};

TEST_F(MessagePortRegistration, NamesOutsideTheReverseDomainAlphabetAreRefused) {
    // The 65-character name is one past the longest accepted one, 64, listed below. The last entry
    // passes its length of 3 explicitly: built from the bare literal, the string would stop at the
    // NUL and become "a", which is a valid name.
    const std::string refused[] = {"",
                                   "/",
                                   "a/b",
                                   "..",
                                   "../x",
                                   "a..b",
                                   ".a",
                                   "a.",
                                   "a b",
                                   "a\\b",
                                   "org.x/../y",
                                   "caf\xc3\xa9",
                                   std::string(65, 'a'),
                                   std::string("a\0b", 3)};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RegisterError(name), kZelMessagePortRegisterBadName);
        EXPECT_FALSE(Connect(name));
        EXPECT_EQ(SocketPath(name), "");
    }
    const std::string accepted[] = {"org.xtui.UIAgent", "a", "A-b_c.d9", std::string(64, 'a')};
    for (const std::string& name : accepted) {
        SCOPED_TRACE(name);
        // The name goes into the file name unchanged, which is why a slash or a ".." in it could
        // move the path: "a" gives <runtime>/zel/a.sock.
        EXPECT_EQ(SocketPath(name), fRuntime.path() + "/zel/" + name + ".sock");
        EXPECT_EQ(RegisterError(name), kZelMessagePortRegisterOK);
    }
    EXPECT_EQ(RegisterError(""), kZelMessagePortRegisterBadName);
    // A null name needs a direct call, since RegisterError always builds a string object. It must
    // give the same code as an empty name, and no port.
    int32_t error = -1;
    EXPECT_EQ(
        ZelMessagePortCreateLocal(kZelAllocatorDefault, nullptr, nullptr, nullptr, nullptr, &error),
        nullptr);
    EXPECT_EQ(error, kZelMessagePortRegisterBadName);
}

TEST_F(MessagePortRegistration, DirectoriesThatFailTheChecksAreNotUsed) {
    struct Case {
        const char* what;
        // Spoils a fresh runtime directory in one way. A plain function pointer suffices because
        // the lambdas capture nothing and work from the path they are given.
        void (*arrange)(const std::string& runtime);
        bool needsRoot = false;
    };
    const Case cases[] =
        {
            {"runtime directory open to others",
             [](const std::string& r) { chmod(r.c_str(), 0755); }},
            {"runtime directory is a symlink",
             [](const std::string& r) {
        std::filesystem::create_directory(r + "/real");
        // The target is made private, so that the symlink is the only thing left to object to.
        chmod((r + "/real").c_str(), 0700);
        symlink((r + "/real").c_str(), (r + "/link").c_str());
        setenv("XDG_RUNTIME_DIR", (r + "/link").c_str(), 1);
             }},
            {"runtime directory is relative",
             [](const std::string&) { setenv("XDG_RUNTIME_DIR", "tmp", 1); }},
            {"port directory open to others",
             [](const std::string& r) {
        mkdir((r + "/zel").c_str(), 0700);
        // mkdir filters its mode through the umask (0777 under 022 gives 0755), so the open mode
        // has to be set by chmod.
        chmod((r + "/zel").c_str(), 0777);
             }},
               {"port directory is a symlink",
                [](const std::string& r) {
        mkdir((r + "/elsewhere").c_str(), 0700);
        symlink((r + "/elsewhere").c_str(), (r + "/zel").c_str());
                }},
        {"port directory is a file",
         [](const std::string& r) {
        zel::Fd(open((r + "/zel").c_str(), O_CREAT | O_WRONLY, 0600));
         }},
        {"port directory owned by another user",
         [](const std::string& r) {
        mkdir((r + "/zel").c_str(), 0700);
        // The mode stays 0700, so only the owner is wrong. A failed ASSERT here returns from the
        // lambda alone: the failure is recorded, but the loop still goes on to the checks for this
        // case.
        ASSERT_EQ(chown((r + "/zel").c_str(), 65534, 65534), 0);
         },
         true},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passes over just this case; GTEST_SKIP would leave the test and any cases still to come.
        if (c.needsRoot && geteuid() != 0) continue;
        // A new directory for each case keeps one arrangement from spoiling the next. It has to
        // exist before arrange runs, which alters it or points XDG_RUNTIME_DIR elsewhere.
        TempRuntimeDir runtime;
        c.arrange(runtime.path());
        EXPECT_EQ(RegisterError(fName), kZelMessagePortRegisterBadDirectory);
        EXPECT_FALSE(Connect(fName));
        EXPECT_EQ(SocketPath(fName), "");
    }
}

TEST_F(MessagePortRegistration, FallbackDirectoryIsPerUserUnderTmp) {
    unsetenv("XDG_RUNTIME_DIR");
    // The fallback carries the user id in the directory name and has no "zel" level below it: user
    // 1000 gets /tmp/zel-1000/<name>.sock.
    EXPECT_EQ(SocketPath(fName), "/tmp/zel-" + std::to_string(geteuid()) + "/" + fName + ".sock");
    setenv("XDG_RUNTIME_DIR", "", 1);  // empty counts as unset
    EXPECT_EQ(SocketPath(fName), "/tmp/zel-" + std::to_string(geteuid()) + "/" + fName + ".sock");
}

TEST_F(MessagePortRegistration, NameHeldByALiveProcessCannotBeTaken) {
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready());
    EXPECT_EQ(RegisterError(fName), kZelMessagePortRegisterNameInUse);
    // The same refusal seen from another process, which reports the code as text on its first
    // line.
    FixtureAgent second(fName);
    EXPECT_EQ(second.firstLine(), "error " + std::to_string(kZelMessagePortRegisterNameInUse));
    // The holder is untouched by the attempts.
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    EXPECT_EQ(EchoRoundTrip(Mutable(port), 64, 1), "");
}

TEST_F(MessagePortRegistration, SocketLeftByAKilledAgentIsReplaced) {
    std::string socketPath = SocketPath(fName);
    {
        FixtureAgent crashed(fName);
        ASSERT_TRUE(crashed.ready());
        // Killed, the agent gets no chance to unlink its socket, unlike the orderly invalidation
        // tested below.
        crashed.process().Kill();
    }
    struct stat st;
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0) << "a killed agent leaves its socket behind";
    EXPECT_FALSE(Connect(fName));  // stale: nobody listens

    FixtureAgent successor(fName);
    // bind() fails on a path that already exists, so getting ready means the stale socket file was
    // cleared first.
    ASSERT_TRUE(successor.ready()) << successor.firstLine();
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    // The peer's pid shows that the connection reaches the successor and not some remnant of the
    // first agent.
    EXPECT_EQ(ZelMessagePortGetPeerPID(port.get()), successor.process().pid());
    EXPECT_EQ(EchoRoundTrip(Mutable(port), 64, 2), "");
}

TEST_F(MessagePortRegistration, InvalidatedLocalPortRemovesItsSocketAndFreesTheName) {
    int32_t error = -1;
    __ZelMessagePort* local = ZelMessagePortCreateLocal(kZelAllocatorDefault, Text(fName).get(),
                                                        nullptr, nullptr, nullptr, &error);
    ASSERT_NE(local, nullptr);
    EXPECT_GE(ZelMessagePortGetFileDescriptor(local), 0);
    // The name counts as taken even for a second attempt from the process that holds it.
    EXPECT_EQ(RegisterError(fName), kZelMessagePortRegisterNameInUse);
    ZelMessagePortInvalidate(local);
    EXPECT_FALSE(ZelMessagePortIsValid(local));
    EXPECT_EQ(ZelMessagePortGetFileDescriptor(local), -1);
    struct stat st;
    // Checked while the port object is still referenced: invalidating it must remove the socket,
    // without waiting for the final release.
    EXPECT_NE(lstat(SocketPath(fName).c_str(), &st), 0);
    ZelRelease(local);
    EXPECT_EQ(RegisterError(fName), kZelMessagePortRegisterOK);
}

TEST_F(MessagePortRegistration, PeersOfAnotherUserAreDroppedOnBothEnds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    {
        // A listener with another user's credentials at our path: the client refuses it.
        std::string socketPath = SocketPath(fName);
        // No port has been registered in this runtime directory yet, so the parent of the socket
        // path is made by hand before the child is to listen there.
        mkdir((fRuntime.path() + "/zel").c_str(), 0700);
        ChildProcess impostor({FixturePath(), "listen-as", "65534", socketPath});
        // rfind with position 0 is a prefix test. Reading the line first also makes sure the child
        // has reported in before Connect tries the path.
        ASSERT_EQ(impostor.ReadLine().rfind("ready", 0), 0u);
        EXPECT_FALSE(Connect(fName));
    }
    // Started only after the block above has ended, because it takes the same name and socket
    // path. From here the roles are swapped: our agent listens and the other user connects.
    FixtureAgent agent(fName);
    ASSERT_TRUE(agent.ready()) << agent.firstLine();
    ChildProcess stranger({FixturePath(), "connect-as", "65534", SocketPath(fName)});
    EXPECT_EQ(stranger.ReadLine(), "dropped");
    // Dropping the stranger must cost only that connection; a client of the agent's own user is
    // still served.
    Ref<const __ZelMessagePort> port = Connect(fName);
    ASSERT_TRUE(port);
    EXPECT_EQ(EchoRoundTrip(Mutable(port), 64, 3), "");
}

}  // namespace
