// SPDX-License-Identifier: MIT
// How many clients the agent serves at once follows from how many descriptors it may open.
#ifndef XTUI_AGENT_DESCRIPTOR_LIMITS_H
#define XTUI_AGENT_DESCRIPTOR_LIMITS_H

#include <sys/resource.h>

#include <zel/ZelMessagePort.h>

// A user session starts services with a soft descriptor limit of 1024 and a much higher hard one;
// the agent takes what it may. The soft limit now.
rlim_t RaiseDescriptorLimit();

// The agent's limits for its clients (docs/agent.md lists them): the port's defaults, with as
// many connections as the descriptors allow below a reserve (a client holds two where the kernel
// gives out pidfds: its socket and the pidfd the port keeps of it).
// `frameDeadline` and `silentDeadline` in seconds; 0 keeps the port's default.
void SetClientLimits(__ZelMessagePort* port, rlim_t descriptors, double frameDeadline = 0,
                     double silentDeadline = 0);

#endif
