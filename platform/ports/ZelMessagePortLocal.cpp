// The local end of a named port: serving many clients from one epoll set, handing their requests
// to the agent and sending its answers back, at once or later.
//
// Threading: Dispatch, Run, the request calls and Invalidate of a local port run on one thread
// (callbacks come on that thread too); Stop may be called from any thread or a signal handler.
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
constexpr uint64_t kSweepTag = 2;
constexpr uint64_t kFirstConnectionTag = 3;
// How often the deadlines are looked at while one is running, and how soon accepting is tried
// again after the process ran out of descriptors.
constexpr long kSweepIntervalNanoseconds = 250'000'000;
// A client that held this much (queued replies, a frame) gives the memory back to the system
// when it goes.
constexpr size_t kTrimAfterLength = size_t{1024} * 1024;

constexpr ZelMessagePortLimits kDefaultLimits = {
    1024,               // maxConnections
    16u * 1024 * 1024,  // maxBodyLength: a question with 100,000 fonts is about 8 MiB
    uint64_t{64} * 1024 * 1024,  // unfinishedFrameBudget
    5.0,                // frameDeadline
    30.0,               // silentDeadline
    uint64_t{1024} * 1024,       // outputPauseLength
    uint64_t{32} * 1024 * 1024,  // outputDropLength
};

double SecondsBetween(Connection::Clock::time_point from, Connection::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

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
    void SetLimits(const ZelMessagePortLimits& limits);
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
    // At the connection limit: closes the longest-connected client with no request waiting.
    bool EvictOneIdle();
    // Stops and starts watching the listener (while the process is out of descriptors).
    void WatchListener(bool watch);
    // Closes the clients past a deadline and those marked for dropping; keeps the sweep timer
    // running while a deadline is pending.
    void Sweep();
    void ArmSweep(bool armed);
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
    Fd fSweepTimer;
    bool fSweepArmed = false;
    bool fListenerWatched = true;
    bool fWarnedDescriptors = false;
    Connection::Clock::time_point fLastDescriptorWarning;
    ZelMessagePortLimits fLimits = kDefaultLimits;
    std::shared_ptr<UnfinishedFrameBudget> fBudget =
        std::make_shared<UnfinishedFrameBudget>(kDefaultLimits.unfinishedFrameBudget);
    std::vector<uint64_t> fToDrop;  // clients over their output limit, closed after the round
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
    fSweepTimer.Reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!fEpoll || !fWake || !fSweepTimer) return kZelMessagePortRegisterSystemError;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kListenerTag;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fRegistration.listener.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    event.data.u64 = kWakeTag;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fWake.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    event.data.u64 = kSweepTag;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, fSweepTimer.get(), &event) != 0)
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
    fSweepTimer.Reset();
    fEpoll.Reset();
}

void LocalPort::SetLimits(const ZelMessagePortLimits& limits) {
    auto pick = [](auto value, auto fallback) { return value > 0 ? value : fallback; };
    fLimits.maxConnections = pick(limits.maxConnections, kDefaultLimits.maxConnections);
    fLimits.maxBodyLength = std::min(pick(limits.maxBodyLength, kDefaultLimits.maxBodyLength),
                                     kZelFrameMaxBodyLength);
    fLimits.unfinishedFrameBudget =
        pick(limits.unfinishedFrameBudget, kDefaultLimits.unfinishedFrameBudget);
    fLimits.frameDeadline = pick(limits.frameDeadline, kDefaultLimits.frameDeadline);
    fLimits.silentDeadline = pick(limits.silentDeadline, kDefaultLimits.silentDeadline);
    fLimits.outputPauseLength = pick(limits.outputPauseLength, kDefaultLimits.outputPauseLength);
    fLimits.outputDropLength = pick(limits.outputDropLength, kDefaultLimits.outputDropLength);
    fBudget->SetLimit(fLimits.unfinishedFrameBudget);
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
    fConnections.erase(connection->id());
    // A descriptor is free again: accept the clients that wait in the queue.
    if (!fListenerWatched && fValid) WatchListener(true);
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

void LocalPort::WatchListener(bool watch) {
    if (fListenerWatched == watch) return;
    epoll_event event = {};
    event.events = watch ? EPOLLIN : 0u;
    event.data.u64 = kListenerTag;
    epoll_ctl(fEpoll.get(), EPOLL_CTL_MOD, fRegistration.listener.get(), &event);
    fListenerWatched = watch;
    if (!watch) ArmSweep(true);  // tried again at the next sweep, should no client go
}

bool LocalPort::EvictOneIdle() {
    std::shared_ptr<Connection> oldest;
    for (auto& [id, connection] : fConnections)
        if (!connection->HasWaiting() && (!oldest || id < oldest->id())) oldest = connection;
    if (!oldest) return false;
    CloseConnection(oldest, true);
    return true;
}

void LocalPort::AcceptClients() {
    for (;;) {
        IoResult accepted = AcceptOne(fRegistration.listener.get());
        if (accepted.status == IoStatus::Failed && (errno == EMFILE || errno == ENFILE)) {
            // Out of descriptors, a client that waits for nothing makes room, as at the limit.
            if (EvictOneIdle()) continue;
            // Else the listener stays readable while the client waits in the queue: watching it
            // now would only spin. It is watched again when a descriptor is freed, or tried
            // again at the next sweep.
            auto now = Connection::Clock::now();
            if (SecondsBetween(fLastDescriptorWarning, now) > 10 || !fWarnedDescriptors) {
                ZelLog(kZelLogLevelWarning,
                       "message port: out of file descriptors with %zu clients, all waiting for "
                       "an answer; new clients wait",
                       fConnections.size());
                fLastDescriptorWarning = now;
                fWarnedDescriptors = true;
            }
            WatchListener(false);
            return;
        }
        if (accepted.status != IoStatus::Done) return;  // nothing waits
        Fd socket(static_cast<int>(accepted.count));
        auto identity = std::make_shared<PeerIdentity>();
        // Another user's process is dropped unheard.
        if (!ReadPeerIdentity(socket.get(), identity.get()) || identity->uid != geteuid())
            continue;
        // At the limit a newcomer takes the place of a client that waits for nothing; when every
        // client waits for an answer, the newcomer is turned away.
        if (fConnections.size() >= fLimits.maxConnections && !EvictOneIdle()) continue;
        uint64_t id = fNextConnectionTag++;
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = id;
        if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) continue;
        auto connection = std::make_shared<Connection>(id, std::move(socket), fEpoll.get(),
                                                       std::move(identity));
        FrameLimits frames;
        frames.maxBodyLength = fLimits.maxBodyLength;
        frames.budget = fBudget;
        OutputLimits output;
        output.pauseLength = fLimits.outputPauseLength;
        output.dropLength = fLimits.outputDropLength;
        connection->SetLimits(std::move(frames), output);
        fConnections.emplace(id, std::move(connection));
        ArmSweep(true);  // the silent deadline runs
    }
}

