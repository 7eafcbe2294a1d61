// SPDX-License-Identifier: MIT
#include "RecordingPlatform.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <stdexcept>

#include "TZelUIAgentMessagePort.h"

namespace recording {
namespace {

// Holds everything the recorder knows and defines the platform functions that the library's calls
// end up in. Each of these notes its name and the state of the agent lock, then either forwards to
// the platform's own definition through Next or answers from what the test has set. The test calls
// Reset, chooses the behaviour with the setters, makes its call and reads the results back. Events
// are kept only after the first Reset, while sent requests and port counts are kept regardless.
// Nothing guards this state, so one thread at a time must use it.
struct State {
    bool recording = false;
    bool agentPresent = true;
    std::optional<Bytes> reply;
    bool sendThrows = false;
    Identity identity = Identity::Real;
    std::vector<std::string> events;
    std::vector<SentRequest> sent;
    std::string connectedName;
    bool defaultAllocator = false;
    int portsCreated = 0;
    int portsReleased = 0;
};

// A local static is built on first use, so a platform function called during static initialisation
// already finds a valid state.
State& GetState() {
    static State state;
    return state;
}

// The lock is probed at the moment of the operation, giving entries such as "send held" or "load
// free".
void Record(const std::string& operation) {
    if (GetState().recording)
        GetState().events.push_back(operation + (AgentLockHeld() ? " held" : " free"));
}

// RTLD_NEXT looks only in the objects after this one, so it finds the platform's definition;
// calling the function by its name would come straight back here. The cast cannot check the
// signature, so the caller must spell out the exact type.
template <typename Function>
Function Next(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) throw std::logic_error(std::string("no platform definition of ") + name);
    return reinterpret_cast<Function>(symbol);
}

// Runs when the last reference to a port goes, which puts the release in the event order along
// with the lock state at that time.
void FinalizePort(void*) {
    Record("port-release");
    ++GetState().portsReleased;
}

ZelTypeID PortType() {
    static const ZelRuntimeClass kClass = {"RecordingPort", FinalizePort, nullptr, nullptr,
                                           nullptr};
    static const ZelTypeID kType = ZelRuntimeRegisterClass(&kClass);
    return kType;
}

const char kToolURL[] = "file:///opt/fonts/bin/Tool";

}  // namespace

// The streams must be released before the state is replaced, because State holds them as plain
// pointers and would lose them. Copies from Sent() share those pointers without owning them, so
// they must not be used after this. Recording is switched on last, since a new State has it off.
void Reset() {
    for (const SentRequest& request : GetState().sent)
        if (request.stream) ZelRelease(request.stream);
    GetState() = State();
    GetState().recording = true;
}
void SetAgentPresent(bool present) { GetState().agentPresent = present; }
void SetReply(std::optional<Bytes> reply) { GetState().reply = std::move(reply); }
void SetSendThrows(bool throws) { GetState().sendThrows = throws; }
void SetIdentity(Identity identity) { GetState().identity = identity; }
std::vector<std::string> Events() { return GetState().events; }
std::vector<SentRequest> Sent() { return GetState().sent; }
std::string ConnectedName() { return GetState().connectedName; }
bool ConnectedWithDefaultAllocator() { return GetState().defaultAllocator; }
int PortsCreated() { return GetState().portsCreated; }
int PortsReleased() { return GetState().portsReleased; }

// A probe that succeeds has taken the lock itself and must give it back at once, or the call under
// test would find it held.
bool AgentLockHeld() {
    if (pthread_mutex_trylock(TZelUIAgentMessagePort::GetAgentLock()) == EBUSY) return true;
    pthread_mutex_unlock(TZelUIAgentMessagePort::GetAgentLock());
    return false;
}

}  // namespace recording

using recording::GetState;
using recording::Identity;
using recording::Record;

// --- In place of the platform's definitions ---------------------------------------------------

bool ZelApplicationLoad(void) {
    Record("load");
    return recording::Next<bool (*)()>("ZelApplicationLoad")();
}

