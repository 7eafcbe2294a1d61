// The port kind and the remote end: connecting to a named port and sending requests over it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zel/ZelData.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelString.h>

#include "ZelMessagePortFraming.h"
#include "ZelMessagePortIO.h"
#include "ZelMessagePortPath.h"
#include "ZelMessagePortPrivate.h"

namespace zel {

namespace {

// An agent whose listen queue is full makes connect() wait; this bounds that wait.
constexpr double kConnectTimeoutSeconds = 2.0;

void FinalizePort(void* object) {
    auto** slot = static_cast<PortObject**>(ZelRuntimeGetPayload(object));
    PortObject* port = *slot;
    *slot = nullptr;
    if (port && port->local) InvalidateLocalPort(*port->local);
    delete port;
}

ZelTypeID PortTypeID() {
    static const ZelTypeID typeID = [] {
        static const ZelRuntimeClass runtimeClass = {"ZelMessagePort", FinalizePort, nullptr,
                                                     nullptr, nullptr};
        return ZelRuntimeRegisterClass(&runtimeClass);
    }();
    return typeID;
}

// Connects `socket` to `path`, waiting at most the connect timeout when the listen queue is
// full. A path where nothing listens fails at once (ECONNREFUSED or ENOENT).
bool ConnectBounded(int socket, const std::string& path) {
    sockaddr_un address = SocketAddressForPath(path);
    Deadline deadline = Deadline::After(kConnectTimeoutSeconds);
    for (;;) {
        int64_t left = deadline.RemainingNanoseconds();
        if (left <= 0) return false;
        timeval tv = {static_cast<time_t>(left / 1000000000),
                      static_cast<suseconds_t>((left % 1000000000) / 1000 + 1)};
        // On a Unix socket a blocking connect waits for room in the queue no longer than the send
        // timeout.
        setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (errno != EINTR) return false;
    }
}

// A reply's header and the start of its body come in one read; a longer body takes more.
constexpr size_t kFirstReplyReadLength = 8192;
static_assert(kFirstReplyReadLength >= kZelFrameHeaderLength);

// Takes up to `length` bytes left over from an earlier read.
size_t TakeUnread(RemotePortState& state, uint8_t* buffer, size_t length) {
    size_t taken = state.unread.size() < length ? state.unread.size() : length;
    if (taken == 0) return 0;
    std::memcpy(buffer, state.unread.data(), taken);
    state.unread.erase(state.unread.begin(), state.unread.begin() + static_cast<long>(taken));
    return taken;
}

// At least a frame header and at most kFirstReplyReadLength bytes of the reply.
TransferResult ReceiveReplyStart(RemotePortState& state, uint8_t* buffer, const Deadline& deadline,
                                 size_t* got) {
    *got = TakeUnread(state, buffer, kFirstReplyReadLength);
    if (*got >= kZelFrameHeaderLength) return TransferResult::Done;
    size_t more = 0;
    TransferResult result =
        ReceiveAnswerWithDeadline(state.socket.get(), buffer + *got, kZelFrameHeaderLength - *got,
                                  kFirstReplyReadLength - *got, deadline, &more);
    *got += more;
    return result;
}

// Exactly `length` more bytes of the reply.
TransferResult ReceiveReplyRest(RemotePortState& state, uint8_t* buffer, size_t length,
                                const Deadline& deadline) {
    size_t taken = TakeUnread(state, buffer, length);
    if (taken == length) return TransferResult::Done;
    return ReceiveWithDeadline(state.socket.get(), buffer + taken, length - taken, deadline);
}

int32_t StatusFor(TransferResult result, int32_t timeoutStatus) {
    return result == TransferResult::TimedOut ? timeoutStatus : kZelMessagePortTransportError;
}

}  // namespace

bool PeerIsSameUser(int socket, pid_t* pid) {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    if (credentials.uid != geteuid()) return false;
    *pid = credentials.pid;
    return true;
}

__ZelMessagePort* CreatePortObject(const __ZelAllocator* allocator,
                                   std::unique_ptr<PortObject> object) {
    const void* instance = ZelRuntimeCreateInstance(allocator, PortTypeID(), sizeof(PortObject*));
    if (!instance) return nullptr;
    *static_cast<PortObject**>(ZelRuntimeGetPayload(instance)) = object.release();
    return static_cast<__ZelMessagePort*>(const_cast<void*>(instance));
}

PortObject* GetPortObject(const void* port) {
    if (!port || ZelGetTypeID(port) != PortTypeID()) return nullptr;
    return *static_cast<PortObject* const*>(ZelRuntimeGetPayload(port));
}

}  // namespace zel

