#include "ZelMessagePortRequest.h"

namespace zel {

namespace {

void FinalizeRequest(void* object) {
    auto** slot = static_cast<RequestState**>(ZelRuntimeGetPayload(object));
    delete *slot;
    *slot = nullptr;
}

ZelTypeID RequestTypeID() {
    static const ZelTypeID typeID = [] {
        static const ZelRuntimeClass runtimeClass = {"ZelMessagePortRequest", FinalizeRequest,
                                                     nullptr, nullptr, nullptr};
        return ZelRuntimeRegisterClass(&runtimeClass);
    }();
    return typeID;
}

}  // namespace

__ZelMessagePortRequest* CreateRequest(std::unique_ptr<RequestState> state) {
    const void* instance =
        ZelRuntimeCreateInstance(kZelAllocatorDefault, RequestTypeID(), sizeof(RequestState*));
    if (!instance) return nullptr;
    *static_cast<RequestState**>(ZelRuntimeGetPayload(instance)) = state.release();
    return static_cast<__ZelMessagePortRequest*>(const_cast<void*>(instance));
}

RequestState* GetRequestState(const void* request) {
    if (!request || ZelGetTypeID(request) != RequestTypeID()) return nullptr;
    return *static_cast<RequestState* const*>(ZelRuntimeGetPayload(request));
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

uid_t ZelMessagePortRequestGetSenderUID(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->senderUID : static_cast<uid_t>(-1);
}

pid_t ZelMessagePortRequestGetSenderPID(const __ZelMessagePortRequest* request) {
    RequestState* state = GetRequestState(request);
    return state ? state->senderPID : -1;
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

int32_t ZelMessagePortRequestReply(__ZelMessagePortRequest* request, const __ZelData* data) {
    RequestState* state = GetRequestState(request);
    if (!state || !state->wantsReply || !state->pending) return kZelMessagePortIsInvalid;
    std::shared_ptr<ReplySink> sink = state->sink.lock();
    if (!sink) return kZelMessagePortIsInvalid;
    return sink->Reply(*state, request, data);
}
