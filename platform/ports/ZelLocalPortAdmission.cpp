// SPDX-License-Identifier: MIT
// Who gets in and who is put out at the local end: letting in the clients the acceptor thread took
// (ZelLocalPortAcceptor.h) up to the limit, making room by closing a client that waits for
// nothing, the frame and silence deadlines, and what happens when the process runs out of
// descriptors.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelLog.h>

#include "ZelLocalPort.h"
#include "ZelNonBlocking.h"
#include "ZelPeerIdentity.h"

namespace zel {

namespace {

// How often the deadlines are looked at while one is running, and how soon accepting is tried
// again after the process ran out of descriptors.
constexpr long kSweepIntervalNanoseconds = 250'000'000;

}  // namespace

void LocalPort::Count(const Connection& connection, bool added) {
    if (added) {
        ++fConnectionsByProgram[connection.program()];
        return;
    }
    auto found = fConnectionsByProgram.find(connection.program());
    if (found == fConnectionsByProgram.end()) return;
    if (--found->second == 0) fConnectionsByProgram.erase(found);
}

bool LocalPort::EvictIdleOf(const std::string& program) {
    std::vector<std::shared_ptr<Connection>> candidates;
    for (auto& [id, connection] : fConnections)
        if (connection->program() == program && !connection->HasWaiting())
            candidates.push_back(connection);
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a->id() < b->id(); });
    for (auto& connection : candidates) {
        if (connection->closed()) continue;
        // What it has sent is read first: a request that has arrived is handed on, and a client
        // that has hung up goes without costing anyone.
        Connection::ReadOutcome outcome = connection->ReadFrames(*this);
        if (!fValid) return false;
        if (connection->closed()) return true;
        if (outcome != Connection::ReadOutcome::Again) {
            CloseConnection(connection, true);
            return true;
        }
        if (connection->HasWaiting()) continue;
        CloseConnection(connection, true);
        return true;
    }
    return false;
}

