// SPDX-License-Identifier: MIT
// How many lines one client can make the agent write: a client that floods the port must not fill
// the disk through the log or the journal through standard error. Each client (by pid) has a
// bucket of lines that refills at a steady rate, and all clients together share one more; a line
// that finds either bucket empty is not written but counted, and the count comes out later as one
// "suppressed" line for that client.
//
// The numbers (also in docs/agent.md): a client may write 20 lines at once and 5 a second after
// that; all clients together 200 at once and 50 a second.
#ifndef XTUI_AGENT_LINE_RATE_LIMIT_H
#define XTUI_AGENT_LINE_RATE_LIMIT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class LineRateLimit {
public:
    using Clock = std::chrono::steady_clock;
    struct Rate {
        double burst;      // lines that may come at once
        double perSecond;  // lines the bucket gains each second
    };
    static constexpr Rate kPerClient = {20, 5};
    static constexpr Rate kAllClients = {200, 50};
    // The clients tracked at once; past this, new clients share the bucket of pid 0.
    static constexpr size_t kMaxClients = 4096;

    explicit LineRateLimit(Rate perClient = kPerClient, Rate allClients = kAllClients);

    // True when `client` may write a line now; false when the line is to be dropped (it is then
    // counted against that client).
    bool Admit(pid_t client, Clock::time_point now = Clock::now());
    // True when some lines were dropped and not yet reported.
    bool HasSuppressed() const { return fSuppressedClients > 0; }
    // The clients with dropped lines and how many each, in no order; the counts start again.
    std::vector<std::pair<pid_t, uint64_t>> TakeSuppressed();

private:
    struct Bucket {
        double lines = 0;
        Clock::time_point filled;
        uint64_t suppressed = 0;
    };
    Rate fPerClient, fAllClients;
    Bucket fAll;
    std::unordered_map<pid_t, Bucket> fClients;
    size_t fSuppressedClients = 0;

    static bool Take(Bucket& bucket, const Rate& rate, Clock::time_point now);
    Bucket& BucketOf(pid_t client, Clock::time_point now);
};

#endif
