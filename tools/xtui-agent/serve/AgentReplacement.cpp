// SPDX-License-Identifier: MIT
#include "AgentReplacement.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <zel/ZelFd.h>
#include <zel/ZelRef.h>

#include "Console.h"
#include "ExitStatus.h"
#include "PortRegistration.h"
#include "ServiceManager.h"
#include "XTUIProtocol.h"

namespace {

// True when `pid` was started through socket activation: the environment it was started with (what
// /proc/<pid>/environ shows; the agent clears the variables once read, but not that block) names
// it in LISTEN_PID. Such an agent serves a socket that only its service manager can give again.
bool ServesPassedSocket(pid_t pid) {
    zel::Fd environ(::open(("/proc/" + std::to_string(pid) + "/environ").c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!environ.valid()) return false;
    std::string block(size_t{256} * 1024, '\0');  // far more than any environment a login gives
    size_t got = 0;
    while (got < block.size()) {
        ssize_t n = ::read(environ.get(), block.data() + got, block.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    block.resize(got);
    std::string wanted = "LISTEN_PID=" + std::to_string(pid);
    for (size_t start = 0; start < block.size();) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        if (block.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

pid_t RunningAgentPID() {
    auto remote = zel::Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    return remote ? ZelMessagePortGetPeerPID(remote.get()) : -1;
}

// Registers as soon as the running agent has let go of the name, within 10 s.
__ZelMessagePort* WaitForRunningAgentToStop(Console& console, const std::string& who, void* info,
                                            int* exitStatus) {
    int32_t error = kZelMessagePortRegisterNameInUse;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (__ZelMessagePort* port = CreateAgentPort(info, &error)) return port;
        if (error != kZelMessagePortRegisterNameInUse) break;
    }
    console.Status(error == kZelMessagePortRegisterNameInUse
                       ? "the running agent (" + who + ") did not stop within 10 s"
                       : std::string("cannot register the port: ") + RegisterFailure(error));
    *exitStatus = error == kZelMessagePortRegisterNameInUse ? kExitAlreadyRunning : kExitError;
    return nullptr;
}

}  // namespace

__ZelMessagePort* TakePortFromRunningAgent(Console& console, bool replace, void* info,
                                           int* exitStatus) {
    pid_t running = RunningAgentPID();
    std::string who = running > 0 ? "pid " + std::to_string(running) : "pid unknown";
    // A socket that systemd's socket unit made is listened on by the service manager itself (its
    // pid is what the socket reports, even while the agent it started serves): never signal it.
    std::string holder = ProcessName(running);
    if (running > 0 && !holder.empty() && holder != "xtui-agent") {
        console.Status("the port's socket " + SocketPath() + " is held by " + holder + " (" + who +
                       "), not by an agent: the socket unit xtui-agent.socket owns it and starts "
                       "the agent for the first client. Stop both units (systemctl --user stop "
                       "xtui-agent.socket xtui-agent.service) to run an agent by hand.");
        *exitStatus = kExitAlreadyRunning;
        return nullptr;
    }
    if (!replace) {
        console.Status("another agent is already running for this user (" + who + ", socket " +
                       SocketPath() + "). Stop it first, or start with --replace to take over.");
        *exitStatus = kExitAlreadyRunning;
        return nullptr;
    }
    // Stopping it would close the passed socket for good where the manager does not keep it
    // open itself: clients would find no agent once this one stops. The manager restarts it.
    if (running > 0 && running != ::getpid() && ServesPassedSocket(running)) {
        console.Status("the running agent (" + who + ") serves the socket " + SocketPath() +
                       " that its service manager passed it (socket activation); replacing it "
                       "would leave nobody listening there once this agent stops. Restart it "
                       "through the manager (systemctl --user restart xtui-agent.service), or "
                       "stop both units (systemctl --user stop xtui-agent.socket "
                       "xtui-agent.service) to run an agent by hand.");
        *exitStatus = kExitAlreadyRunning;
        return nullptr;
    }
    if (running > 0 && running != ::getpid()) {
        console.Status("asking the running agent (" + who + ") to stop");
        ::kill(running, SIGTERM);
    }
    return WaitForRunningAgentToStop(console, who, info, exitStatus);
}
