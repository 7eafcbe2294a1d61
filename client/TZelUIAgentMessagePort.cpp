#include "TZelUIAgentMessagePort.h"

#include "XTUIProtocol.h"

pthread_mutex_t TZelUIAgentMessagePort::sMutex = PTHREAD_MUTEX_INITIALIZER;

// Should taking the lock ever throw, the already constructed port owner releases the port.
TZelUIAgentMessagePort::TZelUIAgentMessagePort()
    : fPort(zel::Ref<__ZelMessagePort>::Adopt(
          ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName))) {
    pthread_mutex_lock(&sMutex);
}

TZelUIAgentMessagePort::~TZelUIAgentMessagePort() {
    pthread_mutex_unlock(&sMutex);
}
