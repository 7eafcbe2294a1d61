// SPDX-License-Identifier: MIT
#include "DescriptorLimits.h"

#include <algorithm>
#include <cstdint>

namespace {

// Descriptors kept apart from the clients: the log, the dialog's and notices' pipes, the port's
// own, standard streams.
constexpr rlim_t kReservedDescriptors = 64;
// Clients served at once, when descriptors allow: a program may ask from over a thousand threads.
constexpr rlim_t kMostConnections = 4096;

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

void SetClientLimits(__ZelMessagePort* port, rlim_t descriptors) {
    ZelMessagePortLimits limits;
    ZelMessagePortGetDefaultLimits(&limits);
    rlim_t connections = descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                                : descriptors / 2;
    limits.maxConnections =
        static_cast<uint32_t>(std::max<rlim_t>(1, std::min(connections, kMostConnections)));
    ZelMessagePortSetLimits(port, &limits);
}
