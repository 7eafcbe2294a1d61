// SPDX-License-Identifier: MIT
// The agent's human-readable output (status lines, notices, the terminal prompt), all on standard
// error so that `--log -` keeps standard output for the JSON lines.
//
// Lines written while the agent handles a client's message (inside a ClientScope) count against
// that client's rate limit (LineRateLimit), as do the platform library's own lines; the agent's
// other lines always go out.
#ifndef XTUI_AGENT_CONSOLE_H
#define XTUI_AGENT_CONSOLE_H

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

#include "LineRateLimit.h"

class Console {
public:
    // The key under which the platform library's lines are limited.
    static constexpr pid_t kLibraryLines = -3;

    // A line of the agent's own ("xtui-agent: " in front).
    void Status(const std::string& line);
    // A line on behalf of `client`, dropped and counted when that client is over its rate.
    void StatusFor(pid_t client, const std::string& line);
    // Text as it is, no newline added.
    void Write(const std::string& text);
    // While a prompt is open, a line printed by someone else pushes the prompt's hint up the
    // screen; the prompt installs this to print it again below.
    void SetAfterStatus(std::function<void()> afterStatus) {
        fAfterStatus = std::move(afterStatus);
    }
    // While a prompt line ("> " and what was typed) is on the screen, a line printed by someone
    // else first clears it, so that the line stands on its own and is never glued to the prompt.
    void SetPromptLineOpen(bool open) { fPromptLineOpen = open; }
    // The terminal's way to go back to the start of the line and clear it.
    static constexpr char kClearLine[] = "\r\x1b[K";

    // True when lines were dropped since the last report.
    bool HasSuppressed();
    // One line per client whose lines were dropped: how many.
    void ReportSuppressed();

    // Makes the Status lines written during its life count against `client`.
    class ClientScope {
    public:
        ClientScope(Console& console, pid_t client)
            : fConsole(console), fPrevious(console.fClient) {
            console.fClient = client;
        }
        ~ClientScope() { fConsole.fClient = fPrevious; }
        ClientScope(const ClientScope&) = delete;
        ClientScope& operator=(const ClientScope&) = delete;

    private:
        Console& fConsole;
        pid_t fPrevious;
    };

private:
    static constexpr pid_t kNoClient = -2;
    std::function<void()> fAfterStatus;
    bool fPromptLineOpen = false;
    pid_t fClient = kNoClient;
    std::mutex fLimitLock;  // the library's lines may come from any thread
    LineRateLimit fLimit;

    void WriteLine(const std::string& line);
};

#endif
