// SPDX-License-Identifier: MIT
#include "ZelLocalPortAcceptor.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ZelNonBlocking.h"

namespace zel {

namespace {

// Clients that may wait to be let in however full the port is: room for a newcomer to take an
// idle client's place, and for the port to see it is out of room.
constexpr size_t kAlwaysWaiting = 4;

void Signal(int fd) {
    uint64_t one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
}

}  // namespace

bool PortAcceptor::Start(int listener, int wake, size_t maxWaiting) {
    fControl.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fControl) return false;
    fWake = wake;
    fMaxWaiting = maxWaiting ? maxWaiting : 1;
    // The thread takes no signal: they stay with the threads the program set up for them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        fThread = std::thread([this, listener] { Run(listener); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

void PortAcceptor::Stop() {
    if (!fThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fStopping = true;
    }
    Poke();
    fThread.join();
    fWaiting.clear();
}

void PortAcceptor::SetMaxWaiting(size_t maxWaiting) {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fMaxWaiting = maxWaiting ? maxWaiting : 1;
    }
    Poke();
}

void PortAcceptor::SetConnected(size_t connected) {
    bool opened;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        bool wasFull = fWaiting.size() >= RoomLocked();
        fConnected = connected;
        opened = wasFull && fWaiting.size() < RoomLocked();
    }
    if (opened) Poke();
}

size_t PortAcceptor::RoomLocked() const {
    size_t free = fMaxWaiting > fConnected ? fMaxWaiting - fConnected : 0;
    return std::min(fMaxWaiting, std::max(kAlwaysWaiting, free));
}

void PortAcceptor::Poke() {
    if (fControl) Signal(fControl.get());
}

std::vector<PortAcceptor::Accepted> PortAcceptor::Take(bool* outOfDescriptors) {
    std::vector<Accepted> taken;
    bool wasFull;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        wasFull = fWaiting.size() >= RoomLocked();
        for (Accepted& accepted : fWaiting) taken.push_back(std::move(accepted));
        fWaiting.clear();
        // Those taken count as let in until the port says how many it has (SetConnected): while
        // it admits them they still hold their descriptors.
        fConnected += taken.size();
        *outOfDescriptors = fOutOfDescriptors;
    }
    if (wasFull) Poke();  // room again
    return taken;
}

void PortAcceptor::Resume() {
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fOutOfDescriptors) return;
        fOutOfDescriptors = false;
    }
    Poke();
}

void PortAcceptor::Run(int listener) {
    for (;;) {
        bool paused;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            if (fStopping) return;
            paused = fOutOfDescriptors || fWaiting.size() >= RoomLocked();
        }
        pollfd polled[2] = {{fControl.get(), POLLIN, 0},
                            {listener, static_cast<short>(paused ? 0 : POLLIN), 0}};
        if (::poll(polled, 2, -1) < 0 && errno != EINTR) return;
        if (polled[0].revents) {
            uint64_t value;
            ssize_t ignored = ::read(fControl.get(), &value, sizeof value);
            (void)ignored;
        }
        if (paused || !(polled[1].revents & POLLIN)) continue;
        IoResult result = AcceptOne(listener);
        if (result.status == IoStatus::Failed && (errno == EMFILE || errno == ENFILE)) {
            // The port's thread makes room or waits for a descriptor to be freed, then resumes.
            {
                std::lock_guard<std::mutex> lock(fMutex);
                fOutOfDescriptors = true;
            }
            Signal(fWake);
            continue;
        }
        if (result.status != IoStatus::Done) continue;
        Accepted accepted;
        accepted.socket.Reset(static_cast<int>(result.count));
        accepted.identity = std::make_shared<PeerIdentity>();
        // Another user's process is dropped unheard.
        if (!ReadPeerIdentity(accepted.socket.get(), accepted.identity.get()) ||
            accepted.identity->uid != ::geteuid())
            continue;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fWaiting.push_back(std::move(accepted));
        }
        Signal(fWake);
    }
}

}  // namespace zel
