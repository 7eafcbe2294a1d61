// SPDX-License-Identifier: MIT
// A received request: a counted object that the agent may keep to answer later. It knows the
// port only as a ReplySink, so that requests and the local end do not depend on each other.
#ifndef ZEL_MESSAGE_PORT_REQUEST_H
#define ZEL_MESSAGE_PORT_REQUEST_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include <zel/ZelData.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>

#include "ZelPeerIdentity.h"

namespace zel {

struct RequestState;

// Where the answer to a request goes (the local end).
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // Sends the answer; the request is known to want one and to be still pending.
    virtual int32_t Reply(RequestState& request, __ZelMessagePortRequest* object,
                          const __ZelData* data) = 0;
};

struct RequestState {
    std::weak_ptr<ReplySink> sink;
    uint64_t connectionID = 0;
    int32_t messageID = 0;
    uint32_t sequence = 0;
    bool wantsReply = false;
    std::atomic<bool> pending{false};
    Ref<const __ZelData> data;
    Ref<const __ZelString> replyMode;
    std::shared_ptr<const PeerIdentity> sender;  // never null
};

// A new request (retain count 1) that takes `state`; null when it cannot be made.
__ZelMessagePortRequest* CreateRequest(std::unique_ptr<RequestState> state);
// The request's state, or null when `request` is not a request object.
RequestState* GetRequestState(const void* request);

}  // namespace zel

#endif
