// The benchmark executable: the codec and message groups in one process, so that the ratios hold
// on a noisy machine. --xtui_report=FILE writes the markdown tables there after the run.
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "BenchMain.h"
#include "BenchProcess.h"
#include "BenchReport.h"

int main(int argc, char** argv) {
    std::string reportPath;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--xtui_report=", 14) == 0)
            reportPath = argv[i] + 14;
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());

    // Ports of this run live in a directory of their own, never in the user's.
    if (BenchDirectory().empty()) {
        std::cerr << "cannot make a private directory\n";
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", BenchDirectory().c_str(), 1);

    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    RegisterCodecBenchmarks();
    RegisterMessageBenchmarks();
    RegisterPartsBenchmarks();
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
