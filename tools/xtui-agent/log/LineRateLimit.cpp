// SPDX-License-Identifier: MIT
#include "LineRateLimit.h"

#include <algorithm>

// Lets a line pass when Take finds a whole line in the client's bucket and then in fAll. Refill is
// worked out from the time passed at each call, so no timer is needed. Refused lines add up in the
// client's bucket until TakeSuppressed hands them out. Nothing here locks, so threads that share
// an object need a lock around it.
LineRateLimit::LineRateLimit(Rate perClient, Rate allClients)
    : fPerClient(perClient), fAllClients(allClients) {
    fAll.lines = allClients.burst;
    fAll.filled = Clock::now();
}

bool LineRateLimit::Take(Bucket& bucket, const Rate& rate, Clock::time_point now) {
    std::chrono::duration<double> passed = now - bucket.filled;
    // At 5 lines a second, a bucket holding 0.5 has 1.5 after 200 ms: one line passes and 0.5
    // stays.
    if (passed.count() > 0) {
        bucket.lines = std::min(rate.burst, bucket.lines + passed.count() * rate.perSecond);
        bucket.filled = now;
    }
    if (bucket.lines < 1) return false;
    bucket.lines -= 1;
    return true;
}

LineRateLimit::Bucket& LineRateLimit::BucketOf(pid_t client, Clock::time_point now) {
    auto found = fClients.find(client);
    if (found != fClients.end()) return found->second;
    if (fClients.size() >= kMaxClients) {
        // Forget the clients whose buckets are full again and who owe no report.
        for (auto it = fClients.begin(); it != fClients.end();) {
            std::chrono::duration<double> passed = now - it->second.filled;
            bool full =
                it->second.lines + passed.count() * fPerClient.perSecond >= fPerClient.burst;
            it = full && !it->second.suppressed ? fClients.erase(it) : std::next(it);
        }
        // Pid 0 may still need its own entry, so the map can reach kMaxClients + 1.
        if (fClients.size() >= kMaxClients) client = 0;
    }
    auto [it, added] = fClients.try_emplace(client);
    if (added) {
        it->second.lines = fPerClient.burst;
        it->second.filled = now;
    }
    return it->second;
}

bool LineRateLimit::Admit(pid_t client, Clock::time_point now) {
    Bucket& bucket = BucketOf(client, now);
    // The client's own bucket first, so one flooding client does not drain the shared one.
    if (Take(bucket, fPerClient, now) && Take(fAll, fAllClients, now)) return true;
    // Counts clients, not lines: only a client's first drop since the last report raises
    // fSuppressedClients. A drop due to an empty fAll counts here too.
    if (bucket.suppressed++ == 0) ++fSuppressedClients;
    return false;
}

std::vector<std::pair<pid_t, uint64_t>> LineRateLimit::TakeSuppressed() {
    std::vector<std::pair<pid_t, uint64_t>> counts;
    for (auto& [client, bucket] : fClients) {
        if (!bucket.suppressed) continue;
        counts.emplace_back(client, bucket.suppressed);
        bucket.suppressed = 0;
    }
    fSuppressedClients = 0;
    return counts;
}
