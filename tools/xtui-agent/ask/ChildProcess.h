// SPDX-License-Identifier: MIT
// Helper programs the agent starts (xtui-dialog, zenity): started with an argument
// vector, never through a shell, so that text from a client can never become a command; every one
// ends when the agent ends, even when the agent is killed outright.
#ifndef XTUI_AGENT_CHILD_PROCESS_H
#define XTUI_AGENT_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelFd.h>

struct ChildProcess {
    pid_t pid = -1;
    zel::Fd output;  // the read end of the child's standard output, when asked for
    zel::Fd input;   // the write end of its standard input, when asked for (non-blocking)
    zel::Fd errors;  // the read end of its standard error, when asked for
};

// Starts `argv` (argv[0] an absolute path, or looked up on PATH) with standard output on a pipe
// when `captureOutput` (else /dev/null), standard input on a pipe when `feedInput` (else
// /dev/null), standard error on a pipe when `captureErrors` (else /dev/null): a helper that could
// not show itself says why there, which tells its failure from a person's "no". Signal
// dispositions and the signal mask are reset for the child, and it gets SIGTERM should the agent
// die first. Nothing on failure.
std::optional<ChildProcess> StartChildProcess(const std::vector<std::string>& argv,
                                              bool captureOutput, bool feedInput = false,
                                              bool captureErrors = false);

// Collects the exit status of the children the agent started, without ever waiting for one:
// ReapExited runs after each SIGCHLD and calls the handler of each child that has ended.
class ChildReaper {
public:
    using ExitHandler = std::function<void(int status)>;
    void Watch(pid_t pid, ExitHandler handler) { fChildren[pid] = std::move(handler); }
    void ReapExited();
    // Asks every child still running to end (the agent is stopping).
    void TerminateAll();

private:
    std::map<pid_t, ExitHandler> fChildren;
};

#endif
