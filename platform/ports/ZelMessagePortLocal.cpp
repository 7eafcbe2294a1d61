// The local end of a named port: registering the name, serving many clients from one epoll set,
// and the request objects through which the agent answers, at once or later.
//
// Threading: ZelMessagePortDispatch, ZelMessagePortRun, ZelMessagePortRequestReply and
// ZelMessagePortInvalidate of a local port run on one thread (callbacks come on that thread too);
// ZelMessagePortStop may be called from any thread or a signal handler.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zel/ZelData.h>
#include <zel/ZelLog.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>

#include "ZelMessagePortFraming.h"
#include "ZelMessagePortPath.h"
#include "ZelMessagePortPrivate.h"

namespace zel {

namespace {

constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kFirstConnectionTag = 2;
// Beyond this many clients new ones are turned away rather than running out of descriptors.
constexpr size_t kMaxConnections = 1024;
// Bytes read from one client per wake-up, so one busy client cannot starve the others.
constexpr size_t kReadBudget = 1024 * 1024;
// One read takes up to this much of what a client sent: a whole small frame, or several, at once.
// A body at least this long still to come is read straight into its own block.
constexpr size_t kReadChunkLength = 16 * 1024;

struct FreeDeleter {
    void operator()(uint8_t* p) const { free(p); }
};

}  // namespace

struct RequestState {
    std::weak_ptr<LocalPortState> port;
    uint64_t connectionID = 0;
    int32_t messageID = 0;
    uint32_t sequence = 0;
    bool wantsReply = false;
    std::atomic<bool> pending{false};
    Ref<__ZelData> data;
    Ref<__ZelString> replyMode;
    uid_t senderUID = 0;
    pid_t senderPID = 0;
};

struct Connection {
    uint64_t id = 0;
    Fd socket;
    uid_t uid = 0;
    pid_t pid = 0;
    bool closed = false;

    // The frame being read.
    uint8_t headerBytes[kZelFrameHeaderLength];
    size_t headerGot = 0;
    FrameHeader header;
    uint8_t mode[kZelFrameMaxReplyModeLength];
    size_t modeGot = 0;
    std::unique_ptr<uint8_t, FreeDeleter> body;
    size_t bodyGot = 0;

    // Replies not yet taken by the socket.
    std::deque<std::vector<uint8_t>> outgoing;
    size_t outgoingOffset = 0;
    bool writeArmed = false;

    // Requests that want a reply and have none yet; each holds a reference.
    std::vector<__ZelMessagePortRequest*> waiting;
};

struct LocalPortState {
    __ZelMessagePort* port = nullptr;  // the object that owns this state; not retained
    ZelMessagePortCallBack callBack = nullptr;
    ZelMessagePortWithdrawnCallBack withdrawn = nullptr;
    void* info = nullptr;

    Fd lock;  // flock()ed for the life of the port: the name is ours while it is held
    Fd listener;
    Fd epoll;
    Fd wake;
    std::string socketPath;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;