using namespace zel;

ZelTypeID ZelMessagePortGetTypeID(void) { return PortTypeID(); }

__ZelMessagePort* ZelMessagePortCreateRemote(const __ZelAllocator* allocator,
                                             const __ZelString* name) {
    std::string portName, directory, socketPath, lockPath;
    if (!PortNameFromString(name, &portName)) return nullptr;
    if (ResolvePortDirectory(false, &directory) != PortDirectoryStatus::Ready) return nullptr;
    if (!PortPathsForName(directory, portName, &socketPath, &lockPath)) return nullptr;

    struct stat st;
    if (lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return nullptr;

    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return nullptr;
    if (!ConnectBounded(socket.get(), socketPath)) return nullptr;
    int flags = fcntl(socket.get(), F_GETFL);
    if (flags < 0 || fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    pid_t peerPID = -1;
    if (!PeerIsSameUser(socket.get(), &peerPID)) return nullptr;

    auto object = std::make_unique<PortObject>();
    object->remote = std::make_unique<RemotePortState>();
    object->remote->socket = std::move(socket);
    object->remote->peerPID = peerPID;
    return CreatePortObject(allocator, std::move(object));
}

int32_t ZelMessagePortSendRequest(__ZelMessagePort* remote, int32_t messageID,
                                  const __ZelData* data, double sendTimeout,
                                  double receiveTimeout, const __ZelString* replyMode,
                                  const __ZelData** returnData) {
    PortObject* object = GetPortObject(remote);
    if (!object || !object->remote) return kZelMessagePortIsInvalid;
    RemotePortState& state = *object->remote;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.socket) return kZelMessagePortIsInvalid;

    size_t bodyLength = data ? static_cast<size_t>(ZelDataGetLength(data)) : 0;
    if (bodyLength > kZelFrameMaxBodyLength) return kZelMessagePortTransportError;
    const char* modeBytes = nullptr;
    ZelIndex modeLength = 0;
    if (returnData && replyMode) {
        modeBytes = ZelStringGetUTF8Ptr(replyMode, &modeLength);
        if (!modeBytes || modeLength > kZelFrameMaxReplyModeLength)
            return kZelMessagePortTransportError;
    }

    FrameHeader header;
    header.kind = returnData ? FrameKind::RequestWantingReply : FrameKind::Request;
    header.replyModeLength = static_cast<uint16_t>(modeLength);
    header.messageID = messageID;
    header.sequence = state.nextSequence++;
    header.bodyLength = static_cast<uint32_t>(bodyLength);
    uint8_t headerBytes[kZelFrameHeaderLength];
    EncodeFrameHeader(header, headerBytes);

    iovec iov[3] = {
        {headerBytes, sizeof headerBytes},
        {const_cast<char*>(modeBytes), static_cast<size_t>(modeLength)},
        {bodyLength ? const_cast<uint8_t*>(ZelDataGetBytePtr(data)) : nullptr, bodyLength},
    };
    size_t written = 0;
    TransferResult sent =
        SendWithDeadline(state.socket.get(), iov, 3, Deadline::After(sendTimeout), &written);
    if (sent != TransferResult::Done) {
        // A frame cut short leaves the stream unreadable for the agent; nothing written leaves
        // it intact.
        if (written > 0 || sent != TransferResult::TimedOut) state.socket.Reset();
        return StatusFor(sent, kZelMessagePortSendTimeout);
    }
    if (!returnData) return kZelMessagePortSuccess;

    // From here on any failure closes the connection: a reply arriving late must never be taken
    // for the answer to a later request, and the agent learns that nobody waits any more.
    Deadline replyDeadline = Deadline::After(receiveTimeout);
    uint8_t first[kFirstReplyReadLength];
    size_t got = 0;
    TransferResult result = ReceiveReplyStart(state, first, replyDeadline, &got);
    if (result != TransferResult::Done) {
        state.socket.Reset();
        return StatusFor(result, kZelMessagePortReceiveTimeout);
    }
    FrameHeader reply;
    if (!DecodeFrameHeader(first, &reply) || reply.kind != FrameKind::Reply ||
        reply.sequence != header.sequence || reply.messageID != messageID) {
        state.socket.Reset();
        return kZelMessagePortTransportError;
    }
    uint8_t* body = static_cast<uint8_t*>(malloc(reply.bodyLength ? reply.bodyLength : 1));
    if (!body) {
        state.socket.Reset();
        return kZelMessagePortTransportError;
    }
    // The first read may have brought part or all of the body, and (from an agent that sends what
    // nobody asked for) bytes past it, which stay for the next read as they would in the socket.
    size_t inFirst = got - kZelFrameHeaderLength;
    size_t bodyInFirst = inFirst < reply.bodyLength ? inFirst : reply.bodyLength;
    if (bodyInFirst) std::memcpy(body, first + kZelFrameHeaderLength, bodyInFirst);
    if (inFirst > bodyInFirst) {
        const uint8_t* extra = first + kZelFrameHeaderLength + bodyInFirst;
        state.unread.insert(state.unread.begin(), extra, extra + (inFirst - bodyInFirst));
    }
    if (bodyInFirst < reply.bodyLength) {
        result = ReceiveReplyRest(state, body + bodyInFirst, reply.bodyLength - bodyInFirst,
                                  replyDeadline);
        if (result != TransferResult::Done) {
            free(body);
            state.socket.Reset();
            return StatusFor(result, kZelMessagePortReceiveTimeout);
        }
    }
    const __ZelData* block =
        ZelDataCreateWithBytesNoCopy(kZelAllocatorDefault, body, reply.bodyLength,
                                     kZelAllocatorDefault);
    if (!block) {
        free(body);
        return kZelMessagePortTransportError;
    }
    *returnData = block;
    return kZelMessagePortSuccess;
}

pid_t ZelMessagePortGetPeerPID(const __ZelMessagePort* remote) {
    PortObject* object = GetPortObject(remote);
    if (!object || !object->remote) return -1;
    std::lock_guard<std::mutex> lock(object->remote->mutex);
    return object->remote->socket ? object->remote->peerPID : -1;
}

void ZelMessagePortInvalidate(__ZelMessagePort* port) {
    PortObject* object = GetPortObject(port);
    if (!object) return;
    if (object->local) {
        InvalidateLocalPort(*object->local);
    } else if (object->remote) {
        std::lock_guard<std::mutex> lock(object->remote->mutex);
        object->remote->socket.Reset();
    }
}

bool ZelMessagePortIsValid(const __ZelMessagePort* port) {
    PortObject* object = GetPortObject(port);
    if (!object) return false;
    if (object->local) return IsLocalPortValid(*object->local);
    std::lock_guard<std::mutex> lock(object->remote->mutex);
    if (!object->remote->socket) return false;
    // A remote port stays valid until its agent hangs up.
    pollfd p = {object->remote->socket.get(), POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) {
        object->remote->socket.Reset();
        return false;
    }
    return true;
}

const __ZelString* ZelMessagePortCopySocketPath(const __ZelString* name) {
    std::string portName, directory, socketPath, lockPath;
    if (!PortNameFromString(name, &portName)) return nullptr;
    // A directory not made yet still has a path: the one the first local port will use.
    if (ResolvePortDirectory(false, &directory) == PortDirectoryStatus::Bad) return nullptr;
    if (!PortPathsForName(directory, portName, &socketPath, &lockPath)) return nullptr;
    return ZelStringCreateWithBytes(kZelAllocatorDefault,
                                    reinterpret_cast<const uint8_t*>(socketPath.data()),
                                    static_cast<ZelIndex>(socketPath.size()),
                                    kZelStringEncodingUTF8, false);
}
