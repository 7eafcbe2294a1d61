// SPDX-License-Identifier: MIT
#include "TZelUIAgentMessagePort.h"

#include <unistd.h>

#include "XTUIProtocol.h"

pthread_mutex_t TZelUIAgentMessagePort::sMutex = PTHREAD_MUTEX_INITIALIZER;

// The lock first: a thread that waits for it holds no connection, which the agent would count
// against its client limit and close once it has said nothing for 30 s.
TZelUIAgentMessagePort::TZelUIAgentMessagePort() : fConnectedIn(0) {
    pthread_mutex_lock(&sMutex);
    fPort = zel::Ref<__ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    // Asked only with a connection: a call that finds no agent (the common case of a notice)
    // makes no system call beyond the port's look at its path.
    if (fPort) fConnectedIn = getpid();
}

TZelUIAgentMessagePort::~TZelUIAgentMessagePort() { pthread_mutex_unlock(&sMutex); }

__ZelMessagePort* TZelUIAgentMessagePort::GetPort() const {
    if (!fPort) return nullptr;
    return getpid() == fConnectedIn ? fPort.get() : nullptr;
}