void LocalPort::ArmSweep(bool armed) {
    if (fSweepArmed == armed || !fSweepTimer) return;
    itimerspec spec = {};
    if (armed) spec.it_value.tv_nsec = spec.it_interval.tv_nsec = kSweepIntervalNanoseconds;
    timerfd_settime(fSweepTimer.get(), 0, &spec, nullptr);
    fSweepArmed = armed;
}

void LocalPort::Sweep() {
    auto now = Connection::Clock::now();
    std::vector<std::shared_ptr<Connection>> late;
    bool pending = false;
    for (auto& [id, connection] : fConnections) {
        std::optional<Connection::Clock::time_point> started = connection->frameStartedAt();
        if (started) {
            if (SecondsBetween(*started, now) > fLimits.frameDeadline) late.push_back(connection);
            else pending = true;
        } else if (!connection->HasSentAnything()) {
            if (SecondsBetween(connection->acceptedAt(), now) > fLimits.silentDeadline)
                late.push_back(connection);
            else pending = true;
        }
    }
    if (!late.empty())
        ZelLog(kZelLogLevelWarning, "message port: closed %zu clients past a deadline", late.size());
    size_t unread = 0;
    for (uint64_t id : fToDrop) {
        auto found = fConnections.find(id);
        if (found == fConnections.end()) continue;
        late.push_back(found->second);
        ++unread;
    }
    fToDrop.clear();
    if (unread)
        ZelLog(kZelLogLevelWarning,
               "message port: dropped %zu clients that did not read their replies", unread);
    for (auto& connection : late) CloseConnection(connection, true);
    if (!fListenerWatched) {
        WatchListener(true);  // try again; AcceptClients stops it once more if still out
        pending = true;
    }
    ArmSweep(pending);
}
void LocalPort::HandleClientEvent(const std::shared_ptr<Connection>& connection,
                                  uint32_t events) {
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // While its reading is paused, a hang-up is the only news: the client is done.
        if (connection->ReadingPaused() && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
            CloseConnection(connection, true);
            return;
        }
        bool wasStarted = connection->frameStartedAt().has_value();
        Connection::ReadOutcome outcome = connection->ReadFrames(*this);
        if (connection->closed() || !fValid) return;
        if (outcome == Connection::ReadOutcome::Bad) {
            ZelLog(kZelLogLevelWarning, "message port: dropped client %d after a bad frame",
                   static_cast<int>(connection->pid()));
        } else if (outcome == Connection::ReadOutcome::OverBudget) {
            ZelLog(kZelLogLevelWarning,
                   "message port: dropped client %d: unfinished frames hold %zu bytes already",
                   static_cast<int>(connection->pid()), fBudget->used());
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
        if (tag == kListenerTag) {
            AcceptClients();
        } else if (tag == kSweepTag) {
            uint64_t expirations;
            ssize_t ignored = read(fSweepTimer.get(), &expirations, sizeof expirations);
            (void)ignored;
            Sweep();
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
    if (!fToDrop.empty() && fValid) Sweep();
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
    __ZelMessagePort* port = ZelEntryBarrier("ZelMessagePortCreateLocal", static_cast<__ZelMessagePort*>(nullptr), [&] {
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
