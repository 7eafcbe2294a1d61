// SPDX-License-Identifier: MIT
// --replace: the port's name is taken, by a running agent or by the service manager's socket.
#ifndef XTUI_AGENT_AGENT_REPLACEMENT_H
#define XTUI_AGENT_AGENT_REPLACEMENT_H

#include <zel/ZelMessagePort.h>

class Console;

// Called once registering found the name in use. Without `replace`, when the service manager
// holds the socket, or when the running agent serves a socket its manager passed it, says who
// holds it and gives up. With it, asks the running agent to stop and
// registers once it has, within 10 s. Null with the exit status in *exitStatus on failure.
__ZelMessagePort* TakePortFromRunningAgent(Console& console, bool replace, void* info,
                                           int* exitStatus);

#endif