    std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;
    uint64_t nextConnectionTag = kFirstConnectionTag;
    std::atomic<bool> valid{true};
    std::atomic<bool> stopRequested{false};
    std::atomic<int> wakeFd{-1};
};

namespace {

RequestState* GetRequestState(const void* request);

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

RequestState* GetRequestState(const void* request) {
    if (!request || ZelGetTypeID(request) != RequestTypeID()) return nullptr;
    return *static_cast<RequestState* const*>(ZelRuntimeGetPayload(request));
}

void SetWriteInterest(LocalPortState& state, Connection& connection, bool armed) {
    if (connection.writeArmed == armed || !connection.socket) return;
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP | (armed ? EPOLLOUT : 0u);
    event.data.u64 = connection.id;
    epoll_ctl(state.epoll.get(), EPOLL_CTL_MOD, connection.socket.get(), &event);
    connection.writeArmed = armed;
}

// Sends what the socket takes now. False when the client is gone.
bool Flush(LocalPortState& state, Connection& connection) {
    while (!connection.outgoing.empty()) {
        const std::vector<uint8_t>& frame = connection.outgoing.front();
        ssize_t n = send(connection.socket.get(), frame.data() + connection.outgoingOffset,
                         frame.size() - connection.outgoingOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                SetWriteInterest(state, connection, true);
                return true;
            }
            return false;
        }
        connection.outgoingOffset += static_cast<size_t>(n);
        if (connection.outgoingOffset == frame.size()) {
            connection.outgoing.pop_front();
            connection.outgoingOffset = 0;
        }
    }
    SetWriteInterest(state, connection, false);
    return true;
}

// Sends one frame, header and body in one call when nothing waits before it; what the socket does
// not take now is copied and queued. False when the client is gone.
bool SendFrame(LocalPortState& state, Connection& connection, const uint8_t* header,
               const uint8_t* body, size_t bodyLength) {
    size_t sent = 0;
    size_t total = kZelFrameHeaderLength + bodyLength;
    bool tried = connection.outgoing.empty();
    bool gone = false;
    if (tried) {
        for (;;) {
            iovec iov[2];
            int count = 0;
            if (sent < kZelFrameHeaderLength) {
                iov[count++] = {const_cast<uint8_t*>(header) + sent, kZelFrameHeaderLength - sent};
                if (bodyLength) iov[count++] = {const_cast<uint8_t*>(body), bodyLength};
            } else {
                iov[count++] = {const_cast<uint8_t*>(body) + (sent - kZelFrameHeaderLength),
                                total - sent};
            }
            msghdr message = {};
            message.msg_iov = iov;
            message.msg_iovlen = static_cast<size_t>(count);
            ssize_t n = sendmsg(connection.socket.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                gone = errno != EAGAIN && errno != EWOULDBLOCK;
                break;
            }
            sent += static_cast<size_t>(n);
            if (sent == total) return true;
        }
    }
    // Queued behind earlier replies, or the rest of one the socket took only in part.
    std::vector<uint8_t> rest(total - sent);
    size_t offset = 0;
    if (sent < kZelFrameHeaderLength) {
        std::memcpy(rest.data(), header + sent, kZelFrameHeaderLength - sent);
        offset = kZelFrameHeaderLength - sent;
    }
    size_t bodyDone = sent > kZelFrameHeaderLength ? sent - kZelFrameHeaderLength : 0;
    if (bodyLength > bodyDone) std::memcpy(rest.data() + offset, body + bodyDone, bodyLength - bodyDone);
    connection.outgoing.push_back(std::move(rest));
    if (gone) return false;
    if (!tried) return Flush(state, connection);
    // The socket is full: the rest goes when it has room.
    SetWriteInterest(state, connection, true);
    return true;
}

// Drops a client. Its unanswered requests are withdrawn: the agent hears of each one unless the
// whole port is going away (then the agent knows already).
void CloseConnection(LocalPortState& state, const std::shared_ptr<Connection>& connection,
                     bool tellAgent) {
    if (connection->closed) return;
    connection->closed = true;
    connection->socket.Reset();  // also takes it out of the epoll set
    state.connections.erase(connection->id);
    std::vector<__ZelMessagePortRequest*> waiting;
    waiting.swap(connection->waiting);
    for (__ZelMessagePortRequest* request : waiting) {
        GetRequestState(request)->pending = false;
        if (tellAgent && state.withdrawn && state.valid) state.withdrawn(state.port, request, state.info);
        ZelRelease(request);
    }
}

__ZelMessagePortRequest* CreateRequest(const std::shared_ptr<LocalPortState>& state,
                                       Connection& connection, const __ZelData* body,
                                       const __ZelString* mode) {
    const void* instance =
        ZelRuntimeCreateInstance(kZelAllocatorDefault, RequestTypeID(), sizeof(RequestState*));
    if (!instance) return nullptr;
    auto* request = new RequestState;
    request->port = state;
    request->connectionID = connection.id;
    request->messageID = connection.header.messageID;
    request->sequence = connection.header.sequence;
    request->wantsReply = connection.header.kind == FrameKind::RequestWantingReply;
    request->pending = request->wantsReply;
    request->data = Ref<__ZelData>::Retain(body);
    request->replyMode = Ref<__ZelString>::Retain(mode);
    request->senderUID = connection.uid;
    request->senderPID = connection.pid;
    *static_cast<RequestState**>(ZelRuntimeGetPayload(instance)) = request;
    return static_cast<__ZelMessagePortRequest*>(const_cast<void*>(instance));
}

// Hands a complete frame to the agent. False when the frame is bad (the caller drops the client).
bool Deliver(const std::shared_ptr<LocalPortState>& state, Connection& connection) {
    if (connection.header.kind == FrameKind::Reply) return false;  // clients send requests only
    Ref<__ZelString> mode;
    if (connection.header.replyModeLength) {
        mode = Ref<__ZelString>::Adopt(ZelStringCreateWithBytes(
            kZelAllocatorDefault, connection.mode,
            static_cast<ZelIndex>(connection.header.replyModeLength), kZelStringEncodingUTF8, false));
        if (!mode) return false;
    }
    size_t length = connection.header.bodyLength;
    Ref<__ZelData> body;
    if (length) {
        body = Ref<__ZelData>::Adopt(ZelDataCreateWithBytesNoCopy(
            kZelAllocatorDefault, connection.body.get(), static_cast<ZelIndex>(length),
            kZelAllocatorDefault));
        if (!body) return false;
        connection.body.release();
    } else {
        body = Ref<__ZelData>::Adopt(ZelDataCreate(kZelAllocatorDefault, nullptr, 0));
    }
    __ZelMessagePortRequest* request = CreateRequest(state, connection, body.get(), mode.get());
    if (!request) return false;
    if (GetRequestState(request)->wantsReply) {
        ZelRetain(request);
        connection.waiting.push_back(request);
    }
    if (state->callBack) state->callBack(state->port, request, state->info);
    ZelRelease(request);
    return true;
}

enum class ReadOutcome { Again, Closed, Bad };

// What taking bytes into the frame under construction came to.
enum class TakeOutcome { More, Stop, Bad };

// Delivers the frame under construction when it is complete.
TakeOutcome FinishFrameIfComplete(const std::shared_ptr<LocalPortState>& state, Connection& c) {
    if (c.headerGot < kZelFrameHeaderLength || c.modeGot < c.header.replyModeLength ||
        c.bodyGot < c.header.bodyLength)
        return TakeOutcome::More;
    bool good = Deliver(state, c);
    c.headerGot = 0;
    c.body.reset();
    if (!good) return TakeOutcome::Bad;
    // The callback may have invalidated the port or dropped this client.
    if (!state->valid || c.closed) return TakeOutcome::Stop;
    return TakeOutcome::More;
}

// Takes bytes of the client's stream into the frame under construction, delivering each frame as
// it completes. Bytes left when the agent stops listening to this client are dropped with it.
TakeOutcome TakeBytes(const std::shared_ptr<LocalPortState>& state, Connection& c,
                      const uint8_t* bytes, size_t length) {
    while (length > 0) {
        size_t take;
        if (c.headerGot < kZelFrameHeaderLength) {
            take = kZelFrameHeaderLength - c.headerGot;
            if (take > length) take = length;
            std::memcpy(c.headerBytes + c.headerGot, bytes, take);
            c.headerGot += take;
            if (c.headerGot == kZelFrameHeaderLength) {
                if (!DecodeFrameHeader(c.headerBytes, &c.header)) return TakeOutcome::Bad;
                c.modeGot = 0;
                // Within the frame limit, so a client can make us hold at most that much.
                c.body.reset(static_cast<uint8_t*>(
                    malloc(c.header.bodyLength ? c.header.bodyLength : 1)));
                if (!c.body) return TakeOutcome::Bad;
                c.bodyGot = 0;
            }
        } else if (c.modeGot < c.header.replyModeLength) {
            take = c.header.replyModeLength - c.modeGot;
            if (take > length) take = length;
            std::memcpy(c.mode + c.modeGot, bytes, take);
            c.modeGot += take;
        } else {
            take = c.header.bodyLength - c.bodyGot;
            if (take > length) take = length;
            std::memcpy(c.body.get() + c.bodyGot, bytes, take);
            c.bodyGot += take;
        }
        bytes += take;
        length -= take;
        TakeOutcome outcome = FinishFrameIfComplete(state, c);
        if (outcome != TakeOutcome::More) return outcome;
    }
    return TakeOutcome::More;
}

// Reads what the client sent, delivering each frame as it completes.
ReadOutcome ReadFrames(const std::shared_ptr<LocalPortState>& state,
                       const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    uint8_t chunk[kReadChunkLength];
    size_t budget = kReadBudget;
    while (budget > 0) {
        bool inBody = c.headerGot == kZelFrameHeaderLength &&
                      c.modeGot == c.header.replyModeLength;
        size_t bodyLeft = inBody ? c.header.bodyLength - c.bodyGot : 0;
        bool direct = bodyLeft >= kReadChunkLength;
        uint8_t* target = direct ? c.body.get() + c.bodyGot : chunk;
        size_t want = direct ? bodyLeft : kReadChunkLength;
        if (want > budget) want = budget;
        ssize_t n = recv(c.socket.get(), target, want, MSG_DONTWAIT);
        if (n == 0) return ReadOutcome::Closed;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::Again;
            return ReadOutcome::Closed;
        }
        size_t got = static_cast<size_t>(n);
        budget -= got;
        TakeOutcome outcome;
        if (direct) {
            c.bodyGot += got;
            outcome = FinishFrameIfComplete(state, c);
        } else {
            outcome = TakeBytes(state, c, chunk, got);
        }
        if (outcome == TakeOutcome::Bad) return ReadOutcome::Bad;
        if (outcome == TakeOutcome::Stop) return ReadOutcome::Again;
        // A short read emptied the socket. The epoll set is level-triggered, so bytes that arrive
        // later wake the next round; a read now would only fail with EAGAIN.
        if (got < want) return ReadOutcome::Again;
    }
    return ReadOutcome::Again;
}

