// SPDX-License-Identifier: MIT
#include "ZelPeerIdentity.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace {

// Linux 6.5 and later; older kernels refuse the option and the identity has no pidfd.
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;
#endif

// Test-only: the port tests set this to an integer to make every re-read of a start time come
// out shifted by it, as if the pid now belonged to another process. It can only turn a check
// into a failure, never make one pass.
constexpr char kStartTimeShiftVariable[] = "ZEL_TEST_START_TIME_SHIFT";

uint64_t ReadStartTime(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return 0;
    char buffer[1024];
    ssize_t length = ::read(file.get(), buffer, sizeof buffer - 1);
    if (length <= 0) return 0;
    buffer[length] = '\0';
    // The command name (field 2) is in parentheses and may hold anything, ')' and spaces too:
    // the fields are counted from its last ')'.
    const char* field = std::strrchr(buffer, ')');
    if (!field) return 0;
    ++field;
    for (int number = 3; number <= 22; ++number) {
        while (*field == ' ') ++field;
        if (number == 22) {
            char* end = nullptr;
            unsigned long long value = std::strtoull(field, &end, 10);
            return end != field ? static_cast<uint64_t>(value) : 0;
        }
        field = std::strchr(field, ' ');
        if (!field) return 0;
    }
    return 0;
}

std::string ReadExecutable(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) return "";
    return std::string(target, static_cast<size_t>(length));
}

// A pidfd becomes readable once its process has exited. A poll cut short by a signal (the
// agent's children end all the time) is asked again; any other failure counts as exited, so
// that a check that cannot be made never passes.
bool HasExited(int pidfd) {
    pollfd p = {pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

uint64_t StartTimeShift() {
    const char* shift = std::getenv(kStartTimeShiftVariable);
    return shift ? std::strtoull(shift, nullptr, 10) : 0;
}

}  // namespace

bool ReadPeerIdentity(int socket, PeerIdentity* identity) {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    identity->pid = credentials.pid;
    identity->uid = credentials.uid;
    identity->gid = credentials.gid;
    int pidfd = -1;
    length = sizeof pidfd;
    // The kernel makes it close-on-exec: none of the agent's helpers inherits it.
    if (getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
        identity->pidfd.Reset(pidfd);
    if (credentials.pid <= 0) return true;
    // Read now, while the client waits for its frame to be read: later it may be gone. The pidfd
    // names the process that connected, so an executable read before it has exited is that
    // process's, and no start time is needed to tell it from a later one of the same pid (it is
    // read when asked for, PeerStartTime). Without a pidfd the start time does that: both reads
    // belong to one process when it reads the same before and after.
    if (identity->pidfd) {
        std::string executable = ReadExecutable(credentials.pid);
        if (!HasExited(identity->pidfd.get())) identity->executable = std::move(executable);
        return true;
    }
    uint64_t before = ReadStartTime(credentials.pid);
    std::string executable = ReadExecutable(credentials.pid);
    if (before != 0 && ReadStartTime(credentials.pid) == before) {
        identity->startTime = before;
        identity->executable = std::move(executable);
    }
    return true;
}

uint64_t PeerStartTime(const PeerIdentity& identity) {
    if (identity.startTime != 0 || !identity.pidfd || identity.pid <= 0) return identity.startTime;
    // The pidfd's process, if it has not exited: read between two looks at it.
    if (HasExited(identity.pidfd.get())) return 0;
    uint64_t startTime = ReadStartTime(identity.pid);
    return HasExited(identity.pidfd.get()) ? 0 : startTime;
}

bool PeerIsUnchanged(const PeerIdentity& identity) {
    if (identity.pid <= 0 || identity.executable.empty()) return false;
    uint64_t shift = StartTimeShift();
    if (identity.pidfd) {
        // The pidfd is the process that connected: while it has not exited, its pid names no
        // other process, so the start time need not be read again. The executable is read
        // between two looks at the pidfd, so that it is that process's. The test seam still
        // makes the pid look reused.
        return shift == 0 && !HasExited(identity.pidfd.get()) &&
               ReadExecutable(identity.pid) == identity.executable &&
               !HasExited(identity.pidfd.get());
    }
    // Without a pidfd only the start time tells the process from a later one of the same pid.
    if (identity.startTime == 0) return false;
    if (ReadStartTime(identity.pid) + shift != identity.startTime) return false;
    if (ReadExecutable(identity.pid) != identity.executable) return false;
    // Read again after the executable: the pid did not change hands in between.
    return ReadStartTime(identity.pid) + shift == identity.startTime;
}

}  // namespace zel
