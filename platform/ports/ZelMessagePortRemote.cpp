// SPDX-License-Identifier: MIT
// The remote end: connecting to a named port and sending requests over it, one at a time.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <zel/ZelData.h>
#include <zel/ZelFd.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelString.h>

#include "ZelEntryBarrier.h"
#include "ZelFrameAssembler.h"
#include "ZelMessagePortIO.h"
#include "ZelMessagePortObject.h"
#include "ZelMessagePortPath.h"

namespace zel {

namespace {

// An agent whose listen queue is full makes connect() wait; this bounds that wait.
constexpr double kConnectTimeoutSeconds = 2.0;
// A reply's header and the start of its body come in one read; a longer body takes more, read
// straight into the body's own block.
constexpr size_t kReplyReadLength = 8192;
static_assert(kReplyReadLength >= kZelFrameHeaderLength);

// Connects `socket` to `path`, waiting at most the connect timeout when the listen queue is
// full. A path where nothing listens fails at once (ECONNREFUSED or ENOENT).
bool ConnectBounded(int socket, const std::string& path) {
    sockaddr_un address = SocketAddressForPath(path);
    Deadline deadline = Deadline::After(kConnectTimeoutSeconds);
    for (;;) {
        int64_t left = deadline.RemainingNanoseconds();
        if (left <= 0) return false;
        // Rounded up to the next microsecond, carried into the seconds: a microsecond count of a
        // full second is refused (EDOM), which would leave connect() unbounded.
        int64_t microseconds = (left + 999) / 1000;
        timeval tv = {static_cast<time_t>(microseconds / 1000000),
                      static_cast<suseconds_t>(microseconds % 1000000)};
        // On a Unix socket a blocking connect waits for room in the queue no longer than the send
        // timeout.
        setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (errno != EINTR) return false;
    }
}

// True when the agent at the other end of `socket` runs as our effective user; *pid is then its
// process id.
bool PeerIsSameUser(int socket, pid_t* pid) {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    if (credentials.uid != geteuid()) return false;
    *pid = credentials.pid;
    return true;
}

int32_t StatusFor(TransferResult result, int32_t timeoutStatus) {
    return result == TransferResult::TimedOut ? timeoutStatus : kZelMessagePortTransportError;
}

class RemoteEnd final : public PortEnd {
public:
    RemoteEnd(Fd socket, pid_t peerPID) : fSocket(std::move(socket)), fPeerPID(peerPID) {}

    void Invalidate() override {
        std::lock_guard<std::mutex> lock(fMutex);
        fSocket.Reset();
    }

    bool IsValid() override {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fSocket) return false;
        // A remote port stays valid until its agent hangs up.
        pollfd p = {fSocket.get(), POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) {
            fSocket.Reset();
            return false;
        }
        return true;
    }

    pid_t PeerPID() override {
        std::lock_guard<std::mutex> lock(fMutex);
        return fSocket ? fPeerPID : -1;
    }

    int32_t SendRequest(int32_t messageID, const __ZelData* data, double sendTimeout,
                        double receiveTimeout, const __ZelString* replyMode,
                        const __ZelData** returnData) override;

private:
    TransferResult ReceiveReply(int32_t messageID, uint32_t sequence, const Deadline& deadline,
                                AssembledFrame* frame, bool* bad);

