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

// Runs one named Unix-domain socket for an agent: Register claims the name, ZelMessagePortDispatch
// turns epoll events into accepted clients and complete frames, and Deliver hands a frame to the
// callback as a counted request. These steps share LocalPortState, which owns the connections; a
// request refers to it weakly and to its client by number, so it can outlive both. A reply is
// queued on the connection and sent at once or in later rounds. Closing a client or invalidating
// the port withdraws its waiting requests. Epoll events carry a tag: 0 is the listener, 1 the
// wake-up descriptor, higher values are connection ids.
constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kFirstConnectionTag = 2;
// Beyond this many clients new ones are turned away rather than running out of descriptors.
constexpr size_t kMaxConnections = 1024;
// Bytes read from one client per wake-up, so one busy client cannot starve the others.
constexpr size_t kReadBudget = 1024 * 1024;

// The body buffer comes from malloc, so it has to go back through free, not delete.
struct FreeDeleter {
    void operator()(uint8_t* p) const { free(p); }
};

}  // namespace

struct RequestState {
    // Weak, because the port state owns connections whose waiting lists own requests: a strong
    // pointer here would close a cycle. It also lets the agent keep a request after the port is
    // gone.
    std::weak_ptr<LocalPortState> port;
    // An id rather than a pointer: once the client is dropped the lookup finds nothing, and ids
    // are not handed out again.
    uint64_t connectionID = 0;
    int32_t messageID = 0;
    uint32_t sequence = 0;
    bool wantsReply = false;
    // True from creation until the request is answered, its client is dropped or the port is
    // invalidated; stays false for a one-way request.
    std::atomic<bool> pending{false};
    Ref<__ZelData> data;
    Ref<__ZelString> replyMode;
    uid_t senderUID = 0;
    pid_t senderPID = 0;
};

// One accepted client, with a partly read frame and partly sent replies kept between dispatch
// rounds. The Got counters say how far each section of the current frame has come; mode and body
// are sized once the header is decoded.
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
    std::vector<uint8_t> mode;
    size_t modeGot = 0;
    std::unique_ptr<uint8_t, FreeDeleter> body;
    size_t bodyGot = 0;

    // Replies not yet taken by the socket.
    std::deque<std::vector<uint8_t>> outgoing;
    // Bytes of the front frame already sent. It belongs to that frame alone and returns to 0 when
    // the frame is popped.
    size_t outgoingOffset = 0;
    bool writeArmed = false;

    // Requests that want a reply and have none yet; each holds a reference.
    std::vector<__ZelMessagePortRequest*> waiting;
};

struct LocalPortState {
    // Retaining the port here would form a cycle, since the port object holds this state. Set only
    // after the object has been made, and needed before the first callback.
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
    // 0 means that no bound socket has been recorded, and RemoveOwnSocket then leaves the path
    // alone.
    ino_t socketInode = 0;

    std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;
    uint64_t nextConnectionTag = kFirstConnectionTag;
    std::atomic<bool> valid{true};
    std::atomic<bool> stopRequested{false};
    // Copy of the wake descriptor's number for ZelMessagePortStop, which may run on another thread
    // or in a signal handler; -1 while there is nothing to wake.
    std::atomic<int> wakeFd{-1};
};

namespace {

RequestState* GetRequestState(const void* request);

// The object's payload is a single pointer to a heap RequestState, so the state has to be deleted
// here; that also drops its references to the data and the reply mode.
void FinalizeRequest(void* object) {
    auto** slot = static_cast<RequestState**>(ZelRuntimeGetPayload(object));
    delete *slot;
    *slot = nullptr;
}

// The class is registered on first use, once, by the initialisation of the local static. The class
// record is static too, so the pointer given to the runtime stays valid.
ZelTypeID RequestTypeID() {
    static const ZelTypeID typeID = [] {
        static const ZelRuntimeClass runtimeClass = {"ZelMessagePortRequest", FinalizeRequest,
                                                     nullptr, nullptr, nullptr};
        return ZelRuntimeRegisterClass(&runtimeClass);
    }();
    return typeID;
}

// The type check comes before the payload is touched: another kind of object has a different
// payload, and reading it as a RequestState pointer would be undefined.
RequestState* GetRequestState(const void* request) {
    if (!request || ZelGetTypeID(request) != RequestTypeID()) return nullptr;
    return *static_cast<RequestState* const*>(ZelRuntimeGetPayload(request));
}

// EPOLL_CTL_MOD replaces the whole registration, so the read events and the id must be given again
// along with EPOLLOUT. The early return saves a system call when nothing changes and skips a
// closed socket.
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
        // A send may take part of a frame. If 60 of 100 bytes go out, the offset becomes 60 and
        // the next send starts there with 40 left; at 100 the frame is popped.
        connection.outgoingOffset += static_cast<size_t>(n);
        if (connection.outgoingOffset == frame.size()) {
            connection.outgoing.pop_front();
            connection.outgoingOffset = 0;
        }
    }
    // With the queue empty EPOLLOUT must go: the set is level-triggered, and a writable socket
    // would end every wait at once.
    SetWriteInterest(state, connection, false);
    return true;
}

