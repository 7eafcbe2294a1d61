// The local end of a named port: serving many clients from one epoll set, handing their requests
// to the agent and sending its answers back, at once or later.
//
// Threading: Dispatch, Run, the request calls and Invalidate of a local port run on one thread
// (callbacks come on that thread too); Stop may be called from any thread or a signal handler.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zel/ZelData.h>
#include <zel/ZelLog.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>

#include "ZelMessagePortConnection.h"
#include "ZelMessagePortObject.h"
#include "ZelMessagePortPath.h"
#include "ZelMessagePortRegistration.h"
#include "ZelMessagePortRequest.h"
#include "ZelNonBlocking.h"

namespace zel {

namespace {

constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kFirstConnectionTag = 2;
// Beyond this many clients new ones are turned away rather than running out of descriptors.
constexpr size_t kMaxConnections = 1024;

int TimeoutMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// What the local end holds. Requests reach it as their ReplySink through a weak reference, so
// a request kept after the port went away answers "invalid".
class LocalPort final : public ReplySink, public FrameHandler {
public:
    LocalPort(ZelMessagePortCallBack callBack, ZelMessagePortWithdrawnCallBack withdrawn,
              void* info)
        : fCallBack(callBack), fWithdrawn(withdrawn), fInfo(info) {}
    ~LocalPort() override { Invalidate(); }

    // Registers the name, or with a listener >= 0 takes that passed socket over.
    int32_t Open(const std::string& name, int listener, std::weak_ptr<LocalPort> self);
    void SetPortObject(__ZelMessagePort* port) { fPort = port; }

    void Invalidate();
    bool valid() const { return fValid; }
    int FileDescriptor() const { return fValid ? fEpoll.get() : -1; }
    void Dispatch(double timeout);
    bool TakeStopRequest() { return fStopRequested.exchange(false); }
    void Stop();
    __ZelMessagePort* port() const { return fPort; }

    int32_t Reply(RequestState& request, __ZelMessagePortRequest* object,
                  const __ZelData* data) override;
    Delivery Deliver(Connection& connection, AssembledFrame frame) override;

private:
    void AcceptClients();
    void HandleClientEvent(const std::shared_ptr<Connection>& connection, uint32_t events);
    // Drops a client. Its unanswered requests are withdrawn: the agent hears of each one unless
    // the whole port is going away (then the agent knows already).
    void CloseConnection(const std::shared_ptr<Connection>& connection, bool tellAgent);

    __ZelMessagePort* fPort = nullptr;  // the object that owns this end; not retained
    std::weak_ptr<LocalPort> fSelf;
    ZelMessagePortCallBack fCallBack;
    ZelMessagePortWithdrawnCallBack fWithdrawn;
    void* fInfo;

    Registration fRegistration;
    Fd fEpoll;
    Fd fWake;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> fConnections;
    uint64_t fNextConnectionTag = kFirstConnectionTag;
    std::atomic<bool> fValid{true};
    std::atomic<bool> fStopRequested{false};
    std::atomic<int> fWakeFd{-1};
};

int32_t LocalPort::Open(const std::string& name, int listener, std::weak_ptr<LocalPort> self) {
    fSelf = std::move(self);
    int32_t status = listener >= 0 ? AdoptPortListener(name, listener, &fRegistration)
                                   : RegisterPortName(name, &fRegistration);
    if (status != kZelMessagePortRegisterOK) return status;
    fEpoll.Reset(epoll_create1(EPOLL_CLOEXEC));
    fWake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fEpoll || !fWake) return kZelMessagePortRegisterSystemError;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kListenerTag;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fRegistration.listener.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    event.data.u64 = kWakeTag;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fWake.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    fWakeFd = fWake.get();
    return kZelMessagePortRegisterOK;
}

void LocalPort::Invalidate() {
    if (!fValid.exchange(false)) return;
    std::vector<std::shared_ptr<Connection>> connections;
    for (auto& entry : fConnections) connections.push_back(entry.second);
    for (auto& connection : connections) CloseConnection(connection, false);
    fWakeFd = -1;
    ReleasePortName(fRegistration);
    fWake.Reset();
    fEpoll.Reset();
}

void LocalPort::Stop() {
    // Only an atomic store and write(): safe in a signal handler.
    fStopRequested = true;
    int fd = fWakeFd;
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
    }
}

void LocalPort::CloseConnection(const std::shared_ptr<Connection>& connection, bool tellAgent) {
    if (connection->closed()) return;
    std::vector<__ZelMessagePortRequest*> waiting = connection->Close();
    fConnections.erase(connection->id());
    for (__ZelMessagePortRequest* request : waiting) {
        GetRequestState(request)->pending = false;
        if (tellAgent && fWithdrawn && fValid) fWithdrawn(fPort, request, fInfo);
        ZelRelease(request);
    }
}

