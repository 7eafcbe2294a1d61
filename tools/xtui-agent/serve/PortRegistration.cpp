// SPDX-License-Identifier: MIT
#include "PortRegistration.h"

#include <cstdlib>

#include <zel/ZelRef.h>
#include <zel/ZelString.h>

#include "AgentReplacement.h"
#include "AgentService.h"
#include "Console.h"
#include "DisplayText.h"
#include "ExitStatus.h"
#include "ServiceManager.h"
#include "SocketTakeover.h"
#include "XTUIProtocol.h"

namespace {

// Names the directory that failed, so that the user knows which one to look at (with no
// XDG_RUNTIME_DIR it is one in /tmp, where another user may have planted it).
std::string BadDirectoryFailure() {
    // The failed directory is asked of the port library, so this must run right after the failed
    // attempt it reports on.
    auto failed = zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopyFailedDirectory());
    std::string which = failed ? " " + SafeForDisplay(TextOfString(failed.get()), 1000) : "";
    // An empty XDG_RUNTIME_DIR counts as unset, so both cases end in the wording about /tmp.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return "the per-user socket directory" + which +
           " fails its checks (a directory of this user, mode 0700, no symbolic link); " +
           (runtime && *runtime ? "check XDG_RUNTIME_DIR"
                                : "XDG_RUNTIME_DIR is not set, so the directory in /tmp is used");
}

}  // namespace

std::string SocketPath() {
    // The copied path may be null; the text in parentheses then stands in for it, so callers can
    // put the result straight into a message.
    auto path =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
    return path ? TextOfString(path.get()) : std::string("(no per-user directory)");
}

// Codes without a case of their own fall to "a system error". The name-in-use code has no words
// here because RegisterAgentPort and TakeOverPassedListener each handle it before asking for a
// text.
std::string RegisterFailure(int32_t error) {
    switch (error) {
        case kZelMessagePortRegisterBadName: return "the port name is not valid";
        case kZelMessagePortRegisterBadDirectory: return BadDirectoryFailure();
        case kZelMessagePortRegisterBadListener:
            return "the socket passed by the service manager does not listen at that path "
                   "(check ListenStream= of xtui-agent.socket)";
        default: return "a system error";
    }
}

// The port calls AgentService back with `info`, so the service behind it must exist before this
// call and outlive the port.
__ZelMessagePort* CreateAgentPort(void* info, int32_t* error) {
    return ZelMessagePortCreateLocal(kZelAllocatorDefault, kXTUIAgentPortName,
                                     AgentService::OnRequest, AgentService::OnWithdrawn, info,
                                     error);
}

__ZelMessagePort* RegisterAgentPort(Console& console, bool replace, void* info, int* exitStatus) {
    // A passed socket, or a problem with what was passed, settles the matter: the agent never
    // falls back to a port of its own, and `replace` plays no part on this path.
    PassedListener passed = TakePassedListener();
    if (passed.fd >= 0 || !passed.problem.empty())
        return TakeOverPassedListener(console, passed, info, exitStatus);

    int32_t error = kZelMessagePortRegisterOK;
    if (__ZelMessagePort* port = CreateAgentPort(info, &error)) return port;
    // Only a name already in use goes on to the running agent below. Every other error ends here
    // with kExitError.
    if (error != kZelMessagePortRegisterNameInUse) {
        console.Status("cannot register " + std::string(kXTUIAgentPortNameText) + " at " +
                       SocketPath() + ": " + RegisterFailure(error));
        *exitStatus = kExitError;
        return nullptr;
    }
    return TakePortFromRunningAgent(console, replace, info, exitStatus);
}
