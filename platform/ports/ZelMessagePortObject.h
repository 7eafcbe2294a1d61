// SPDX-License-Identifier: MIT
// The port object: one counted object of the value model whose payload is one end of a port,
// the remote end (ZelMessagePortRemote.cpp) or the local end (ZelMessagePortLocal.cpp). Each end
// implements the operations that make sense for it; the rest answer as for a port of the other
// kind (invalid, -1, nothing done), which is what the C API promises for a wrong kind of port.
#ifndef ZEL_MESSAGE_PORT_OBJECT_H
#define ZEL_MESSAGE_PORT_OBJECT_H

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include <zel/ZelMessagePort.h>

namespace zel {

class PortEnd {
public:
    virtual ~PortEnd() = default;

    virtual void Invalidate() = 0;
    virtual bool IsValid() = 0;

    // Remote end.
    virtual int32_t SendRequest(int32_t, const __ZelData*, double, double, const __ZelString*,
                                const __ZelData**) {
        return kZelMessagePortIsInvalid;
    }
    virtual pid_t PeerPID() { return -1; }

    // Local end.
    virtual int FileDescriptor() { return -1; }
    virtual void Dispatch(double) {}
    // Dispatches round after round; the port may be freed by a callback in any round.
    virtual void Run() {}
    // Must stay safe in a signal handler.
    virtual void Stop() {}
};

// A new port object (retain count 1) that takes `end`; null when it cannot be made.
__ZelMessagePort* CreatePortObject(const __ZelAllocator* allocator, std::unique_ptr<PortEnd> end);
// The port's end, or null when `port` is not a port object.
PortEnd* GetPortEnd(const void* port);

}  // namespace zel

#endif
