// SPDX-License-Identifier: MIT
#include "BenchProcess.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {
// Children started and not yet stopped: StartChild adds to the list and StopChild removes from it,
// with no lock around either.
std::vector<pid_t>& Children() {
    static std::vector<pid_t> children;
    return children;
}
}  // namespace

pid_t StartChild(const std::function<void()>& body) {
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // A benchmark killed from outside must not leave its peers running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between fork and prctl, and then no death signal would come; a
        // changed parent id reveals it.
        if (getppid() != parent) _exit(1);
        body();
        // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
        // from the parent.
        _exit(0);
    }
    if (child > 0) Children().push_back(child);
    return child;
}

void StopChild(pid_t child) {
    // Keeps StartChild's -1 away from kill, which would take it as every process it may signal.
    if (child <= 0) return;
    kill(child, SIGTERM);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    auto& children = Children();
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
}

void StopChildren() {
    // Iterates over a copy, because StopChild erases from the list itself.
    std::vector<pid_t> children = Children();
    for (pid_t child : children) StopChild(child);
}

double ContextSwitchesOfAll() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    double total = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
    // The children are single-threaded: their main thread's counts are theirs.
    for (pid_t child : Children()) {
        // A status file that cannot be opened yields no lines and adds nothing.
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stod(line.substr(line.find(':') + 1));
    }
    return total;
}

// `before` must be read with the same children running, since a stopped child takes its whole
// count out of the total. Going from 1000 to 5000 over 2000 iterations gives 2.
void ReportContextSwitches(benchmark::State& state, double before) {
    if (state.iterations() > 0)
        state.counters["switches"] =
            (ContextSwitchesOfAll() - before) / static_cast<double>(state.iterations());
}

const std::string& BenchDirectory() {
    static const std::string directory = [] {
        // mkdtemp replaces the X's in place, so the path must be a writable string; an empty
        // result means failure.
        std::string path = (std::filesystem::temp_directory_path() / "xtui-bench-XXXXXX").string();
        return std::string(mkdtemp(path.data()) ? path : "");
    }();
    return directory;
}

void RemoveBenchDirectory() {
    std::error_code ignored;
    if (!BenchDirectory().empty()) std::filesystem::remove_all(BenchDirectory(), ignored);
}
