// SPDX-License-Identifier: MIT
#include "ZelMessagePortRegistration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <zel/ZelMessagePort.h>

#include "ZelMessagePortPath.h"

namespace zel {

namespace {

// True when a process answers on `path`: a port held by an agent that does not take the lock
// (one not built on libzel) must not be taken over either.
bool SomeoneListens(const std::string& path) {
    Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return false;
    sockaddr_un address = SocketAddressForPath(path);
    if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    return errno == EAGAIN;  // a full listen queue: very much alive
}

void RemoveOwnSocket(Registration& registration) {
    if (registration.socketPath.empty() || !registration.socketInode) return;
    struct stat st;
    if (lstat(registration.socketPath.c_str(), &st) == 0 &&
        st.st_dev == registration.socketDevice && st.st_ino == registration.socketInode)
        unlink(registration.socketPath.c_str());
    registration.socketInode = 0;
}

// Opens the name's lock file and takes it: the first step of holding the name either way.
int32_t TakeNameLock(const std::string& name, Registration& r) {
    std::string directory, lockPath;
    if (ResolvePortDirectory(true, &directory) != PortDirectoryStatus::Ready)
        return kZelMessagePortRegisterBadDirectory;
    if (!PortPathsForName(directory, name, &r.socketPath, &lockPath))
        return kZelMessagePortRegisterBadDirectory;

    r.lock.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!r.lock) return kZelMessagePortRegisterSystemError;
    struct stat st;
    if (fstat(r.lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return kZelMessagePortRegisterBadDirectory;
    if (flock(r.lock.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? kZelMessagePortRegisterNameInUse
                                    : kZelMessagePortRegisterSystemError;
    return kZelMessagePortRegisterOK;
}

// True when `fd` is a listening Unix stream socket bound to exactly `path`.
bool IsListenerAt(int fd, const std::string& path) {
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    length = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return false;
    sockaddr_un bound = {};
    length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        bound.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path))
        return false;
    size_t pathLength = strnlen(bound.sun_path, length - offsetof(sockaddr_un, sun_path));
    return std::string(bound.sun_path, pathLength) == path;
}

}  // namespace

int32_t AdoptPortListener(const std::string& name, int fd, Registration* registration) {
    Registration& r = *registration;
    r.listener.Reset(fd);
    if (fd < 0) return kZelMessagePortRegisterBadListener;
    // The lock first: an agent that already holds the name keeps it, listener or not.
    int32_t status = TakeNameLock(name, r);
    if (status != kZelMessagePortRegisterOK) return status;
    if (!IsListenerAt(fd, r.socketPath)) return kZelMessagePortRegisterBadListener;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return kZelMessagePortRegisterSystemError;
    // socketInode stays 0: the socket is the manager's, which listens on it again once we are gone.
    return kZelMessagePortRegisterOK;
}

int32_t RegisterPortName(const std::string& name, Registration* registration) {
    Registration& r = *registration;
    int32_t status = TakeNameLock(name, r);
    if (status != kZelMessagePortRegisterOK) return status;
    struct stat st;

    // Holding the lock, whatever socket is left at the path belongs to a process that died.
    if (lstat(r.socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return kZelMessagePortRegisterSystemError;
        if (SomeoneListens(r.socketPath)) return kZelMessagePortRegisterNameInUse;
        if (unlink(r.socketPath.c_str()) != 0 && errno != ENOENT)
            return kZelMessagePortRegisterSystemError;
    }

    r.listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!r.listener) return kZelMessagePortRegisterSystemError;
    sockaddr_un address = SocketAddressForPath(r.socketPath);
    if (bind(r.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == EADDRINUSE ? kZelMessagePortRegisterNameInUse
                                   : kZelMessagePortRegisterSystemError;
    if (lstat(r.socketPath.c_str(), &st) == 0) {
        r.socketDevice = st.st_dev;
        r.socketInode = st.st_ino;
    }
    if (listen(r.listener.get(), SOMAXCONN) != 0) return kZelMessagePortRegisterSystemError;
    return kZelMessagePortRegisterOK;
}

void ReleasePortName(Registration& registration) {
    RemoveOwnSocket(registration);
    registration.listener.Reset();
    registration.lock.Reset();  // last: the name is free only once the socket is gone
}

}  // namespace zel
