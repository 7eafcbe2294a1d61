// Who gets in and who is put out at the local end: accepting clients up to the limit, making
// room by closing a client that waits for nothing, the frame and silence deadlines, and what
// happens when the process runs out of descriptors.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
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
        if (!ReadPeerIdentity(socket.get(), identity.get()) || identity->uid != geteuid()) continue;
        // At the limit a newcomer takes the place of a client that waits for nothing; when every
        // client waits for an answer, the newcomer is turned away.
        if (fConnections.size() >= fLimits.maxConnections && !EvictOneIdle()) continue;
        uint64_t id = fNextConnectionTag++;
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = id;
        if (epoll_ctl(fEpoll.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) continue;
        auto connection =
            std::make_shared<Connection>(id, std::move(socket), fEpoll.get(), std::move(identity));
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
    if (!fListenerWatched) {
        WatchListener(true);  // try again; AcceptClients stops it once more if still out
        pending = true;
    }
    ArmSweep(pending);
}

}  // namespace zel
