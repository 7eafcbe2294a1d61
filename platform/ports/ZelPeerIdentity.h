// SPDX-License-Identifier: MIT
// Who is at the other end of an accepted connection, taken when the connection is accepted: the
// credentials the kernel recorded at connect, the process start time, the executable, and a
// pidfd where the kernel offers one. Taken that early, a client that exits right after sending
// is still known, and a pid that a later process reuses is not mistaken for the one that
// connected.
#ifndef ZEL_PEER_IDENTITY_H
#define ZEL_PEER_IDENTITY_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <zel/ZelFd.h>

namespace zel {

struct PeerIdentity {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // Clock ticks after boot (field 22 of /proc/<pid>/stat), read at accept where there is no
    // pidfd; 0: not read (PeerStartTime) or unknown.
    uint64_t startTime = 0;
    std::string executable;  // readlink of /proc/<pid>/exe; empty when it could not be read
    Fd pidfd;                // the process itself, where the kernel gives it out
};

// The identity of the peer of `socket`; false when its credentials cannot be had. What cannot
// be read of the process (it may be gone already) stays empty.
bool ReadPeerIdentity(int socket, PeerIdentity* identity);

// The start time of the process that connected: the one recorded, else, with a pidfd, read now
// while that process has not exited. 0 when it cannot be had.
uint64_t PeerStartTime(const PeerIdentity& identity);

// True only when it can be checked that the process that connected still runs, and still runs
// the executable recorded then. Anything that cannot be read answers false.
bool PeerIsUnchanged(const PeerIdentity& identity);

}  // namespace zel

#endif
