// SPDX-License-Identifier: MIT
// The agent at work: its parts put together from the options, the port registered, and the event
// loop run until a stop signal.
#ifndef XTUI_AGENT_SERVE_H
#define XTUI_AGENT_SERVE_H

#include "AgentOptions.h"

// The agent's exit status (ExitStatus.h).
int Serve(const AgentOptions& options);

#endif
