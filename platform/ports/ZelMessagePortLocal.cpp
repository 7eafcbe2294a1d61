// SPDX-License-Identifier: MIT
// The local end of a named port: serving many clients from one epoll set, handing their requests
// to the agent and sending its answers back, at once or later; and the C entry points that make
// one. Who may connect, and for how long, is decided in ZelLocalPortAdmission.cpp.
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

#include "ZelEntryBarrier.h"
#include "ZelLocalPort.h"
#include "ZelMessagePortObject.h"
#include "ZelMessagePortPath.h"
#include "ZelNonBlocking.h"

namespace zel {

namespace {

// A client that held this much (queued replies, a frame) gives the memory back to the system
// when it goes.
constexpr size_t kTrimAfterLength = size_t{1024} * 1024;

int TimeoutMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int32_t LocalPort::Open(const std::string& name, int listener, std::weak_ptr<LocalPort> self) {
    fSelf = std::move(self);
    int32_t status = listener >= 0 ? AdoptPortListener(name, listener, &fRegistration)
                                   : RegisterPortName(name, &fRegistration);
    if (status != kZelMessagePortRegisterOK) return status;
    fBudget->SetMakeRoom([this](const std::string& program, bool ownShare, const void* asker) {
        return MakeFrameRoom(program, ownShare, asker);
    });
    SetLimits(kDefaultLimits);
    fEpoll.Reset(epoll_create1(EPOLL_CLOEXEC));
    fWake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    fSweepTimer.Reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!fEpoll || !fWake || !fSweepTimer) return kZelMessagePortRegisterSystemError;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fWake.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    event.data.u64 = kSweepTag;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fSweepTimer.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    fWakeFd = fWake.get();
    // Clients are taken off the listen queue, and who they are recorded, on a thread of its own.
    if (!fAcceptor.Start(fRegistration.listener.get(), fWake.get(), fLimits.maxConnections))
        return kZelMessagePortRegisterSystemError;
    return kZelMessagePortRegisterOK;
}

void LocalPort::Invalidate() {
    if (!fValid.exchange(false)) return;
    fAcceptor.Stop();  // before the listener closes
    std::vector<std::shared_ptr<Connection>> connections;
    for (auto& entry : fConnections) connections.push_back(entry.second);
    for (auto& connection : connections) CloseConnection(connection, false);
    fWakeFd = -1;
    fBudget->SetMakeRoom(nullptr);
    ReleasePortName(fRegistration);
    fWake.Reset();
    fSweepTimer.Reset();
    fEpoll.Reset();
}

void LocalPort::SetLimits(const ZelMessagePortLimits& limits) {
    auto pick = [](auto value, auto fallback) { return value > 0 ? value : fallback; };
    fLimits.maxConnections = pick(limits.maxConnections, kDefaultLimits.maxConnections);
    fLimits.maxBodyLength =
        std::min(pick(limits.maxBodyLength, kDefaultLimits.maxBodyLength), kZelFrameMaxBodyLength);
    fLimits.unfinishedFrameBudget =
        pick(limits.unfinishedFrameBudget, kDefaultLimits.unfinishedFrameBudget);
    fLimits.frameDeadline = pick(limits.frameDeadline, kDefaultLimits.frameDeadline);
    fLimits.silentDeadline = pick(limits.silentDeadline, kDefaultLimits.silentDeadline);
    fLimits.outputPauseLength = pick(limits.outputPauseLength, kDefaultLimits.outputPauseLength);
    fLimits.outputDropLength = pick(limits.outputDropLength, kDefaultLimits.outputDropLength);
    // A program may hold half the pool, and always enough for one frame of the body limit.
    size_t share = std::max<size_t>(fLimits.unfinishedFrameBudget / kFrameShareDivisor,
                                    fLimits.maxBodyLength);
    fBudget->SetLimits(fLimits.unfinishedFrameBudget,
                       std::min<size_t>(share, fLimits.unfinishedFrameBudget));
    // As many may wait to be let in as may be connected: none waits behind a busy round.
    fAcceptor.SetMaxWaiting(fLimits.maxConnections);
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
    bool large = connection->HeldBytes() >= kTrimAfterLength;
    std::vector<__ZelMessagePortRequest*> waiting = connection->Close();
    if (fConnections.erase(connection->id())) Count(*connection, false);
    TellAcceptorConnected();
    // A descriptor is free again: accept the clients that wait in the queue.
    ResumeAcceptor();
    for (__ZelMessagePortRequest* request : waiting) {
        GetRequestState(request)->pending = false;
        if (tellAgent && fWithdrawn && fValid) fWithdrawn(fPort, request, fInfo);
        ZelRelease(request);
    }
    if (large) malloc_trim(0);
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
        if (connection.OverOutputLimit()) {
            // Dropped after this round; the wake-up makes sure there is one.
            fToDrop.push_back(connection.id());
            uint64_t one = 1;
            ssize_t ignored = write(fWake.get(), &one, sizeof one);
            (void)ignored;
        }
        return kZelMessagePortIsInvalid;
    }
    return kZelMessagePortSuccess;
}

