// SPDX-License-Identifier: MIT
// What a service manager (systemd) hands the agent and wants to hear from it: the agent port's
// listening socket when the socket unit started the agent, and the readiness notices of a
// Type=notify service. Outside such a manager there is no socket and the notices go nowhere.
#ifndef XTUI_AGENT_SERVICE_MANAGER_H
#define XTUI_AGENT_SERVICE_MANAGER_H

#include <sys/types.h>

#include <string>

struct PassedListener {
    int fd = -1;          // the listening socket, or -1 when none was passed
    std::string problem;  // set when what was passed cannot be used
};

// The socket passed by socket activation (LISTEN_FDS/LISTEN_PID, which are then cleared so that
// the agent's helpers do not inherit them).
PassedListener TakePassedListener();

// READY=1 once the port is registered, with a status line; STOPPING=1 on the way out.
void NotifyReady(const std::string& status);
void NotifyStopping();

// The name the kernel gives process `pid` (/proc/PID/comm), empty when unknown.
std::string ProcessName(pid_t pid);

#endif
