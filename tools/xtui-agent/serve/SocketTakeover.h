// SPDX-License-Identifier: MIT
// The agent port's socket when systemd's socket unit holds it: the socket was passed to this
// agent, or the unit is waiting for the first client to start the agent it runs.
#ifndef XTUI_AGENT_SOCKET_TAKEOVER_H
#define XTUI_AGENT_SOCKET_TAKEOVER_H

#include <zel/ZelMessagePort.h>

class Console;
struct PassedListener;

// The port on the passed socket; null with the exit status in *exitStatus when it cannot be used
// or another agent, started by hand, already serves the user.
__ZelMessagePort* TakeOverPassedListener(Console& console, const PassedListener& passed, void* info,
                                         int* exitStatus);

#endif
