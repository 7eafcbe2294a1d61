// What a port object holds, shared by the remote end (ZelMessagePort.cpp) and the local end
// (ZelMessagePortLocal.cpp). A port object's payload is one pointer to a PortObject.
#ifndef ZEL_MESSAGE_PORT_PRIVATE_H
#define ZEL_MESSAGE_PORT_PRIVATE_H

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

#include <zel/ZelMessagePort.h>

#include "ZelFd.h"

namespace zel {

struct RemotePortState {
    std::mutex mutex;  // one request at a time on a connection
    Fd socket;         // closed once the connection can no longer be trusted
    pid_t peerPID = -1;
    uint32_t nextSequence = 1;
    // Bytes the agent sent past its last reply: read before the socket, as if still in it.
    std::vector<uint8_t> unread;
};

struct LocalPortState;

struct PortObject {
    std::unique_ptr<RemotePortState> remote;
    std::shared_ptr<LocalPortState> local;
};

// A new port object (retain count 1) that takes `object`.
__ZelMessagePort* CreatePortObject(const __ZelAllocator* allocator,
                                   std::unique_ptr<PortObject> object);
// The port's state, or null when `port` is not a port object.
PortObject* GetPortObject(const void* port);

// True when the process at the other end of `socket` runs as our effective user; *pid is then
// its process id. Both ends check every peer with this.
bool PeerIsSameUser(int socket, pid_t* pid);

// Local end, implemented in ZelMessagePortLocal.cpp.
void InvalidateLocalPort(LocalPortState& state);
bool IsLocalPortValid(const LocalPortState& state);
int LocalPortFileDescriptor(const LocalPortState& state);

}  // namespace zel

#endif
