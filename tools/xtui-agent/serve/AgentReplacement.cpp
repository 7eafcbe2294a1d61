// SPDX-License-Identifier: MIT
#include "AgentReplacement.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <zel/ZelRef.h>

#include "Console.h"
#include "ExitStatus.h"
#include "PortRegistration.h"
#include "ServiceManager.h"
#include "XTUIProtocol.h"

namespace {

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
    if (running > 0 && running != ::getpid()) {
        console.Status("asking the running agent (" + who + ") to stop");
        ::kill(running, SIGTERM);
    }
    return WaitForRunningAgentToStop(console, who, info, exitStatus);
}
