// SPDX-License-Identifier: MIT
#include "TZelUIAgentMessagePort.h"

#include <unistd.h>

#include "XTUIProtocol.h"

pthread_mutex_t TZelUIAgentMessagePort::sMutex = PTHREAD_MUTEX_INITIALIZER;

// The lock first: a thread that waits for it holds no connection, which the agent would count
// against its client limit and close once it has said nothing for 30 s.
TZelUIAgentMessagePort::TZelUIAgentMessagePort() : fConnectedIn(getpid()) {
    pthread_mutex_lock(&sMutex);
    fPort = zel::Ref<__ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
}

TZelUIAgentMessagePort::~TZelUIAgentMessagePort() { pthread_mutex_unlock(&sMutex); }

__ZelMessagePort* TZelUIAgentMessagePort::GetPort() const {
    return getpid() == fConnectedIn ? fPort.get() : nullptr;
}