bool LocalPort::MakeRoomFor(const std::string& program) {
    auto countOf = [&](const std::string& name) {
        auto found = fConnectionsByProgram.find(name);
        return found == fConnectionsByProgram.end() ? size_t{0} : found->second;
    };
    size_t mine = countOf(program);
    std::vector<std::pair<size_t, std::string>> programs;
    for (auto& [name, count] : fConnectionsByProgram) programs.emplace_back(count, name);
    std::sort(programs.begin(), programs.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // First an idle client of a program that holds more than the newcomer's.
    for (auto& [count, name] : programs)
        if (count > mine && EvictIdleOf(name)) return true;
    if (!fValid) return false;
    // Then, when every client waits, the newest question of a program past its share: one
    // program's open questions cannot shut the others out.
    size_t share = std::max<size_t>(1, fLimits.maxConnections / kConnectionShareDivisor);
    if (!programs.empty() && programs.front().first > mine + 1 &&
        programs.front().first > share) {
        const std::string& largest = programs.front().second;
        std::shared_ptr<Connection> newest;
        for (auto& [id, connection] : fConnections)
            if (connection->program() == largest && (!newest || id > newest->id()))
                newest = connection;
        if (newest) {
            ZelLog(kZelLogLevelWarning,
                   "message port: closed client %d: its program holds %zu of %zu connections",
                   static_cast<int>(newest->pid()), programs.front().first,
                   static_cast<size_t>(fLimits.maxConnections));
            CloseConnection(newest, true);
            return true;
        }
    }
    // Last an idle client of any other program, the newcomer's own included.
    for (auto& [count, name] : programs)
        if (count <= mine && EvictIdleOf(name)) return true;
    return false;
}

bool LocalPort::MakeFrameRoom(const std::string& program, bool ownShare, const void* asker) {
    std::string target = ownShare ? program : fBudget->Largest();
    std::shared_ptr<Connection> largest;
    for (auto& [id, connection] : fConnections)
        if (connection->program() == target && connection->FrameBytes() > 0 &&
            (!largest || connection->FrameBytes() > largest->FrameBytes()))
            largest = connection;
    // The asker's own frame being the largest of the program holding most, it is the asker that
    // cannot have more.
    if (!largest || largest->Reads(asker)) return false;
    ZelLog(kZelLogLevelWarning,
           "message port: dropped client %d's unfinished frame of %zu bytes: its program holds "
           "%zu bytes of unfinished frames",
           static_cast<int>(largest->pid()), largest->FrameBytes(), fBudget->UsedBy(target));
    CloseConnection(largest, true);
    return true;
}

void LocalPort::AdmitAccepted() {
    bool outOfDescriptors = false;
    std::vector<PortAcceptor::Accepted> accepted = fAcceptor.Take(&outOfDescriptors);
    fAdmitting = accepted.size();
    for (PortAcceptor::Accepted& client : accepted) {
        --fAdmitting;
        if (!fValid) return;
        Admit(std::move(client.socket), std::move(client.identity));
    }
    fAdmitting = 0;
    TellAcceptorConnected();  // also when some were turned away
    if (!outOfDescriptors || !fValid) return;
    // Out of descriptors, a client makes room as at the limit (whose the newcomer is cannot be
    // known before it is accepted).
    fAcceptorWaits = true;
    if (MakeRoomFor(std::string())) return;  // closing it resumed the acceptor
    // Else new clients wait in the listen queue until a descriptor is freed, or the next sweep.
    auto now = Connection::Clock::now();
    if (SecondsBetween(fLastDescriptorWarning, now) > 10 || !fWarnedDescriptors) {
        ZelLog(kZelLogLevelWarning,
               "message port: out of file descriptors with %zu clients, all waiting for an "
               "answer; new clients wait",
               fConnections.size());
        fLastDescriptorWarning = now;
        fWarnedDescriptors = true;
    }
    ArmSweep(true);
}

void LocalPort::TellAcceptorConnected() {
    fAcceptor.SetConnected(fConnections.size() + fAdmitting);
}

void LocalPort::ResumeAcceptor() {
    if (!fAcceptorWaits || !fValid) return;
    fAcceptorWaits = false;
    fAcceptor.Resume();
}

void LocalPort::Admit(Fd socket, std::shared_ptr<PeerIdentity> identity) {
    std::string program = Connection::ProgramOf(*identity);
    // At the limit a newcomer takes the place of a client that waits for nothing, of the program
    // holding most connections first; when every client waits for an answer and no program is
    // past its share, the newcomer is turned away.
    if (fConnections.size() >= fLimits.maxConnections && !MakeRoomFor(program)) return;
    if (!fValid) return;
    uint64_t id = fNextConnectionTag++;
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) return;
    auto connection =
        std::make_shared<Connection>(id, std::move(socket), fEpoll.get(), std::move(identity));
    FrameLimits frames;
    frames.maxBodyLength = fLimits.maxBodyLength;
    frames.budget = fBudget;
    frames.program = connection->program();
    OutputLimits output;
    output.pauseLength = fLimits.outputPauseLength;
    output.dropLength = fLimits.outputDropLength;
    connection->SetLimits(std::move(frames), output);
    Count(*connection, true);
    fConnections.emplace(id, connection);
    TellAcceptorConnected();
    ArmSweep(true);  // the silent deadline runs
    // A client sends as soon as it has connected, so its request is most often there by now:
    // read it at once rather than after another turn of the loop.
    HandleClientEvent(connection, EPOLLIN);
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
        ZelLog(kZelLogLevelWarning, "message port: closed %zu clients past a deadline",
               late.size());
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
    if (fAcceptorWaits) {
        ResumeAcceptor();  // try again; it says so once more if still out
        pending = true;
    }
    ArmSweep(pending);
}

}  // namespace zel
