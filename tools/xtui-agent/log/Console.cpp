// SPDX-License-Identifier: MIT
#include "Console.h"

#include <unistd.h>

#include <cerrno>

// Writes lines to standard error, directly or, while a client is set, through StatusFor and its
// rate limit. WriteLine clears an open prompt line first and calls fAfterStatus afterwards, so the
// prompt can be drawn again. Refused lines are only counted in fLimit until ReportSuppressed takes
// the counts and prints them, past the limit. A write that fails for another reason than EINTR
// drops the rest of its text.
void Console::Write(const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

void Console::Status(const std::string& line) {
    if (fClient != kNoClient) {
        StatusFor(fClient, line);
        return;
    }
    WriteLine(line);
}

void Console::WriteLine(const std::string& line) {
    Write((fPromptLineOpen ? kClearLine : "") + std::string("xtui-agent: ") + line + "\n");
    if (fAfterStatus) fAfterStatus();
}

void Console::StatusFor(pid_t client, const std::string& line) {
    {
        // The lock ends before WriteLine, so an fAfterStatus that calls StatusFor again does not
        // lock fLimitLock twice.
        std::lock_guard<std::mutex> hold(fLimitLock);
        if (!fLimit.Admit(client)) return;
    }
    WriteLine(line);
}

bool Console::HasSuppressed() {
    std::lock_guard<std::mutex> hold(fLimitLock);
    return fLimit.HasSuppressed();
}

void Console::ReportSuppressed() {
    std::vector<std::pair<pid_t, uint64_t>> counts;
    {
        std::lock_guard<std::mutex> hold(fLimitLock);
        counts = fLimit.TakeSuppressed();
    }
    for (const auto& [client, count] : counts) {
        std::string from = client == kLibraryLines ? std::string("the message port")
                           : client == 0           ? std::string("other clients")
                                                   : "pid " + std::to_string(client);
        Write((fPromptLineOpen ? kClearLine : "") + std::string("xtui-agent: ") +
              std::to_string(count) + " lines from " + from + " suppressed (rate limit)\n");
    }
    if (!counts.empty() && fAfterStatus) fAfterStatus();
}
