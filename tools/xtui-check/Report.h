// SPDX-License-Identifier: MIT
// The kit's verdicts: one line per case as it is decided, a summary, or the whole as JSON.
#ifndef XTUI_CHECK_REPORT_H
#define XTUI_CHECK_REPORT_H

#include <cstdio>
#include <string>
#include <vector>

namespace kit {

class Report {
public:
    explicit Report(bool json) : fJSON(json) {}
    // `section` is where docs/protocol.md says what the case checks; an empty failure passes.
    void Add(const std::string& name, const std::string& section, const std::string& failure);
    // Prints the summary (or the JSON document); the exit status: 0 only when every case passed
    // and there was at least one.
    int Finish(const std::string& subject);
    bool AllPassed() const { return fFailed == 0; }

private:
    struct Entry {
        std::string name, section, failure;
    };
    bool fJSON;
    std::vector<Entry> fEntries;
    int fFailed = 0;
};

}  // namespace kit

#endif
