// SPDX-License-Identifier: MIT
// The port kind, and the calls that every port answers through its end.
#include "ZelMessagePortObject.h"

#include <zel/ZelRef.h>

#include "ZelBoxedObject.h"
#include "ZelEntryBarrier.h"

namespace zel {

namespace {

using PortKind = BoxedKind<PortEnd>;

// Creation, lookup and the public getter all take the ID from here, so an object made by
// CreatePortObject is one that GetPortEnd recognises.
ZelTypeID PortTypeID() { return PortKind::TypeID("ZelMessagePort"); }

}  // namespace

__ZelMessagePort* CreatePortObject(const __ZelAllocator* allocator, std::unique_ptr<PortEnd> end) {
    return static_cast<__ZelMessagePort*>(
        const_cast<void*>(PortKind::Create(allocator, PortTypeID(), std::move(end))));
}

// The end is borrowed from the port: it must not be used once the port may have been freed.
PortEnd* GetPortEnd(const void* port) { return PortKind::Get(port, PortTypeID()); }

}  // namespace zel

using namespace zel;

ZelTypeID ZelMessagePortGetTypeID(void) { return PortTypeID(); }

// A local port gets the same kZelMessagePortIsInvalid as a non-port, through PortEnd's default
// SendRequest.
int32_t ZelMessagePortSendRequest(__ZelMessagePort* remote, int32_t messageID,
                                  const __ZelData* data, double sendTimeout, double receiveTimeout,
                                  const __ZelString* replyMode, const __ZelData** returnData) {
    PortEnd* end = GetPortEnd(remote);
    if (!end) return kZelMessagePortIsInvalid;
    return ZelEntryBarrier("ZelMessagePortSendRequest", int32_t{kZelMessagePortTransportError},
                           [&] {
        return end->SendRequest(messageID, data, sendTimeout, receiveTimeout, replyMode,
                                returnData);
    });
}

// -1 covers a non-port, a local port and a remote port whose socket has been closed.
pid_t ZelMessagePortGetPeerPID(const __ZelMessagePort* remote) {
    PortEnd* end = GetPortEnd(remote);
    return end ? end->PeerPID() : -1;
}

int ZelMessagePortGetFileDescriptor(const __ZelMessagePort* local) {
    PortEnd* end = GetPortEnd(local);
    return end ? end->FileDescriptor() : -1;
}

void ZelMessagePortDispatch(__ZelMessagePort* local, double timeout) {
    PortEnd* end = GetPortEnd(local);
    if (!end) return;
    // Callbacks may drop the agent's last reference to the port; it must outlive this call.
    auto keep = zel::Ref<__ZelMessagePort>::Retain(local);
    ZelEntryBarrierVoid("ZelMessagePortDispatch", [&] { end->Dispatch(timeout); });
}

// Unlike Dispatch, this holds no reference: a callback in any round may free the port, so nothing
// may touch `end` or `local` after Run returns.
void ZelMessagePortRun(__ZelMessagePort* local) {
    PortEnd* end = GetPortEnd(local);
    if (end) ZelEntryBarrierVoid("ZelMessagePortRun", [&] { end->Run(); });
}

// Stop must work in a signal handler, so anything added here, the lookup included, has to be
// async-signal-safe.
void ZelMessagePortStop(__ZelMessagePort* local) {
    PortEnd* end = GetPortEnd(local);
    if (end) end->Stop();
}

// On a remote port this waits for the mutex that SendRequest holds until its reply or timeout; it
// does not cut a running request short.
void ZelMessagePortInvalidate(__ZelMessagePort* port) {
    PortEnd* end = GetPortEnd(port);
    if (end) end->Invalidate();
}

// Not a pure query: a remote end polls its socket and closes it when the agent has hung up, after
// which PeerPID gives -1.
bool ZelMessagePortIsValid(const __ZelMessagePort* port) {
    PortEnd* end = GetPortEnd(port);
    return end && end->IsValid();
}
