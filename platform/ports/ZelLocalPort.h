// SPDX-License-Identifier: MIT
// The local end of a named port, shared by its two files: ZelMessagePortLocal.cpp serves
// clients and hands their requests to the agent; ZelLocalPortAdmission.cpp decides who gets in
// and who is put out (the connection limit, deadlines, running out of descriptors).
//
// Threading: Dispatch, Run, the request calls and Invalidate of a local port run on one thread
// (callbacks come on that thread too); Stop may be called from any thread or a signal handler.
#ifndef ZEL_LOCAL_PORT_H
#define ZEL_LOCAL_PORT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zel/ZelFd.h>
#include <zel/ZelMessagePort.h>

#include "ZelLocalPortAcceptor.h"
#include "ZelMessagePortConnection.h"
#include "ZelMessagePortRegistration.h"
#include "ZelMessagePortRequest.h"

namespace zel {

inline constexpr uint64_t kWakeTag = 1;
inline constexpr uint64_t kSweepTag = 2;
inline constexpr uint64_t kFirstConnectionTag = 3;

inline constexpr ZelMessagePortLimits kDefaultLimits = {
    1024,                        // maxConnections
    16u * 1024 * 1024,           // maxBodyLength: a question with 100,000 fonts is about 8 MiB
    uint64_t{64} * 1024 * 1024,  // unfinishedFrameBudget
    5.0,                         // frameDeadline
    30.0,                        // silentDeadline
    uint64_t{1024} * 1024,       // outputPauseLength
    uint64_t{32} * 1024 * 1024,  // outputDropLength
};

// A program's share: of the unfinished-frame bytes at most this fraction of the budget (but
// always room for one frame of the body limit); of the connections, past this fraction of the
// limit the program's newest waiting client makes room for another program's newcomer.
inline constexpr size_t kFrameShareDivisor = 2;
inline constexpr size_t kConnectionShareDivisor = 4;

inline double SecondsBetween(Connection::Clock::time_point from, Connection::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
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
    // Lets in the clients the acceptor has taken off the listen queue (each with who it is,
    // recorded there), and makes room when the process ran out of descriptors.
    void AdmitAccepted();
    void Admit(Fd socket, std::shared_ptr<PeerIdentity> identity);
    // The acceptor ran out of descriptors and waits: it is resumed when one is freed, or tried
    // again at the next sweep.
    void ResumeAcceptor();
    // Tells the acceptor how many clients hold descriptors here: those let in, and those of the
    // batch taken from it that are still to be let in.
    void TellAcceptorConnected();
    // At the connection limit, or out of descriptors: makes room for a newcomer of `program`
    // (empty: not known yet) by closing a client of the program that holds most connections
    // (ConnectionShare). False when no client can go.
    bool MakeRoomFor(const std::string& program);
    // Closes the longest-connected client of `program` that has no request waiting, after
    // reading what it has sent (a request that has arrived is never dropped unread). False when
    // it has none.
    bool EvictIdleOf(const std::string& program);
    // Frees unfinished-frame memory for `program` (UnfinishedFrameBudget::MakeRoom).
    bool MakeFrameRoom(const std::string& program, bool ownShare, const void* asker);
    void Count(const Connection& connection, bool added);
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
    PortAcceptor fAcceptor;
    bool fAcceptorWaits = false;  // out of descriptors, until resumed
    size_t fAdmitting = 0;        // of the batch AdmitAccepted took, those not let in yet
    bool fWarnedDescriptors = false;
    Connection::Clock::time_point fLastDescriptorWarning;
    ZelMessagePortLimits fLimits = kDefaultLimits;
    std::shared_ptr<UnfinishedFrameBudget> fBudget =
        std::make_shared<UnfinishedFrameBudget>(kDefaultLimits.unfinishedFrameBudget);
    std::vector<uint64_t> fToDrop;  // clients over their output limit, closed after the round
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> fConnections;
    std::unordered_map<std::string, size_t> fConnectionsByProgram;
    uint64_t fNextConnectionTag = kFirstConnectionTag;
    std::atomic<bool> fValid{true};
    std::atomic<bool> fStopRequested{false};
    std::atomic<int> fWakeFd{-1};
};

}  // namespace zel

#endif
