// SPDX-License-Identifier: MIT
#include "Report.h"

#include "ZelJSONText.h"

namespace kit {

// Collects case results and turns them into output and an exit status. Add stores each result and,
// in text mode, prints it at once; in JSON mode nothing is printed until Finish, so that stdout
// holds a single document. Finish therefore comes last, after every Add.
void Report::Add(const std::string& name, const std::string& section, const std::string& failure) {
    fEntries.push_back({name, section, failure});
    if (!failure.empty()) ++fFailed;
    if (fJSON) return;
    if (failure.empty()) std::printf("ok    %s\n", name.c_str());
    else std::printf("FAIL  %s: %s\n", name.c_str(), failure.c_str());
    std::fflush(stdout);
}

int Report::Finish(const std::string& subject) {
    // Passes are derived, not counted: 5 entries with 2 failed give 3.
    const int passed = static_cast<int>(fEntries.size()) - fFailed;
    if (fJSON) {
        std::vector<std::string> cases;
        for (const Entry& e : fEntries) {
            std::string line = "{\"name\":" + ZelJSONQuoted(e.name) +
                               ",\"section\":" + ZelJSONQuoted(e.section) +
                               ",\"ok\":" + (e.failure.empty() ? "true" : "false");
            if (!e.failure.empty()) line += ",\"failure\":" + ZelJSONQuoted(e.failure);
            cases.push_back(line + "}");
        }
        std::printf("{\"subject\":%s,\"passed\":%d,\"failed\":%d,\"cases\":%s}\n",
                    ZelJSONQuoted(subject).c_str(), passed, fFailed, ZelJSONList(cases).c_str());
    } else {
        std::printf("%s: %d of %zu cases passed, %d failed\n", subject.c_str(), passed,
                    fEntries.size(), fFailed);
    }
    std::fflush(stdout);
    // A run without cases returns 1, so a check that never got going cannot look like a success.
    return fFailed == 0 && !fEntries.empty() ? 0 : 1;
}

}  // namespace kit