void AcceptClients(LocalPortState& state) {
    for (;;) {
        int fd = accept4(state.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN, or out of descriptors: the rest wait in the queue
        }
        Fd socket(fd);
        pid_t pid = -1;
        if (!PeerIsSameUser(fd, &pid)) continue;  // another user's process: dropped unheard
        if (state.connections.size() >= kMaxConnections) continue;
        auto connection = std::make_shared<Connection>();
        connection->id = state.nextConnectionTag++;
        connection->uid = geteuid();  // what PeerIsSameUser found the peer's uid to be
        connection->pid = pid;
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = connection->id;
        if (epoll_ctl(state.epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;
        connection->socket = std::move(socket);
        state.connections.emplace(connection->id, std::move(connection));
    }
}

void HandleClientEvent(const std::shared_ptr<LocalPortState>& state,
                       const std::shared_ptr<Connection>& connection, uint32_t events) {
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        ReadOutcome outcome = ReadFrames(state, connection);
        if (connection->closed || !state->valid) return;
        if (outcome == ReadOutcome::Bad) {
            ZelLog(kZelLogLevelWarning, "message port: dropped client %d after a bad frame",
                   static_cast<int>(connection->pid));
        }
        if (outcome != ReadOutcome::Again) {
            CloseConnection(*state, connection, true);
            return;
        }
    }
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
        if (!Flush(*state, *connection)) CloseConnection(*state, connection, true);
    }
}

int TimeoutMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::shared_ptr<LocalPortState> GetLocalState(const void* port) {
    PortObject* object = GetPortObject(port);
    return object ? object->local : nullptr;
}

// True when a process answers on `path`: a port held by an agent that does not take the lock
// (one not built on libzel) must not be taken over either.
bool SomeoneListens(const std::string& path) {
    Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return false;
    sockaddr_un address = SocketAddressForPath(path);
    if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    return errno == EAGAIN;  // a full listen queue: very much alive
}

int32_t Register(LocalPortState& state, const std::string& name) {
    std::string directory, lockPath;
    if (ResolvePortDirectory(true, &directory) != PortDirectoryStatus::Ready)
        return kZelMessagePortRegisterBadDirectory;
    if (!PortPathsForName(directory, name, &state.socketPath, &lockPath))
        return kZelMessagePortRegisterBadDirectory;

    state.lock.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!state.lock) return kZelMessagePortRegisterSystemError;
    struct stat st;
    if (fstat(state.lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return kZelMessagePortRegisterBadDirectory;
    if (flock(state.lock.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? kZelMessagePortRegisterNameInUse
                                    : kZelMessagePortRegisterSystemError;

    // Holding the lock, whatever socket is left at the path belongs to a process that died.
    if (lstat(state.socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return kZelMessagePortRegisterSystemError;
        if (SomeoneListens(state.socketPath)) return kZelMessagePortRegisterNameInUse;
        if (unlink(state.socketPath.c_str()) != 0 && errno != ENOENT)
            return kZelMessagePortRegisterSystemError;
    }

    state.listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state.listener) return kZelMessagePortRegisterSystemError;
    sockaddr_un address = SocketAddressForPath(state.socketPath);
    if (bind(state.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == EADDRINUSE ? kZelMessagePortRegisterNameInUse
                                   : kZelMessagePortRegisterSystemError;
    if (lstat(state.socketPath.c_str(), &st) == 0) {
        state.socketDevice = st.st_dev;
        state.socketInode = st.st_ino;
    }
    if (listen(state.listener.get(), SOMAXCONN) != 0) return kZelMessagePortRegisterSystemError;

    state.epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
    state.wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state.epoll || !state.wake) return kZelMessagePortRegisterSystemError;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kListenerTag;
    if (epoll_ctl(state.epoll.get(), EPOLL_CTL_ADD, state.listener.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    event.data.u64 = kWakeTag;
    if (epoll_ctl(state.epoll.get(), EPOLL_CTL_ADD, state.wake.get(), &event) != 0)
        return kZelMessagePortRegisterSystemError;
    state.wakeFd = state.wake.get();
    return kZelMessagePortRegisterOK;
}

void RemoveOwnSocket(LocalPortState& state) {
    if (state.socketPath.empty() || !state.socketInode) return;
    // Only the socket we bound: a later agent may already have replaced it.
    struct stat st;
    if (lstat(state.socketPath.c_str(), &st) == 0 && st.st_dev == state.socketDevice &&
        st.st_ino == state.socketInode)
        unlink(state.socketPath.c_str());
    state.socketInode = 0;
}

}  // namespace

void InvalidateLocalPort(LocalPortState& state) {
    if (!state.valid.exchange(false)) return;
    std::vector<std::shared_ptr<Connection>> connections;
    for (auto& entry : state.connections) connections.push_back(entry.second);
    for (auto& connection : connections) CloseConnection(state, connection, false);
    RemoveOwnSocket(state);
    state.listener.Reset();
    state.wakeFd = -1;
    state.wake.Reset();
    state.epoll.Reset();
    state.lock.Reset();  // last: the name is free only once the socket is gone
}

bool IsLocalPortValid(const LocalPortState& state) { return state.valid; }

int LocalPortFileDescriptor(const LocalPortState& state) {
    return state.valid ? state.epoll.get() : -1;
}

}  // namespace zel

using namespace zel;

__ZelMessagePort* ZelMessagePortCreateLocal(const __ZelAllocator* allocator,
                                            const __ZelString* name,
                                            ZelMessagePortCallBack callBack,
                                            ZelMessagePortWithdrawnCallBack withdrawn, void* info,
                                            int32_t* error) {
    int32_t ignored;
    if (!error) error = &ignored;
    std::string portName;
    if (!PortNameFromString(name, &portName)) {
        *error = kZelMessagePortRegisterBadName;
        return nullptr;
    }
    auto state = std::make_shared<LocalPortState>();
    state->callBack = callBack;
    state->withdrawn = withdrawn;
    state->info = info;
    int32_t status = Register(*state, portName);
    if (status != kZelMessagePortRegisterOK) {
        // Only a socket we bound is removed; a failed registration leaves the path as it was.
        RemoveOwnSocket(*state);
        *error = status;
        return nullptr;
    }
    auto object = std::make_unique<PortObject>();
    object->local = state;
    __ZelMessagePort* port = CreatePortObject(allocator, std::move(object));
    if (!port) {
        InvalidateLocalPort(*state);
        *error = kZelMessagePortRegisterSystemError;
        return nullptr;
    }
    state->port = port;
    *error = kZelMessagePortRegisterOK;
    return port;
}

int ZelMessagePortGetFileDescriptor(const __ZelMessagePort* local) {
    auto state = GetLocalState(local);
    return state ? LocalPortFileDescriptor(*state) : -1;
}

void ZelMessagePortDispatch(__ZelMessagePort* local, double timeout) {
    auto state = GetLocalState(local);
    if (!state || !state->valid) return;
    // Callbacks may drop the agent's last reference to the port; it must outlive this call.
    ZelRetain(local);
    epoll_event events[64];
    int count = epoll_wait(state->epoll.get(), events, 64, TimeoutMilliseconds(timeout));
    for (int i = 0; i < count && state->valid; ++i) {
        uint64_t tag = events[i].data.u64;
        if (tag == kListenerTag) {
            AcceptClients(*state);
        } else if (tag == kWakeTag) {
            uint64_t value;
            while (read(state->wake.get(), &value, sizeof value) > 0) {
            }
        } else {
            auto found = state->connections.find(tag);
            if (found == state->connections.end()) continue;  // dropped earlier in this round
            std::shared_ptr<Connection> connection = found->second;
            HandleClientEvent(state, connection, events[i].events);
        }
    }
    ZelRelease(local);
}

void ZelMessagePortRun(__ZelMessagePort* local) {
    auto state = GetLocalState(local);
    if (!state) return;
    while (state->valid && !state->stopRequested.exchange(false)) ZelMessagePortDispatch(local, 3600);
}

void ZelMessagePortStop(__ZelMessagePort* local) {
    PortObject* object = GetPortObject(local);
    if (!object || !object->local) return;
    // Only an atomic store and write(): safe in a signal handler.
    object->local->stopRequested = true;
    int fd = object->local->wakeFd;
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(fd, &one, sizeof one);
        (void)ignored;
    }
}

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
    RequestState* request_state = GetRequestState(request);
    if (!request_state || !request_state->wantsReply || !request_state->pending)
        return kZelMessagePortIsInvalid;
    auto state = request_state->port.lock();
    if (!state || !state->valid) return kZelMessagePortIsInvalid;
    auto found = state->connections.find(request_state->connectionID);
    if (found == state->connections.end()) return kZelMessagePortIsInvalid;
    Connection& connection = *found->second;
    size_t length = data ? static_cast<size_t>(ZelDataGetLength(data)) : 0;
    if (length > kZelFrameMaxBodyLength) return kZelMessagePortTransportError;

    FrameHeader header;
    header.kind = FrameKind::Reply;
    header.messageID = request_state->messageID;
    header.sequence = request_state->sequence;
    header.bodyLength = static_cast<uint32_t>(length);
    uint8_t headerBytes[kZelFrameHeaderLength];
    EncodeFrameHeader(header, headerBytes);

    request_state->pending = false;
    for (auto it = connection.waiting.begin(); it != connection.waiting.end(); ++it) {
        if (*it == request) {
            connection.waiting.erase(it);
            ZelRelease(request);  // the caller still holds its own reference
            break;
        }
    }
    // A client that is gone is dropped by the next dispatch round, which sees the hang-up; doing
    // it here would run the withdrawn callback inside the agent's own call.
    if (!SendFrame(*state, connection, headerBytes, length ? ZelDataGetBytePtr(data) : nullptr,
                   length)) {
        SetWriteInterest(*state, connection, true);
        return kZelMessagePortIsInvalid;
    }
    return kZelMessagePortSuccess;
}
