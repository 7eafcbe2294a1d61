// SPDX-License-Identifier: MIT
// Takes clients off a local port's listen queue on a thread of its own and records who each is
// (ZelPeerIdentity) at once, so that the moment a client is identified never waits behind the
// port's own thread, however long that is busy with another client's request. Whether a client
// is let in is still decided on the port's thread (ZelLocalPortAdmission.cpp), which takes the
// accepted clients from here when the wake-up descriptor says some wait.
#ifndef ZEL_LOCAL_PORT_ACCEPTOR_H
#define ZEL_LOCAL_PORT_ACCEPTOR_H

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zel/ZelFd.h>

#include "ZelPeerIdentity.h"

namespace zel {

class PortAcceptor {
public:
    struct Accepted {
        Fd socket;
        std::shared_ptr<PeerIdentity> identity;
    };

    PortAcceptor() = default;
    ~PortAcceptor() { Stop(); }
    PortAcceptor(const PortAcceptor&) = delete;
    PortAcceptor& operator=(const PortAcceptor&) = delete;

    // Accepts on `listener` (not owned) and writes to `wake` (an eventfd, not owned) whenever
    // clients wait to be taken or the process ran out of descriptors. At most `maxWaiting`
    // accepted clients wait, fewer as the port fills (SetConnected); past that the thread
    // accepts no more until they are taken.
    bool Start(int listener, int wake, size_t maxWaiting);
    // Ends the thread and closes the clients no one took. Safe to call more than once.
    void Stop();
    void SetMaxWaiting(size_t maxWaiting);
    // How many clients the port has let in. Those waiting and those let in together stay within
    // `maxWaiting`, and a few more so that a newcomer can still take an idle client's place: a
    // port whose thread falls behind a burst of connections does not hold twice its descriptors.
    void SetConnected(size_t connected);

    // The clients accepted since the last call, in order. *outOfDescriptors: the thread has
    // stopped accepting because the process had no descriptor to spare; Resume starts it again.
    std::vector<Accepted> Take(bool* outOfDescriptors);
    void Resume();

private:
    void Run(int listener);
    void Poke();
    size_t RoomLocked() const;

    std::thread fThread;
    Fd fControl;  // eventfd: stop, resume, room again
    int fWake = -1;
    std::mutex fMutex;
    std::deque<Accepted> fWaiting;
    size_t fMaxWaiting = 1;
    size_t fConnected = 0;
    bool fStopping = false;
    bool fOutOfDescriptors = false;
};

}  // namespace zel

#endif