__ZelReleaseScope* ZelReleaseScopeOpen(void) {
    Record("scope-open");
    return recording::Next<__ZelReleaseScope* (*)()>("ZelReleaseScopeOpen")();
}

void ZelReleaseScopeClose(__ZelReleaseScope* scope) {
    Record("scope-close");
    recording::Next<void (*)(__ZelReleaseScope*)>("ZelReleaseScopeClose")(scope);
}

__ZelMessagePort* ZelMessagePortCreateRemote(const __ZelAllocator* allocator,
                                             const __ZelString* name) {
    Record("connect");
    ZelIndex length = 0;
    const char* text = ZelStringGetUTF8Ptr(name, &length);
    // Name and allocator are noted before the agent's presence is looked at, so a refused
    // connection can be examined too.
    GetState().connectedName = text ? std::string(text, static_cast<size_t>(length)) : "?";
    GetState().defaultAllocator = allocator == kZelAllocatorDefault;
    if (!GetState().agentPresent) return nullptr;
    ++GetState().portsCreated;
    return static_cast<__ZelMessagePort*>(const_cast<void*>(
        ZelRuntimeCreateInstance(kZelAllocatorDefault, recording::PortType(), 8)));
}

int32_t ZelMessagePortSendRequest(__ZelMessagePort* remote, int32_t messageID,
                                  const __ZelData* data, double sendTimeout, double receiveTimeout,
                                  const __ZelString* replyMode, const __ZelData** returnData) {
    Record("send");
    recording::SentRequest request;
    request.port = remote;
    request.messageID = messageID;
    if (data) {
        const uint8_t* bytes = ZelDataGetBytePtr(data);
        request.body.assign(bytes, bytes + ZelDataGetLength(data));
        // Balanced by the release in Reset. Null data leaves the body empty and the stream null.
        request.stream = static_cast<const __ZelData*>(ZelRetain(data));
    }
    request.sendTimeout = sendTimeout;
    request.receiveTimeout = receiveTimeout;
    request.replyMode = replyMode;
    request.askedForReply = returnData != nullptr;
    // Has to be read before the reply is stored in the slot further down.
    request.replySlotStartedNull = returnData && !*returnData;
    // Stored before the throw and the timeout, so that failed sends are recorded as well.
    GetState().sent.push_back(request);
    if (GetState().sendThrows) throw std::runtime_error("the recording port refuses to send");
    // No reply set means a timeout with the slot untouched. A reply that is set but has zero bytes
    // still counts as success.
    if (!returnData || !GetState().reply) return kZelMessagePortReceiveTimeout;
    const Bytes& reply = *GetState().reply;
    *returnData =
        ZelDataCreate(kZelAllocatorDefault, reply.data(), static_cast<ZelIndex>(reply.size()));
    return kZelMessagePortSuccess;
}

const __ZelURL* ZelApplicationGetMainBundleURL(void) {
    Record("bundle-url");
    switch (GetState().identity) {
        case Identity::Real:
            return recording::Next<const __ZelURL* (*)()>("ZelApplicationGetMainBundleURL")();
        case Identity::NoBundleURL: return nullptr;
        default: break;
    }
    // Reached for the three identities that have a bundle at Tool; they differ only in the name
    // lookup below.
    const __ZelString* text = ZelStringGetConstant(recording::kToolURL);
    return static_cast<const __ZelURL*>(
        ZelReleaseScopeAdd(ZelURLCreateWithString(kZelAllocatorDefault, text, nullptr)));
}

bool ZelURLGetLocalizedName(const __ZelURL* url, const __ZelString** name) {
    Record("localized-name");
    switch (GetState().identity) {
        case Identity::Real:
        case Identity::NoBundleURL:
            return recording::Next<bool (*)(const __ZelURL*, const __ZelString**)>(
                "ZelURLGetLocalizedName")(url, name);
        // The name is left unwritten here, whereas EntryWithoutName reports success and writes
        // null, so a caller has to handle both.
        case Identity::NoDesktopEntry: return false;
        case Identity::NamedEntry: *name = ZelStringGetConstant("Font Tool"); return true;
        case Identity::EntryWithoutName: *name = nullptr; return true;
    }
    return false;
}