Delivery LocalPort::Deliver(Connection& connection, AssembledFrame frame) {
    const FrameHeader& header = frame.header;
    if (header.kind == FrameKind::Reply) return Delivery::Bad;  // clients send requests only
    Ref<const __ZelString> mode;
    if (header.replyModeLength) {
        mode = Ref<const __ZelString>::Adopt(ZelStringCreateWithBytes(
            kZelAllocatorDefault, frame.replyMode, static_cast<ZelIndex>(header.replyModeLength),
            kZelStringEncodingUTF8, false));
        if (!mode) return Delivery::Bad;
    }
    Ref<const __ZelData> body;
    if (header.bodyLength) {
        body = Ref<const __ZelData>::Adopt(ZelDataCreateWithBytesNoCopy(
            kZelAllocatorDefault, frame.body.get(), static_cast<ZelIndex>(header.bodyLength),
            kZelAllocatorDefault));
        if (!body) return Delivery::Bad;
        static_cast<void>(frame.body.release());  // the block owns the bytes now
    } else {
        body = Ref<const __ZelData>::Adopt(ZelDataCreate(kZelAllocatorDefault, nullptr, 0));
    }

    auto state = std::make_unique<RequestState>();
    state->sink = fSelf;
    state->connectionID = connection.id();
    state->messageID = header.messageID;
    state->sequence = header.sequence;
    state->wantsReply = header.kind == FrameKind::RequestWantingReply;
    state->pending = state->wantsReply;
    state->data = Ref<const __ZelData>::Retain(body.get());
    state->replyMode = Ref<const __ZelString>::Retain(mode.get());
    state->sender = connection.identity();
    bool wantsReply = state->wantsReply;
    __ZelMessagePortRequest* request = CreateRequest(std::move(state));
    if (!request) return Delivery::Bad;
    if (wantsReply) {
        ZelRetain(request);
        connection.AddWaiting(request);
    }
    if (fCallBack) fCallBack(fPort, request, fInfo);
    ZelRelease(request);
    // The callback may have invalidated the port or dropped this client.
    return fValid && !connection.closed() ? Delivery::More : Delivery::Stop;
}

int32_t LocalPort::Reply(RequestState& request, __ZelMessagePortRequest* object,
                         const __ZelData* data) {
    if (!fValid) return kZelMessagePortIsInvalid;
    auto found = fConnections.find(request.connectionID);
    if (found == fConnections.end()) return kZelMessagePortIsInvalid;
    Connection& connection = *found->second;
    size_t length = data ? static_cast<size_t>(ZelDataGetLength(data)) : 0;
    if (length > kZelFrameMaxBodyLength) return kZelMessagePortTransportError;

    FrameHeader header;
    header.kind = FrameKind::Reply;
    header.messageID = request.messageID;
    header.sequence = request.sequence;
    header.bodyLength = static_cast<uint32_t>(length);
    uint8_t headerBytes[kZelFrameHeaderLength];
    EncodeFrameHeader(header, headerBytes);

    request.pending = false;
    // The caller still holds its own reference.
    if (connection.RemoveWaiting(object)) ZelRelease(object);
    // A client that is gone is dropped by the next dispatch round, which sees the hang-up; doing
    // it here would run the withdrawn callback inside the agent's own call.
    if (!connection.SendFrame(headerBytes, length ? data : nullptr)) {
        connection.SetWriteInterest(true);
        return kZelMessagePortIsInvalid;
    }
    return kZelMessagePortSuccess;
}

void LocalPort::AcceptClients() {
    for (;;) {
        IoResult accepted = AcceptOne(fRegistration.listener.get());
        // Nothing waits, or out of descriptors: the rest wait in the queue.
        if (accepted.status != IoStatus::Done) return;
        Fd socket(static_cast<int>(accepted.count));
        if (fConnections.size() >= kMaxConnections) continue;
        auto identity = std::make_shared<PeerIdentity>();
        // Another user's process is dropped unheard.
        if (!ReadPeerIdentity(socket.get(), identity.get()) || identity->uid != geteuid())
            continue;
        uint64_t id = fNextConnectionTag++;
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = id;
        if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) continue;
        fConnections.emplace(id, std::make_shared<Connection>(id, std::move(socket), fEpoll.get(),
                                                              std::move(identity)));
    }
}

