// SPDX-License-Identifier: MIT
// The agent as a login session starts it: through socket activation (systemd-socket-activate
// passes the listening socket exactly as a systemd socket unit does, without a user manager) and
// with readiness notices sent to a NOTIFY_SOCKET of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zel/ZelFd.h>

#include "support/ProcessSockets.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitUntil(const std::function<bool()>& done) {
    auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A child process with its own environment, standard output and error going to files.
struct Child {
    pid_t pid = -1;
    std::string out, err;  // paths

    static Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& outputBase) {
        Child child;
        child.out = outputBase + ".out";
        child.err = outputBase + ".err";
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        child.pid = fork();
        if (child.pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        return child;
    }

    // The exit status, or -1 when it did not end in time (it is then killed).
    int Wait(std::chrono::seconds patience = kPatience) {
        auto deadline = Clock::now() + patience;
        int status = 0;
        while (Clock::now() < deadline) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Kill();
        return -1;
    }
    void Kill() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

class SocketActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/xtui-session.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fWork = pattern;
        fRuntime = fWork + "/run";
        ASSERT_EQ(mkdir(fRuntime.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((fRuntime + "/zel").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((fWork + "/state").c_str(), 0700), 0);
        fSocketPath = fRuntime + "/zel/org.xtui.UIAgent.sock";
        fNotifyPath = fWork + "/notify";

        fNotify.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(fNotify);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, fNotifyPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fNotify.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    void TearDown() override {
        for (Child* child : fChildren) child->Kill();
        for (Child& child : fRuns) child.Kill();
        std::string command = "rm -rf '" + fWork + "'";
        [[maybe_unused]] int ignored = system(command.c_str());
    }

    std::vector<std::string> Environment() const {
        return {"XDG_RUNTIME_DIR=" + fRuntime, "XDG_STATE_HOME=" + fWork + "/state",
                "HOME=" + fWork, "PATH=/usr/bin:/bin", "LC_ALL=C"};
    }

    // The agent behind a socket manager listening at `listenPath`; the manager starts it on the
    // first connection, and it runs once the test opens the gate (OpenGate), so that the clients
    // are sure to have connected before the agent runs.
    Child& StartActivatedAgent(const std::string& listenPath, const std::string& name = "agent") {
        std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "-l", listenPath};
        for (const auto& variable : Environment()) argv.insert(argv.end(), {"-E", variable});
        std::string gate = "i=0; until [ -e '" + GatePath() +
                           "' ]; do i=$((i + 1)); [ $i -lt 2000 ] || exit 1; sleep 0.01; done; "
                           "exec \"$0\" \"$@\"";
        argv.insert(argv.end(), {"-E", "NOTIFY_SOCKET=" + fNotifyPath, "/bin/sh", "-c", gate,
                                 XTUI_AGENT_PATH, "--answer", "allow"});
        fManaged = Child::Start(argv, Environment(), fWork + "/" + name);
        fChildren.push_back(&fManaged);
        WaitForPath(listenPath);
        return fManaged;
    }

    std::string GatePath() const { return fWork + "/gate"; }
    void OpenGate() { std::ofstream(GatePath()) << "open\n"; }

    Child& Run(const std::vector<std::string>& argv, const std::string& name) {
        fRuns.push_back(Child::Start(argv, Environment(), fWork + "/" + name));
        return fRuns.back();
    }

    void WaitForPath(const std::string& path) {
        auto deadline = Clock::now() + kPatience;
        struct stat st;
        while (lstat(path.c_str(), &st) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path << " never appeared";
    }

    // The next readiness notice, or "" when none comes in time.
    std::string NextNotice(std::chrono::seconds patience = kPatience) {
        pollfd p = {fNotify.get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(patience.count() * 1000)) != 1) return "";
        char buffer[4096];
        ssize_t n = recv(fNotify.get(), buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

    ino_t InodeOf(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string fWork, fRuntime, fSocketPath, fNotifyPath;
    zel::Fd fNotify;
    Child fManaged;
    std::deque<Child> fRuns;  // a deque: the references handed out stay valid
    std::vector<Child*> fChildren;
};

TEST_F(SocketActivationTest, ClientThatConnectedFirstIsAnsweredAndReadinessIsSent) {
    StartActivatedAgent(fSocketPath);
    ino_t managersSocket = InodeOf(fSocketPath);
    std::string font = fWork + "/A.ttf";
    std::ofstream(font) << "not really a font\n";
    Child& client = Run({XTUI_CLI_PATH, "confirm", "--json", font}, "client");
    // A one-way notice sent before the agent runs is handed over too, once it reads it.
    Child& notice = Run({XTUI_CLI_PATH, "warn", "7", "Helvetica"}, "notice");
    ASSERT_TRUE(WaitUntil([&] {
        return xtui_test::HasConnectedSocket(client.pid) &&
               xtui_test::HasConnectedSocket(notice.pid);
    })) << "the clients did not connect";
    OpenGate();

    std::string ready = NextNotice();
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
    EXPECT_NE(ready.find("STATUS=serving org.xtui.UIAgent"), std::string::npos) << ready;
    EXPECT_EQ(client.Wait(), 0) << ReadFile(client.err);
    EXPECT_NE(ReadFile(client.out).find("\"confirmed\":[\"file://" + font + "\"]"),
              std::string::npos)
        << ReadFile(client.out);
    EXPECT_EQ(notice.Wait(), 0) << ReadFile(notice.err);

    // An agent started by hand while the passed socket is served fails clearly and leaves it.
    Child& byHand = Run({XTUI_AGENT_PATH, "--answer", "deny"}, "by-hand");
    EXPECT_EQ(byHand.Wait(), 2);
    EXPECT_NE(ReadFile(byHand.err).find("already running"), std::string::npos)
        << ReadFile(byHand.err);
    EXPECT_EQ(InodeOf(fSocketPath), managersSocket);

    kill(fManaged.pid, SIGTERM);
    EXPECT_EQ(NextNotice(), "STOPPING=1");
    EXPECT_EQ(fManaged.Wait(), 0) << ReadFile(fManaged.err);
    EXPECT_NE(ReadFile(fManaged.err).find("(warning 7): Helvetica"), std::string::npos)
        << ReadFile(fManaged.err);
    // Regression: the manager's socket stays for the next agent; the agent removes only its own.
    EXPECT_EQ(InodeOf(fSocketPath), managersSocket);
}

TEST_F(SocketActivationTest, PassedSocketAtAnotherPathIsRefused) {
    StartActivatedAgent(fRuntime + "/zel/elsewhere.sock");
    Child& client = Run({XTUI_CLI_PATH, "status"}, "client");
    // The probe connects to the other path itself, so that the manager starts the agent.
    zel::Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string elsewhere = fRuntime + "/zel/elsewhere.sock";
    std::strncpy(address.sun_path, elsewhere.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    OpenGate();
    EXPECT_EQ(fManaged.Wait(), 1);
    EXPECT_NE(ReadFile(fManaged.err).find("does not listen at that path"), std::string::npos)
        << ReadFile(fManaged.err);
    EXPECT_EQ(NextNotice(std::chrono::seconds(0)), "");
    probe.Reset();
    // Nothing at the agent's own path: "no agent", at once.
    EXPECT_EQ(client.Wait(), 69);
    EXPECT_NE(ReadFile(client.out).find("agent: not running"), std::string::npos);
}

// Regression: --replace stopped an agent that served the passed socket, which went with it; once
// the replacing agent stopped too, clients found no agent at all.
TEST_F(SocketActivationTest, ReplaceLeavesAnActivatedAgentAndItsSocket) {
    StartActivatedAgent(fSocketPath);
    ino_t managersSocket = InodeOf(fSocketPath);
    Child& first = Run({XTUI_CLI_PATH, "status"}, "first");
    OpenGate();
    ASSERT_NE(NextNotice().find("READY=1"), std::string::npos);
    EXPECT_EQ(first.Wait(), 0) << ReadFile(first.err);

    Child& replacing = Run({XTUI_AGENT_PATH, "--answer", "deny", "--replace"}, "replacing");
    EXPECT_EQ(replacing.Wait(), 2);
    EXPECT_NE(ReadFile(replacing.err).find("systemctl --user restart xtui-agent.service"),
              std::string::npos)
        << ReadFile(replacing.err);
    EXPECT_EQ(waitpid(fManaged.pid, nullptr, WNOHANG), 0) << "the activated agent was stopped";
    EXPECT_EQ(InodeOf(fSocketPath), managersSocket);
    Child& after = Run({XTUI_CLI_PATH, "status"}, "after");
    EXPECT_EQ(after.Wait(), 0) << ReadFile(after.err);
}

TEST_F(SocketActivationTest, ReplaceNeverSignalsAListenerThatIsNoAgent) {
    // The socket as systemd's own socket unit holds it: the listening process is the manager.
    zel::Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, fSocketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 16), 0);
    ino_t managersSocket = InodeOf(fSocketPath);

    // Regression: --replace sent SIGTERM to whatever pid the socket reported (the test, here).
    Child& replacing = Run({XTUI_AGENT_PATH, "--answer", "allow", "--replace"}, "replacing");
    EXPECT_EQ(replacing.Wait(), 2);
    EXPECT_NE(ReadFile(replacing.err).find("not by an agent"), std::string::npos)
        << ReadFile(replacing.err);
    EXPECT_EQ(InodeOf(fSocketPath), managersSocket);
}

}  // namespace
