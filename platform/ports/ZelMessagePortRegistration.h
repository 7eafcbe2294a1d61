// SPDX-License-Identifier: MIT
// Holding a port name: the lock file that makes the name ours, and the listening socket at the
// name's path. See docs/protocol.md, "Registering a port".
#ifndef ZEL_MESSAGE_PORT_REGISTRATION_H
#define ZEL_MESSAGE_PORT_REGISTRATION_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <zel/ZelFd.h>

namespace zel {

struct Registration {
    Fd lock;      // flock()ed for as long as it is held: the name is ours
    Fd listener;  // non-blocking, listening
    std::string socketPath;
    dev_t socketDevice = 0;  // the socket we bound, so that only it is ever removed
    ino_t socketInode = 0;
};

// Takes the name: a kZelMessagePortRegister... status. On failure the registration may hold
// some of its parts; Release puts them back.
int32_t RegisterPortName(const std::string& name, Registration* registration);

// Takes the name with a listening socket that a socket manager (a systemd socket unit) made at
// the name's path and passed on: the lock is taken as above; the socket must listen, for Unix
// stream connections, at exactly that path (kZelMessagePortRegisterBadListener otherwise). It is
// the registration's from then on, also on failure, and is closed but never removed on release.
int32_t AdoptPortListener(const std::string& name, int fd, Registration* registration);

// Gives the name up: removes our socket (only ours: a later agent may already have replaced it),
// closes the listener, and frees the name last.
void ReleasePortName(Registration& registration);

}  // namespace zel

#endif