void LocalPort::HandleClientEvent(const std::shared_ptr<Connection>& connection, uint32_t events) {
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // While its reading is paused, a hang-up is the only news: the client is done.
        if (connection->ReadingPaused() && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
            CloseConnection(connection, true);
            return;
        }
        bool wasStarted = connection->frameStartedAt().has_value();
        Connection::ReadOutcome outcome =
            connection->ReadFrames(*this, (events & (EPOLLRDHUP | EPOLLHUP)) != 0);
        if (connection->closed() || !fValid) return;
        if (outcome == Connection::ReadOutcome::Bad) {
            ZelLog(kZelLogLevelWarning, "message port: dropped client %d after a bad frame",
                   static_cast<int>(connection->pid()));
        } else if (outcome == Connection::ReadOutcome::OverBudget) {
            ZelLog(kZelLogLevelWarning,
                   "message port: dropped client %d: unfinished frames hold %zu bytes already, "
                   "%zu of them its program's",
                   static_cast<int>(connection->pid()), fBudget->used(),
                   fBudget->UsedBy(connection->program()));
        }
        if (!wasStarted && connection->frameStartedAt()) ArmSweep(true);  // the frame deadline runs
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
        if (tag == kSweepTag) {
            uint64_t expirations;
            ssize_t ignored = read(fSweepTimer.get(), &expirations, sizeof expirations);
            (void)ignored;
            Sweep();
        } else if (tag == kWakeTag) {
            // One read empties an eventfd's counter, however many wrote to it.
            uint64_t value;
            NonBlockingCall([&] { return read(fWake.get(), &value, sizeof value); });
            AdmitAccepted();
        } else {
            auto found = fConnections.find(tag);
            if (found == fConnections.end()) continue;  // dropped earlier in this round
            std::shared_ptr<Connection> connection = found->second;
            HandleClientEvent(connection, events[i].events);
        }
    }
    if (!fToDrop.empty() && fValid) Sweep();
}

namespace {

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
        while (port->valid() && !port->TakeStopRequest())
            ZelMessagePortDispatch(port->port(), 3600);
    }
    void Stop() override { fPort->Stop(); }
    LocalPort& local() { return *fPort; }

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

// Out of memory (or any other exception from below) registration fails as a system error.
__ZelMessagePort* GuardedCreateLocalPort(const __ZelAllocator* allocator, const __ZelString* name,
                                         int listener, ZelMessagePortCallBack callBack,
                                         ZelMessagePortWithdrawnCallBack withdrawn, void* info,
                                         int32_t* error) {
    int32_t ignored;
    if (!error) error = &ignored;
    __ZelMessagePort* port =
        ZelEntryBarrier("ZelMessagePortCreateLocal", static_cast<__ZelMessagePort*>(nullptr), [&] {
            return CreateLocalPort(allocator, name, listener, callBack, withdrawn, info, error);
        });
    if (!port && *error == kZelMessagePortRegisterOK) *error = kZelMessagePortRegisterSystemError;
    return port;
}

}  // namespace

__ZelMessagePort* ZelMessagePortCreateLocal(const __ZelAllocator* allocator,
                                            const __ZelString* name,
                                            ZelMessagePortCallBack callBack,
                                            ZelMessagePortWithdrawnCallBack withdrawn, void* info,
                                            int32_t* error) {
    return GuardedCreateLocalPort(allocator, name, -1, callBack, withdrawn, info, error);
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
    return GuardedCreateLocalPort(allocator, name, listener, callBack, withdrawn, info, error);
}

void ZelMessagePortGetDefaultLimits(ZelMessagePortLimits* limits) {
    if (limits) *limits = kDefaultLimits;
}

bool ZelMessagePortSetLimits(__ZelMessagePort* local, const ZelMessagePortLimits* limits) {
    auto* end = dynamic_cast<LocalEnd*>(GetPortEnd(local));
    if (!end || !limits || !end->local().valid()) return false;
    end->local().SetLimits(*limits);
    return true;
}
