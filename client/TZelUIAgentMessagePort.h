// SPDX-License-Identifier: MIT
// The agent channel: one per agent call, on the caller's stack. It takes the process-wide agent
// lock, then connects to the UI agent's port, and holds both until it is destroyed, so that a
// process has at most one conversation (and one connection) with the agent at a time.
#ifndef XTUI_TZEL_UI_AGENT_MESSAGE_PORT_H
#define XTUI_TZEL_UI_AGENT_MESSAGE_PORT_H

#include <pthread.h>
#include <sys/types.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>

class TZelUIAgentMessagePort {
public:
    // Takes the lock, then connects: threads waiting for their turn hold no connection to the
    // agent. A call that finds no agent still takes (and later releases) the lock.
    TZelUIAgentMessagePort();
    // Releases the lock, then the port; the port owner goes after the body has run.
    ~TZelUIAgentMessagePort();

    TZelUIAgentMessagePort(const TZelUIAgentMessagePort&) = delete;
    TZelUIAgentMessagePort& operator=(const TZelUIAgentMessagePort&) = delete;

    // Null when no process has registered the agent's port, and in any process but the one that
    // connected: a forked child shares the parent's socket, and a request of its own on it would
    // be answered to (and counted against) the parent.
    __ZelMessagePort* GetPort() const;

    // The agent lock, for tests that look at its state; nothing else takes it.
    static pthread_mutex_t* GetAgentLock() { return &sMutex; }

private:
    // The agent lock: a plain, non-recursive mutex for the life of the process, never destroyed.
    static pthread_mutex_t sMutex;

    zel::Ref<__ZelMessagePort> fPort;
    pid_t fConnectedIn;
};

#endif