void LocalPort::HandleClientEvent(const std::shared_ptr<Connection>& connection,
                                  uint32_t events) {
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        Connection::ReadOutcome outcome = connection->ReadFrames(*this);
        if (connection->closed() || !fValid) return;
        if (outcome == Connection::ReadOutcome::Bad) {
            ZelLog(kZelLogLevelWarning, "message port: dropped client %d after a bad frame",
                   static_cast<int>(connection->pid()));
        }
        if (outcome != Connection::ReadOutcome::Again) {
            CloseConnection(connection, true);
            return;
        }
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        if (!connection->Flush()) CloseConnection(connection, true);
    }
}

void LocalPort::Dispatch(double timeout) {
    if (!fValid) return;
    epoll_event events[64];
    int count = epoll_wait(fEpoll.get(), events, 64, TimeoutMilliseconds(timeout));
    for (int i = 0; i < count && fValid; ++i) {
        uint64_t tag = events[i].data.u64;
        if (tag == kListenerTag) {
            AcceptClients();
        } else if (tag == kWakeTag) {
            uint64_t value;
            IoResult drained;
            do {
                drained = NonBlockingCall([&] { return read(fWake.get(), &value, sizeof value); });
            } while (drained.status == IoStatus::Done && drained.count > 0);
        } else {
            auto found = fConnections.find(tag);
            if (found == fConnections.end()) continue;  // dropped earlier in this round
            std::shared_ptr<Connection> connection = found->second;
            HandleClientEvent(connection, events[i].events);
        }
    }
}

// The port object's end: holds the port for as long as the object lives.
class LocalEnd final : public PortEnd {
public:
    explicit LocalEnd(std::shared_ptr<LocalPort> port) : fPort(std::move(port)) {}
    ~LocalEnd() override { fPort->Invalidate(); }

    void Invalidate() override { fPort->Invalidate(); }
    bool IsValid() override { return fPort->valid(); }
    int FileDescriptor() override { return fPort->FileDescriptor(); }
    void Dispatch(double timeout) override {
        // A callback may free the port object, and this end with it.
        std::shared_ptr<LocalPort> port = fPort;
        port->Dispatch(timeout);
    }
    void Run() override {
        std::shared_ptr<LocalPort> port = fPort;  // `this` may go in any round
        while (port->valid() && !port->TakeStopRequest()) ZelMessagePortDispatch(port->port(), 3600);
    }
    void Stop() override { fPort->Stop(); }

private:
    std::shared_ptr<LocalPort> fPort;
};

}  // namespace

}  // namespace zel

using namespace zel;

namespace {

__ZelMessagePort* CreateLocalPort(const __ZelAllocator* allocator, const __ZelString* name,
                                  int listener, ZelMessagePortCallBack callBack,
                                  ZelMessagePortWithdrawnCallBack withdrawn, void* info,
                                  int32_t* error) {
    int32_t ignored;
    if (!error) error = &ignored;
    std::string portName;
    if (!PortNameFromString(name, &portName)) {
        if (listener >= 0) close(listener);
        *error = kZelMessagePortRegisterBadName;
        return nullptr;
    }
    auto local = std::make_shared<LocalPort>(callBack, withdrawn, info);
    int32_t status = local->Open(portName, listener, local);
    if (status != kZelMessagePortRegisterOK) {
        // Only a socket we bound is removed; a failed registration leaves the path as it was.
        local->Invalidate();
        *error = status;
        return nullptr;
    }
    __ZelMessagePort* port = CreatePortObject(allocator, std::make_unique<LocalEnd>(local));
    if (!port) {
        *error = kZelMessagePortRegisterSystemError;
        return nullptr;
    }
    local->SetPortObject(port);
    *error = kZelMessagePortRegisterOK;
    return port;
}

}  // namespace

__ZelMessagePort* ZelMessagePortCreateLocal(const __ZelAllocator* allocator,
                                            const __ZelString* name,
                                            ZelMessagePortCallBack callBack,
                                            ZelMessagePortWithdrawnCallBack withdrawn, void* info,
                                            int32_t* error) {
    return CreateLocalPort(allocator, name, -1, callBack, withdrawn, info, error);
}

__ZelMessagePort* ZelMessagePortCreateLocalWithListener(const __ZelAllocator* allocator,
                                                        const __ZelString* name, int listener,
                                                        ZelMessagePortCallBack callBack,
                                                        ZelMessagePortWithdrawnCallBack withdrawn,
                                                        void* info, int32_t* error) {
    if (listener < 0) {
        int32_t ignored;
        *(error ? error : &ignored) = kZelMessagePortRegisterBadListener;
        return nullptr;
    }
    return CreateLocalPort(allocator, name, listener, callBack, withdrawn, info, error);
}
