// SPDX-License-Identifier: MIT
// Finding the helper programs the agent starts. Only absolute PATH entries count: an empty or
// relative one would run whatever the agent's current directory holds.
#ifndef XTUI_AGENT_EXECUTABLE_SEARCH_H
#define XTUI_AGENT_EXECUTABLE_SEARCH_H

#include <optional>
#include <string>

// The full path of an executable `name` found on PATH, or nothing.
std::optional<std::string> FindExecutableOnPath(const std::string& name);

#endif
