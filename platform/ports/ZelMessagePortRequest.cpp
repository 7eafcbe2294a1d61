// SPDX-License-Identifier: MIT
#include "ZelMessagePortRequest.h"

#include "ZelBoxedObject.h"
#include "ZelEntryBarrier.h"

namespace zel {

namespace {

using RequestKind = BoxedKind<RequestState>;

// Wraps a RequestState in a counted runtime object and gives the agent plain C functions to read
// it and to answer. The accessors go through GetRequestState and fall back to a fixed value when
// it yields null. What they say about the sender comes from the PeerIdentity taken when the client
// connected, though the start time and the unchanged check may look at the process again. An
// answer is passed to the ReplySink, which the request holds weakly, so keeping a request does not
// keep the port alive.
ZelTypeID RequestTypeID() { return RequestKind::TypeID("ZelMessagePortRequest"); }

}  // namespace

__ZelMessagePortRequest* CreateRequest(std::unique_ptr<RequestState> state) {
    return static_cast<__ZelMessagePortRequest*>(const_cast<void*>(
        RequestKind::Create(kZelAllocatorDefault, RequestTypeID(), std::move(state))));
}

RequestState* GetRequestState(const void* request) {
    return RequestKind::Get(request, RequestTypeID());
}

}  // namespace zel

using namespace zel;

ZelTypeID ZelMessagePortRequestGetTypeID(void) { return RequestTypeID(); }

int32_t ZelMessagePortRequestGetMessageID(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->messageID : 0;
}

const __ZelData* ZelMessagePortRequestGetData(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->data.get() : nullptr;
}

// The fallback is -1 because 0 would name root. The sender itself is not checked for null:
// RequestState requires it to be set.
uid_t ZelMessagePortRequestGetSenderUID(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->sender->uid : static_cast<uid_t>(-1);
}

pid_t ZelMessagePortRequestGetSenderPID(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->sender->pid : -1;
}

gid_t ZelMessagePortRequestGetSenderGID(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->sender->gid : static_cast<gid_t>(-1);
}

// Not a plain field read: with a pidfd and no recorded time, PeerStartTime reads /proc during this
// call, so the result turns to 0 once the sender has exited.
uint64_t ZelMessagePortRequestGetSenderStartTime(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? PeerStartTime(*state->sender) : 0;
}

const __ZelString* ZelMessagePortRequestCopySenderExecutable(
    const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    if (!state || state->sender->executable.empty()) return nullptr;
    const std::string& path = state->sender->executable;
    return ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(path.data()),
        static_cast<ZelIndex>(path.size()), kZelStringEncodingUTF8, false);
}

// The descriptor is borrowed. It belongs to the PeerIdentity, whose later exit checks poll it, so
// the caller must not close it.
int ZelMessagePortRequestGetSenderPIDFileDescriptor(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->sender->pidfd.get() : -1;
}

bool ZelMessagePortRequestSenderIsUnchanged(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state && PeerIsUnchanged(*state->sender);
}

bool ZelMessagePortRequestWantsReply(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state && state->wantsReply;
}

const __ZelString* ZelMessagePortRequestGetReplyMode(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->replyMode.get() : nullptr;
}

bool ZelMessagePortRequestIsPending(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state && state->pending;
}

// A request can be answered while it wants a reply and is still pending; one-way and already
// settled requests get kZelMessagePortIsInvalid before the sink is touched.
int32_t ZelMessagePortRequestReply(__ZelMessagePortRequest* request, const __ZelData* data) {
    RequestState* state = GetRequestState(request);
    if (!state || !state->wantsReply || !state->pending) return kZelMessagePortIsInvalid;
    // The locked pointer keeps the sink alive until Reply returns, even if the port's other owners
    // let go of it meanwhile.
    std::shared_ptr<ReplySink> sink = state->sink.lock();
    if (!sink) return kZelMessagePortIsInvalid;
    return ZelEntryBarrier("ZelMessagePortRequestReply", int32_t{kZelMessagePortTransportError},
                           [&] { return sink->Reply(*state, request, data); });
}
