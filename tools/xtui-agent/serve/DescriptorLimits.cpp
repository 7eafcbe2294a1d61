// SPDX-License-Identifier: MIT
#include "DescriptorLimits.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <zel/ZelFd.h>

namespace {

// Descriptors kept apart from the clients: the log, the dialog's and notices' pipes, the port's
// own, standard streams.
constexpr rlim_t kReservedDescriptors = 64;
// Clients served at once, when descriptors allow: a program may ask from over a thousand threads.
constexpr rlim_t kMostConnections = 4096;

#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;  // Linux 6.5 and later
#endif

// Descriptors one client holds while connected: its socket, and the pidfd the port keeps of it
// where the kernel gives one out.
rlim_t DescriptorsPerClient() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 2;
    zel::Fd one(pair[0]), other(pair[1]);
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(one.get(), SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || pidfd < 0)
        return 1;
    zel::Fd held(pidfd);
    return 2;
}

}  // namespace

rlim_t RaiseDescriptorLimit() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

void SetClientLimits(__ZelMessagePort* port, rlim_t descriptors, double frameDeadline,
                     double silentDeadline) {
    ZelMessagePortLimits limits;
    ZelMessagePortGetDefaultLimits(&limits);
    rlim_t usable = descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                           : descriptors / 2;
    rlim_t connections = usable / DescriptorsPerClient();
    limits.maxConnections =
        static_cast<uint32_t>(std::max<rlim_t>(1, std::min(connections, kMostConnections)));
    limits.frameDeadline = frameDeadline > 0 ? frameDeadline : limits.frameDeadline;
    limits.silentDeadline = silentDeadline > 0 ? silentDeadline : limits.silentDeadline;
    ZelMessagePortSetLimits(port, &limits);
}