// Drops a client. Its unanswered requests are withdrawn: the agent hears of each one unless the
// whole port is going away (then the agent knows already).
void CloseConnection(LocalPortState& state, const std::shared_ptr<Connection>& connection,
                     bool tellAgent) {
    // Set before any callback runs, so that a nested close of the same client returns here. The
    // caller must pass its own shared_ptr, not the one inside the map, because the erase below
    // destroys that one.
    if (connection->closed) return;
    connection->closed = true;
    connection->socket.Reset();  // also takes it out of the epoll set
    state.connections.erase(connection->id);
    std::vector<__ZelMessagePortRequest*> waiting;
    // The list is moved to a local so that a callback that reaches this connection cannot change
    // the vector being walked.
    waiting.swap(connection->waiting);
    for (__ZelMessagePortRequest* request : waiting) {
        // Cleared before the agent is told, so an answer attempted from inside the withdrawn
        // callback is refused. The port's validity is tested again for each request, since the
        // previous callback may have invalidated it.
        GetRequestState(request)->pending = false;
        if (tellAgent && state.withdrawn && state.valid) state.withdrawn(state.port, request, state.info);
        ZelRelease(request);
    }
}

// Returns the object with one reference, which Deliver releases. Body and mode are retained by the
// state, so the caller keeps its own references to them; `mode` may be null when the frame names
// none.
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
    // The string is made only when the frame carries a mode; if the bytes do not yield one, the
    // frame counts as bad.
    if (connection.header.replyModeLength) {
        mode = Ref<__ZelString>::Adopt(ZelStringCreateWithBytes(
            kZelAllocatorDefault, connection.mode.data(),
            static_cast<ZelIndex>(connection.mode.size()), kZelStringEncodingUTF8, false));
        if (!mode) return false;
    }
    size_t length = connection.header.bodyLength;
    Ref<__ZelData> body;
    if (length) {
        // The received buffer is handed over without a copy. The connection gives up ownership
        // only once the data object exists; on failure it still owns the buffer, and ReadFrames
        // frees it.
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
    // The waiting list takes its own reference before the callback, because the agent may answer
    // inside it and the reply path looks the request up there. A one-way request gets no such
    // reference and ends with the release below unless the agent retained it.
    if (GetRequestState(request)->wantsReply) {
        ZelRetain(request);
        connection.waiting.push_back(request);
    }
    if (state->callBack) state->callBack(state->port, request, state->info);
    ZelRelease(request);
    return true;
}

enum class ReadOutcome { Again, Closed, Bad };

// Reads what the client sent into the frame under construction, delivering each frame as it
// completes.
ReadOutcome ReadFrames(const std::shared_ptr<LocalPortState>& state,
                       const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    size_t budget = kReadBudget;
    while (budget > 0) {
        uint8_t* target;
        size_t want;
        if (c.headerGot < kZelFrameHeaderLength) {
            target = c.headerBytes + c.headerGot;
            want = kZelFrameHeaderLength - c.headerGot;
        } else if (c.modeGot < c.header.replyModeLength) {
            target = c.mode.data() + c.modeGot;
            want = c.header.replyModeLength - c.modeGot;
        } else {
            target = c.body.get() + c.bodyGot;
            want = c.header.bodyLength - c.bodyGot;
        }
        // Clamping to the budget bounds one call at 1 MiB. A client with 3 MiB queued therefore
        // needs at least three rounds; epoll is level-triggered and reports the remainder again.
        if (want > budget) want = budget;
        ssize_t n = want ? recv(c.socket.get(), target, want, MSG_DONTWAIT) : 0;
        // A zero result for a non-zero request is end of stream, even in mid-frame. A client that
        // shuts down its sending side counts as gone and cannot wait for replies.
        if (want && n == 0) return ReadOutcome::Closed;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::Again;
            return ReadOutcome::Closed;
        }
        budget -= static_cast<size_t>(n);
        // The same tests as above, made before any counter moves, so the bytes are credited to the
        // section they were read into.
        if (c.headerGot < kZelFrameHeaderLength) {
            c.headerGot += static_cast<size_t>(n);
            if (c.headerGot < kZelFrameHeaderLength) continue;
            if (!DecodeFrameHeader(c.headerBytes, &c.header)) return ReadOutcome::Bad;
            // Sized here, before the next turn takes a pointer into it. The counters are reset
            // along with it, since they still hold the values of the previous frame.
            c.mode.assign(c.header.replyModeLength, 0);
            c.modeGot = 0;
            // Within the frame limit, so a client can make us hold at most that much.
            c.body.reset(static_cast<uint8_t*>(malloc(c.header.bodyLength ? c.header.bodyLength : 1)));
            if (!c.body) return ReadOutcome::Bad;
            c.bodyGot = 0;
        } else if (c.modeGot < c.header.replyModeLength) {
            c.modeGot += static_cast<size_t>(n);
        } else {
            c.bodyGot += static_cast<size_t>(n);
        }
        // Reached only with a complete header. A frame with neither mode nor body passes this test
        // straight after its header and is delivered without another read.
        if (c.modeGot == c.header.replyModeLength && c.bodyGot == c.header.bodyLength) {
            bool good = Deliver(state, c);
            // Starts the next frame whether or not this one was good. The reset frees a body that
            // Deliver did not hand over, including the one-byte buffer of an empty body.
            c.headerGot = 0;
            c.body.reset();
            if (!good) return ReadOutcome::Bad;
            // The callback may have invalidated the port or dropped this client.
            if (!state->valid || c.closed) return ReadOutcome::Again;
        }
    }
    return ReadOutcome::Again;
}

