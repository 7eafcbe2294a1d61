// The agent's human-readable output (status lines, notices, the terminal prompt), all on standard
// error so that `--log -` keeps standard output for the JSON lines.
#ifndef XTUI_AGENT_CONSOLE_H
#define XTUI_AGENT_CONSOLE_H

#include <functional>
#include <string>

class Console {
public:
    // A line of the agent's own ("xtui-agent: " in front).
    void Status(const std::string& line);
    // Text as it is, no newline added.
    void Write(const std::string& text);
    // While a prompt is open, a line printed by someone else pushes the prompt's hint up the
    // screen; the prompt installs this to print it again below.
    void SetAfterStatus(std::function<void()> afterStatus) { fAfterStatus = std::move(afterStatus); }

private:
    std::function<void()> fAfterStatus;
};

#endif