    std::mutex fMutex;  // one request at a time on a connection
    Fd fSocket;         // closed once the connection can no longer be trusted
    pid_t fPeerPID = -1;
    uint32_t fNextSequence = 1;
    // Bytes the agent sent past its last reply: read before the socket, as if still in it.
    std::vector<uint8_t> fUnread;
};

int32_t RemoteEnd::SendRequest(int32_t messageID, const __ZelData* data, double sendTimeout,
                               double receiveTimeout, const __ZelString* replyMode,
                               const __ZelData** returnData) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fSocket) return kZelMessagePortIsInvalid;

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
    header.sequence = fNextSequence++;
    header.bodyLength = static_cast<uint32_t>(bodyLength);
    uint8_t headerBytes[kZelFrameHeaderLength];
    EncodeFrameHeader(header, headerBytes);

    iovec iov[3] = {
        {headerBytes, sizeof headerBytes},
        {const_cast<char*>(modeBytes), static_cast<size_t>(modeLength)},
        {bodyLength ? const_cast<uint8_t*>(ZelDataGetBytePtr(data)) : nullptr, bodyLength},
    };
    size_t written = 0;
    Deadline sendDeadline = Deadline::After(sendTimeout);
    TransferResult sent = SendWithDeadline(fSocket.get(), iov, 3, sendDeadline, &written);
    if (sent != TransferResult::Done) {
        // A frame cut short leaves the stream unreadable for the agent; nothing written leaves
        // it intact.
        if (written > 0 || sent != TransferResult::TimedOut) fSocket.Reset();
        return StatusFor(sent, kZelMessagePortSendTimeout);
    }
    if (!returnData) {
        // A one-way request is handed over once the agent has read it: by then it knows who sent
        // it, even when this process exits right after the call. An agent that is slow to read
        // holds the call no longer than a bound of its own, far shorter than the send timeout (a
        // notice sent from a UI thread, under the caller's lock, must not freeze it for 30 s), and
        // the request is still handed over (it is in the socket), as it was before this wait.
        const double sendLeft = static_cast<double>(sendDeadline.RemainingNanoseconds()) / 1e9;
        WaitUntilPeerHasRead(fSocket.get(),
                             Deadline::After(std::min(sendLeft, kZelOneWayReadWaitSeconds)));
        return kZelMessagePortSuccess;
    }

    // From here on any failure closes the connection: a reply arriving late must never be taken
    // for the answer to a later request, and the agent learns that nobody waits any more.
    AssembledFrame reply;
    bool bad = false;
    TransferResult result =
        ReceiveReply(messageID, header.sequence, Deadline::After(receiveTimeout), &reply, &bad);
    if (result != TransferResult::Done) {
        fSocket.Reset();
        return StatusFor(result, kZelMessagePortReceiveTimeout);
    }
    if (bad) {
        fSocket.Reset();
        return kZelMessagePortTransportError;
    }
    const __ZelData* block = ZelDataCreateWithBytesNoCopy(
        kZelAllocatorDefault, reply.body.get(), reply.header.bodyLength, kZelAllocatorDefault);
    if (!block) return kZelMessagePortTransportError;
    static_cast<void>(reply.body.release());  // the block owns the bytes now
    *returnData = block;
    return kZelMessagePortSuccess;
}

// Reads one frame: first what an earlier read left over, then the socket. Bytes past the frame
// (from an agent that sends what nobody asked for) stay for the next read, as they would in the
// socket. *bad is set, as soon as the header shows it, for a frame that fails the checks or is not
// the reply to request `sequence` (the result is Done then).
TransferResult RemoteEnd::ReceiveReply(int32_t messageID, uint32_t sequence,
                                       const Deadline& deadline, AssembledFrame* frame, bool* bad) {
    FrameAssembler assembler;
    size_t taken = 0;
    FrameAssembler::Step step = FrameAssembler::Step::NeedMore;
    if (!fUnread.empty()) {
        step = assembler.Feed(fUnread.data(), fUnread.size(), &taken);
        fUnread.erase(fUnread.begin(), fUnread.begin() + static_cast<long>(taken));
    }
    auto isTheReply = [&] {
        const FrameHeader* header = assembler.Header();
        return !header || (header->kind == FrameKind::Reply && header->sequence == sequence &&
                           header->messageID == messageID);
    };
    uint8_t chunk[kReplyReadLength];
    while (step == FrameAssembler::Step::NeedMore && isTheReply()) {
        size_t missing = 0;
        uint8_t* room = assembler.BodyRoom(&missing);
        size_t got = 0;
        if (room && missing >= kReplyReadLength) {
            TransferResult result =
                ReceiveSomeWithDeadline(fSocket.get(), room, missing, deadline, &got);
            if (result != TransferResult::Done) return result;
            step = assembler.BodyFilled(got);
            continue;
        }
        TransferResult result =
            ReceiveSomeWithDeadline(fSocket.get(), chunk, sizeof chunk, deadline, &got);
        if (result != TransferResult::Done) return result;
        step = assembler.Feed(chunk, got, &taken);
        if (step == FrameAssembler::Step::Frame && taken < got)
            fUnread.insert(fUnread.end(), chunk + taken, chunk + got);
    }
    *bad = step == FrameAssembler::Step::Bad || !isTheReply();
    if (!*bad) *frame = assembler.TakeFrame();
    return TransferResult::Done;
}

}  // namespace

}  // namespace zel

