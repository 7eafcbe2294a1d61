// SPDX-License-Identifier: MIT
// The session's display as the user's service manager knows it now. A socket-started agent may
// have started before the desktop told the manager its DISPLAY (linger, an ssh login, an early
// application at login); the manager's environment is read again for each question, so a display
// that arrives later is used at the next question, and one that went is no longer looked for.
//
// Only the display's own variables are taken, and only in the forms they have: the environment is
// the user's own, which any of their programs can set, so nothing of it may choose what the agent
// runs (PATH, LD_PRELOAD, ...) or reach its helpers in another shape.
#ifndef XTUI_AGENT_SESSION_ENVIRONMENT_H
#define XTUI_AGENT_SESSION_ENVIRONMENT_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

// "NAME=value" entries, or nothing when they could not be read.
using EnvironmentReader = std::function<std::optional<std::vector<std::string>>()>;

// The user service manager's environment, over the user bus, waiting at most one second.
std::optional<std::vector<std::string>> ReadServiceManagerEnvironment();

// Whether the agent was started by the user's service manager (its parent is that manager), the
// one case in which the manager's environment is the session's.
bool StartedByServiceManager();

// Sets DISPLAY, WAYLAND_DISPLAY and XAUTHORITY of the agent (and so of the helpers it starts) as
// `environment` has them: a variable it lacks is unset, one whose value is not of its form is left
// as it was. Returns a line for the log for each change and each value refused.
std::vector<std::string> AdoptSessionDisplay(const std::vector<std::string>& environment);

#endif
