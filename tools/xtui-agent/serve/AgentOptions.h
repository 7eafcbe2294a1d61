// SPDX-License-Identifier: MIT
// The agent's command line.
#ifndef XTUI_AGENT_AGENT_OPTIONS_H
#define XTUI_AGENT_AGENT_OPTIONS_H

#include <optional>
#include <string>

struct AgentOptions {
    enum class Action { Serve, Help, Version, ListRemembered, Forget };
    enum class Ask { Auto, Terminal, Dialog };

    Action action = Action::Serve;
    std::optional<bool> fixedAnswer;  // --answer allow|deny
    Ask ask = Ask::Auto;
    bool desktopNotices = true;  // --notify auto|terminal
    int timeoutSeconds = 60;     // --timeout
    std::string logPath;         // --log, empty for none
    // --client-deadlines FRAME,SILENT: seconds for an unfinished frame and for a connection that
    // sends nothing; 0 keeps the port's default.
    double frameDeadline = 0;
    double silentDeadline = 0;
    bool replace = false;
    std::string forget;      // --forget APP
    std::string forgetFont;  // --font URL: only that font's decision
};

// Parses argv; nothing (and a message in *error) for a usage error.
std::optional<AgentOptions> ParseAgentOptions(int argc, char** argv, std::string* error);

extern const char* const kAgentUsage;  // untranslated: show it through _()

#endif
