// SPDX-License-Identifier: MIT
// One client of a local port: its socket, the frame being read, the replies the socket has not
// taken yet, and the requests that wait for an answer.
#ifndef ZEL_MESSAGE_PORT_CONNECTION_H
#define ZEL_MESSAGE_PORT_CONNECTION_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelData.h>
#include <zel/ZelFd.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>

#include "ZelFrameAssembler.h"
#include "ZelPeerIdentity.h"

namespace zel {

class Connection;

// What becomes of a frame handed over (FrameHandler::Deliver).
enum class Delivery {
    More,  // go on reading this client
    Stop,  // the port or this client is gone: read no further
    Bad,   // the frame is not one a client may send: drop the client
};

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    virtual Delivery Deliver(Connection& connection, AssembledFrame frame) = 0;
};

// How much of its replies a client may leave unread (ZelMessagePortLimits).
struct OutputLimits {
    size_t pauseLength = SIZE_MAX;  // over this, its requests are not read until it catches up
    size_t dropLength = SIZE_MAX;   // over this, it is dropped
};

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    Connection(uint64_t id, Fd socket, int epoll, std::shared_ptr<const PeerIdentity> identity)
        : fId(id),
          fSocket(std::move(socket)),
          fEpoll(epoll),
          fIdentity(std::move(identity)),
          fProgram(ProgramOf(*fIdentity)) {}

    // Whose share a client's connections and frames count against: the executable recorded at
    // accept, so that the processes of one program (forked, or started again) share one; a
    // process whose executable could not be read counts alone.
    static std::string ProgramOf(const PeerIdentity& identity);

    uint64_t id() const { return fId; }
    int socket() const { return fSocket.get(); }
    // Who connected, as recorded when the connection was accepted; shared with its requests.
    const std::shared_ptr<const PeerIdentity>& identity() const { return fIdentity; }
    pid_t pid() const { return fIdentity->pid; }
    const std::string& program() const { return fProgram; }
    bool closed() const { return fClosed; }

    // Before the first byte is read.
    void SetLimits(FrameLimits frames, OutputLimits output) {
        fAssembler.SetLimits(std::move(frames));
        fOutputLimits = output;
    }
    Clock::time_point acceptedAt() const { return fAcceptedAt; }
    bool HasSentAnything() const { return fSentAnything; }
    // When the frame being read began to arrive; nothing between frames.
    std::optional<Clock::time_point> frameStartedAt() const { return fFrameStartedAt; }
    bool HasWaiting() const { return !fWaiting.empty(); }
    // Reply bytes the socket has not taken yet.
    size_t QueuedOutput() const { return fOutgoingBytes; }
    // Memory held for this client: its queued replies and the frame being read.
    size_t HeldBytes() const { return fOutgoingBytes + fAssembler.HeldBytes(); }
    // Memory held for the frame being read, and whether `assembler` is the one reading it.
    size_t FrameBytes() const { return fAssembler.HeldBytes(); }
    bool Reads(const void* assembler) const { return assembler == &fAssembler; }
    // True when more replies are queued than the client may leave unread: it is to be dropped.
    bool OverOutputLimit() const { return fOutgoingBytes > fOutputLimits.dropLength; }

    enum class ReadOutcome { Again, Closed, Bad, OverBudget };
    // Reads what the client sent, handing each frame to `handler` as it completes. Reads at most
    // a budget per call, so that one busy client cannot starve the others. With `peerDone` (the
    // client has shut its end, EPOLLRDHUP) the socket is read to its end at once, so that the
    // hang-up that came with a request costs no wake-up of its own.
    ReadOutcome ReadFrames(FrameHandler& handler, bool peerDone = false);

    // Sends one frame (header and body in one call when nothing waits before it); what the socket
    // does not take now is queued and goes when it has room. False when the client is gone.
    bool SendFrame(const uint8_t* header, const __ZelData* body);
    // Sends what the socket takes of the queue. False when the client is gone.
    bool Flush();
    // Watches for room in the socket (or stops watching).
    void SetWriteInterest(bool armed);
    // Shows no interest in the client's requests while too many replies wait for it to read.
    bool ReadingPaused() const { return fReadPaused; }

    // Closes the socket (which also takes it out of the epoll set) and hands back the requests
    // that waited for an answer, each with the reference the connection held.
    std::vector<__ZelMessagePortRequest*> Close();

    // Requests that want a reply and have none yet; each holds a reference.
    void AddWaiting(__ZelMessagePortRequest* request) { fWaiting.push_back(request); }
    // Takes `request` off the waiting list; true when it was on it (its reference is the
    // caller's then).
    bool RemoveWaiting(__ZelMessagePortRequest* request);

private:
    uint64_t fId;
    Fd fSocket;
    int fEpoll;  // the port's epoll set, not owned
    std::shared_ptr<const PeerIdentity> fIdentity;
    std::string fProgram;
    bool fClosed = false;

    FrameAssembler fAssembler;

    // A frame the socket has not taken in full: its bytes copied, or for a body that cannot
    // change (an immutable block) the block itself behind the copied bytes.
    struct Outgoing {
        std::vector<uint8_t> copied;
        zel::Ref<const __ZelData> kept;
        size_t keptOffset = 0;  // where the kept block's bytes start to go
        size_t Length() const;
    };
    std::deque<Outgoing> fOutgoing;
    size_t fOutgoingOffset = 0;
    size_t fOutgoingBytes = 0;
    bool fWriteArmed = false;
    bool fReadPaused = false;
    OutputLimits fOutputLimits;
    Clock::time_point fAcceptedAt = Clock::now();
    bool fSentAnything = false;
    std::optional<Clock::time_point> fFrameStartedAt;

    void UpdateInterest(bool writeArmed, bool readPaused);
    void QueueChanged();

    std::vector<__ZelMessagePortRequest*> fWaiting;
};

}  // namespace zel

#endif
