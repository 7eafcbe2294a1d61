// SPDX-License-Identifier: MIT
#include "SuppressedReport.h"

#include <chrono>

#include "Console.h"
#include "MessageLog.h"

// Keeps at most one timer pending for both the console and the log; fTimer is zeroed when it
// fires, so a later call can set another.
void SuppressedReport::ScheduleIfNeeded() {
    if (fTimer || !(fConsole.HasSuppressed() || (fLog && fLog->HasSuppressed()))) return;
    fTimer = fLoop.AddTimer(EventLoop::Clock::now() + std::chrono::seconds(1), [this] {
        fTimer = 0;
        ReportNow();
    });
}

void SuppressedReport::ReportNow() {
    fConsole.ReportSuppressed();
    if (fLog) fLog->ReportSuppressed();
}