void AcceptClients(LocalPortState& state) {
    // Accepts until the queue is empty. The Fd owns each new descriptor at once, so every
    // `continue` below closes the connection.
    for (;;) {
        int fd = accept4(state.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN, or out of descriptors: the rest wait in the queue
        }
        Fd socket(fd);
        ucred credentials = {};
        socklen_t length = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != geteuid()) {
            continue;  // another user's process: dropped unheard
        }
        if (state.connections.size() >= kMaxConnections) continue;
        auto connection = std::make_shared<Connection>();
        connection->id = state.nextConnectionTag++;
        connection->uid = credentials.uid;
        connection->pid = credentials.pid;
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = connection->id;
        // Registered before the connection enters the map: if epoll refuses it, the descriptor is
        // closed and no half-made client remains.
        if (epoll_ctl(state.epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;
        connection->socket = std::move(socket);
        state.connections.emplace(connection->id, std::move(connection));
    }
}

void HandleClientEvent(const std::shared_ptr<LocalPortState>& state,
                       const std::shared_ptr<Connection>& connection, uint32_t events) {
    // Hang-ups and errors also go through the read path, so frames sent just before the client
    // left are still delivered before recv reports the end.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        ReadOutcome outcome = ReadFrames(state, connection);
        // A callback may have closed this client or the whole port; then the cleanup is done and
        // neither descriptor may be used further.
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

// Rounds up so that a short wait does not become a busy loop: 0.0015 s gives 2 ms. Zero, negative
// and NaN give 0, and large values stop at INT_MAX, so the result is never the -1 that makes
// epoll_wait block without limit.
int TimeoutMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Hands out a shared_ptr copy, which keeps the state alive while a caller runs callbacks that may
// drop the port.
std::shared_ptr<LocalPortState> GetLocalState(const void* port) {
    PortObject* object = GetPortObject(port);
    return object ? object->local : nullptr;
}

// True when a process answers on `path`: a port held by an agent that does not take the lock
// (one not built on libzel) must not be taken over either.
bool SomeoneListens(const std::string& path) {
    Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    return errno == EAGAIN;  // a full listen queue: very much alive
}

// The order matters: the lock is taken first, then a leftover socket is removed, then the new one
// is bound. Removing before holding the lock could delete the socket of a running agent. On
// failure the caller removes whatever was bound.
int32_t Register(LocalPortState& state, const std::string& name) {
    std::string directory, lockPath;
    if (ResolvePortDirectory(true, &directory) != PortDirectoryStatus::Ready)
        return kZelMessagePortRegisterBadDirectory;
    if (!PortPathsForName(directory, name, &state.socketPath, &lockPath))
        return kZelMessagePortRegisterBadDirectory;

    // O_NOFOLLOW refuses a symbolic link in the last component; the fstat below then checks the
    // opened file itself, not whatever the path names by that time.
    state.lock.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!state.lock) return kZelMessagePortRegisterSystemError;
    struct stat st;
    if (fstat(state.lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return kZelMessagePortRegisterBadDirectory;
    // LOCK_NB makes a name held by another agent fail at once with EWOULDBLOCK instead of waiting
    // for it to exit.
    if (flock(state.lock.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? kZelMessagePortRegisterNameInUse
                                    : kZelMessagePortRegisterSystemError;

    // Holding the lock, whatever socket is left at the path belongs to a process that died.
    if (lstat(state.socketPath.c_str(), &st) == 0) {
        // Something other than a socket was not left by a port, so it is not deleted.
        if (!S_ISSOCK(st.st_mode)) return kZelMessagePortRegisterSystemError;
        if (SomeoneListens(state.socketPath)) return kZelMessagePortRegisterNameInUse;
        if (unlink(state.socketPath.c_str()) != 0 && errno != ENOENT)
            return kZelMessagePortRegisterSystemError;
    }

    state.listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!state.listener) return kZelMessagePortRegisterSystemError;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, state.socketPath.c_str(), state.socketPath.size() + 1);
    if (bind(state.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == EADDRINUSE ? kZelMessagePortRegisterNameInUse
                                   : kZelMessagePortRegisterSystemError;
    // Recorded before listen and the epoll setup, so that a failure in those steps can still be
    // cleaned up by RemoveOwnSocket.
    if (lstat(state.socketPath.c_str(), &st) == 0) {
        state.socketDevice = st.st_dev;
        state.socketInode = st.st_ino;
    }
    if (listen(state.listener.get(), SOMAXCONN) != 0) return kZelMessagePortRegisterSystemError;

    state.epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
    // Non-blocking, because ZelMessagePortDispatch reads it until nothing is left.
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
    // Published last, once the descriptor is in the epoll set and a write to it can wake the loop.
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

// The exchange lets the first call do the work and makes later or nested calls return.
void InvalidateLocalPort(LocalPortState& state) {
    if (!state.valid.exchange(false)) return;
    std::vector<std::shared_ptr<Connection>> connections;
    // CloseConnection erases from the map, so the clients are copied out first; the copies also
    // keep them alive meanwhile.
    for (auto& entry : state.connections) connections.push_back(entry.second);
    for (auto& connection : connections) CloseConnection(state, connection, false);
    RemoveOwnSocket(state);
    state.listener.Reset();
    // Cleared before the eventfd is closed, so that a later ZelMessagePortStop finds -1 and not a
    // number the system may have given to another file.
    state.wakeFd = -1;
    state.wake.Reset();
    state.epoll.Reset();
    state.lock.Reset();  // last: the name is free only once the socket is gone
}

bool IsLocalPortValid(const LocalPortState& state) { return state.valid; }

// The epoll descriptor stands for the listener, the clients and the wake-up together: an outer
// event loop can watch this one descriptor and call ZelMessagePortDispatch when it is readable.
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
        // The name is already claimed at this point, so the full teardown is needed to remove the
        // socket and release the lock.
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
    // Validity is tested before each event because a callback can invalidate the port, which
    // closes the descriptors. A failed wait gives -1 and skips the loop; events beyond 64 are
    // reported in the next round.
    for (int i = 0; i < count && state->valid; ++i) {
        uint64_t tag = events[i].data.u64;
        if (tag == kListenerTag) {
            AcceptClients(*state);
        } else if (tag == kWakeTag) {
            uint64_t value;
            // The first read takes the whole eventfd count and sets it to zero; the next fails
            // with EAGAIN and ends the loop. Left unread, it would wake every later round.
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

// The exchange consumes a stop request: one made before the call makes it return at once, and the
// port can be run again afterwards. The 3600-second limit does not delay a stop, which wakes the
// wait through the eventfd.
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
    // Read after the flag is stored, so a loop woken by the write finds the request already there.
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

// The pointer is borrowed from the request; a caller that needs it longer must retain it.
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

// Tells what the client asked for and stays true after the answer; ZelMessagePortRequestIsPending
// is the one that changes.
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

// Success means that the reply is queued and sent as far as the socket took it, not that the
// client has read it. Null data sends an empty body, and a body over the limit leaves the request
// pending, so the agent can still answer with a smaller one.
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
    // The id and sequence number are copied from the request, so replies need not go out in the
    // order the requests came.
    header.messageID = request_state->messageID;
    header.sequence = request_state->sequence;
    header.bodyLength = static_cast<uint32_t>(length);
    std::vector<uint8_t> frame(kZelFrameHeaderLength + length);
    EncodeFrameHeader(header, frame.data());
    if (length) std::memcpy(frame.data() + kZelFrameHeaderLength, ZelDataGetBytePtr(data), length);
    connection.outgoing.push_back(std::move(frame));

    // Settled before the send is tried: even if Flush fails, a second answer is refused and
    // closing the client does not report this request as withdrawn.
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
    if (!Flush(*state, connection)) {
        SetWriteInterest(*state, connection, true);
        return kZelMessagePortIsInvalid;
    }
    return kZelMessagePortSuccess;
}
