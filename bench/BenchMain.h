// The groups of the benchmark executable, registered before the run.
#ifndef XTUI_BENCH_BENCH_MAIN_H
#define XTUI_BENCH_BENCH_MAIN_H

#include <string>

void RegisterCodecBenchmarks();
void RegisterMessageBenchmarks();
void RegisterPartsBenchmarks();

// The message bodies of the round trips: xtui's encoding of the "request" and "catalogue" data
// sets (the bytes the port, the socketpair and the bus all carry), and the agent's reply.
struct MessageBodies {
    std::string request;
    std::string catalogue;
    std::string reply;
};
const MessageBodies& TheMessageBodies();

#ifdef XTUI_BENCH_HAVE_DBUS
// Adds the D-Bus rows to the round-trip groups.
void RegisterDBusBenchmarks(const std::string& requestGroup, const std::string& catalogueGroup);
#endif

#endif
