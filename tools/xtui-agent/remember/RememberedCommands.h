// SPDX-License-Identifier: MIT
// `xtui-agent --list-remembered` and `--forget PROGRAM`: the remembered answers, read and changed
// from the command line, also while an agent runs.
#ifndef XTUI_AGENT_REMEMBERED_COMMANDS_H
#define XTUI_AGENT_REMEMBERED_COMMANDS_H

#include <string>

// Each returns the agent's exit status.
int ListRemembered();
int Forget(const std::string& application, const std::string& font = {});

#endif
