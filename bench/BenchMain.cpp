// SPDX-License-Identifier: MIT
// The benchmark executable: the codec and message groups in one process, so that the ratios hold
// on a noisy machine. --xtui_report=FILE writes the markdown tables there after the run.
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "BenchMain.h"
#include "BenchProcess.h"
#include "BenchReport.h"

int main(int argc, char** argv) {
    std::string reportPath;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--xtui_report=", 14) == 0) {
            reportPath = argv[i] + 14;
            continue;
        }
        arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());

    // Ports of this run live in a directory of their own, never in the user's; so do the desktop
    // entries that the full call's name lookup reads.
    if (BenchDirectory().empty()) {
        std::cerr << "cannot make a private directory\n";
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", BenchDirectory().c_str(), 1);
    for (int entries : {10, 500, 5000})
        for (int copy : {0, 1, 2}) UseBenchDesktopEntries(entries, copy);
    UseBenchDesktopEntries(10);
    // The name lookup does not trust modification times of the last second, and this executable
    // (a program of one of the entries) has most likely just been linked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    RegisterCodecBenchmarks();
    RegisterMessageBenchmarks();
    RegisterPartsBenchmarks();
    RegisterScaleBenchmarks();
    benchmark::RunSpecifiedBenchmarks(&TheBenchReport());
    benchmark::Shutdown();

    StopChildren();
    RemoveBenchDirectory();
    if (!reportPath.empty()) {
        std::ofstream report(reportPath);
        report << TheBenchReport().Markdown();
        if (!report) {
            std::cerr << "cannot write " << reportPath << "\n";
            return 1;
        }
    }
    return 0;
}
