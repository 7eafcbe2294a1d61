// SPDX-License-Identifier: MIT
// Child processes of the benchmark (the agents, the echo peers, the private bus daemon): each dies
// with the benchmark, and StopChildren ends those still running before the benchmark exits.
#ifndef XTUI_BENCH_BENCH_PROCESS_H
#define XTUI_BENCH_BENCH_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>

// Runs `body` in a forked child, which exits when body returns. -1 when fork fails.
pid_t StartChild(const std::function<void()>& body);
// SIGTERM, then waits for it.
void StopChild(pid_t child);
void StopChildren();

// Context switches so far of this process (all its threads) and of every child still running:
// the wake-ups a cross-process row costs, read before and after its loop.
double ContextSwitchesOfAll();
// Sets the row's "switches" counter: context switches per iteration since `before`.
namespace benchmark {
class State;
}
void ReportContextSwitches(benchmark::State& state, double before);

// A fresh private directory (mode 0700) under the temporary directory, removed with its contents
// by RemoveBenchDirectory.
const std::string& BenchDirectory();
void RemoveBenchDirectory();

#endif
