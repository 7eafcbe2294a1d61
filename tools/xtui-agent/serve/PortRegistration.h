// SPDX-License-Identifier: MIT
// Registering the agent port for this user: a port of its own, the socket that socket activation
// passed (SocketTakeover.h), or, with --replace, the port a running agent gives up
// (AgentReplacement.h).
#ifndef XTUI_AGENT_PORT_REGISTRATION_H
#define XTUI_AGENT_PORT_REGISTRATION_H

#include <cstdint>
#include <string>

#include <zel/ZelMessagePort.h>

class Console;

// Registers the agent port, or takes over the socket that socket activation passed; with
// `replace`, a running agent is asked to stop first. `info` is the AgentService the port's
// callbacks reach. Null with the exit status in *exitStatus when the agent cannot start.
__ZelMessagePort* RegisterAgentPort(Console& console, bool replace, void* info, int* exitStatus);

// One attempt at a port of the agent's own; null with the reason in *error.
__ZelMessagePort* CreateAgentPort(void* info, int32_t* error);

// The agent port's socket path, for the user to read.
std::string SocketPath();

// Why registering failed, in words that say what to check.
std::string RegisterFailure(int32_t error);

#endif
