// SPDX-License-Identifier: MIT
// The agent's exit statuses (xtui-agent(1) lists them): scripts and the service manager tell a
// second agent that found one running apart from one that failed.
#ifndef XTUI_AGENT_EXIT_STATUS_H
#define XTUI_AGENT_EXIT_STATUS_H

constexpr int kExitError = 1;
constexpr int kExitAlreadyRunning = 2;
constexpr int kExitUsage = 64;

#endif