using namespace zel;

static __ZelMessagePort* CreateRemotePort(const __ZelAllocator* allocator,
                                          const __ZelString* name) {
    std::string portName, directory, socketPath, lockPath;
    if (!PortNameFromString(name, &portName)) return nullptr;
    if (!PortDirectoryPath(&directory) ||
        !PortPathsForName(directory, portName, &socketPath, &lockPath))
        return nullptr;

    // With no agent, which is what an application finds on every call then, one lstat of the
    // socket's path says so. Only when something is there are the directories checked, before
    // anything is connected to.
    struct stat st;
    if (lstat(socketPath.c_str(), &st) != 0) return nullptr;
    std::string checked;
    if (ResolvePortDirectory(false, &checked) != PortDirectoryStatus::Ready || checked != directory)
        return nullptr;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return nullptr;

    // A non-blocking connect takes a place in the agent's queue at once; only a full queue needs
    // the bounded wait of a blocking one.
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return nullptr;
    sockaddr_un address = SocketAddressForPath(socketPath);
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EAGAIN) return nullptr;
        int flags = fcntl(socket.get(), F_GETFL);
        if (flags < 0 || fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
        if (!ConnectBounded(socket.get(), socketPath)) return nullptr;
        if (fcntl(socket.get(), F_SETFL, flags) != 0) return nullptr;
    }
    pid_t peerPID = -1;
    if (!PeerIsSameUser(socket.get(), &peerPID)) return nullptr;
    return CreatePortObject(allocator, std::make_unique<RemoteEnd>(std::move(socket), peerPID));
}

__ZelMessagePort* ZelMessagePortCreateRemote(const __ZelAllocator* allocator,
                                             const __ZelString* name) {
    return ZelEntryBarrier("ZelMessagePortCreateRemote", static_cast<__ZelMessagePort*>(nullptr),
                           [&] { return CreateRemotePort(allocator, name); });
}

static const __ZelString* CopySocketPath(const __ZelString* name) {
    std::string portName, directory, socketPath, lockPath;
    if (!PortNameFromString(name, &portName)) return nullptr;
    // A directory not made yet still has a path: the one the first local port will use.
    if (ResolvePortDirectory(false, &directory) == PortDirectoryStatus::Bad) return nullptr;
    if (!PortPathsForName(directory, portName, &socketPath, &lockPath)) return nullptr;
    return ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(socketPath.data()),
        static_cast<ZelIndex>(socketPath.size()), kZelStringEncodingUTF8, false);
}

const __ZelString* ZelMessagePortCopyFailedDirectory(void) {
    std::string directory;
    if (ResolvePortDirectory(false, &directory) != PortDirectoryStatus::Bad) return nullptr;
    return ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(directory.data()),
        static_cast<ZelIndex>(directory.size()), kZelStringEncodingUTF8, false);
}

const __ZelString* ZelMessagePortCopySocketPath(const __ZelString* name) {
    return ZelEntryBarrier("ZelMessagePortCopySocketPath", static_cast<const __ZelString*>(nullptr),
                           [&] { return CopySocketPath(name); });
}
