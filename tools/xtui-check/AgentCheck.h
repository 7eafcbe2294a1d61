// SPDX-License-Identifier: MIT
// `xtui-check agent`: docs/protocol.md's cases run against a live agent.
#ifndef XTUI_CHECK_AGENT_CHECK_H
#define XTUI_CHECK_AGENT_CHECK_H

#include <optional>
#include <string>

namespace kit {

struct AgentCheckOptions {
    std::string socket;          // empty: the agent port of this user
    std::optional<bool> answer;  // what the agent was told to answer (--answer allow|deny)
    // --answer remembered: the agent holds a remembered allow for this program and declines
    // every question it would have to put to someone.
    bool remembered = false;
    bool interactive = false;  // a person answers; the kit says what to click
    bool json = false;
    double replyWait = 10;     // seconds for a reply to a question
    double frameDeadline = 5;  // the agent's limits the kit expects (6.1)
    double silentDeadline = 30;
    double slack = 3;  // added to each of the agent's deadlines
};

// The exit status: 0 when every case passed.
int RunAgentCheck(const AgentCheckOptions& options);

}  // namespace kit

#endif
