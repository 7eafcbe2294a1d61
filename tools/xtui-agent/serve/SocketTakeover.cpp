// SPDX-License-Identifier: MIT
#include "SocketTakeover.h"

#include <string>

#include "AgentService.h"
#include "Console.h"
#include "ExitStatus.h"
#include "PortRegistration.h"
#include "ServiceManager.h"
#include "XTUIProtocol.h"

// Turns the socket passed by the service manager into the agent's port, or says on the console why
// not. A problem found while taking the socket skips the attempt, leaves `error` at OK and so ends
// in the general branch, which prints that problem instead of a registration error. Only a name
// already in use gives kExitAlreadyRunning; everything else gives kExitError, and on success
// *exitStatus is left alone.
__ZelMessagePort* TakeOverPassedListener(Console& console, const PassedListener& passed, void* info,
                                         int* exitStatus) {
    int32_t error = kZelMessagePortRegisterOK;
    __ZelMessagePort* port = nullptr;
    if (passed.problem.empty()) {
        port = ZelMessagePortCreateLocalWithListener(kZelAllocatorDefault, kXTUIAgentPortName,
                                                     passed.fd, AgentService::OnRequest,
                                                     AgentService::OnWithdrawn, info, &error);
        if (port) return port;
    }
    if (error == kZelMessagePortRegisterNameInUse) {
        console.Status(
            "another agent, started by hand, already serves this user; the socket "
            "unit's agent leaves the port to it");
        *exitStatus = kExitAlreadyRunning;
    } else {
        console.Status("cannot take over the socket of " + std::string(kXTUIAgentPortNameText) +
                       ": " + (passed.problem.empty() ? RegisterFailure(error) : passed.problem));
        *exitStatus = kExitError;
    }
    return nullptr;
}
