// SPDX-License-Identifier: MIT
// Lines dropped by the rate limits are reported about a second later, in one line per client.
#ifndef XTUI_AGENT_SUPPRESSED_REPORT_H
#define XTUI_AGENT_SUPPRESSED_REPORT_H

#include "EventLoop.h"

class Console;
class MessageLog;

class SuppressedReport {
public:
    // `log` may be null (no --log).
    SuppressedReport(EventLoop& loop, Console& console, MessageLog* log)
        : fLoop(loop), fConsole(console), fLog(log) {}
    ~SuppressedReport() { ReportNow(); }
    SuppressedReport(const SuppressedReport&) = delete;
    SuppressedReport& operator=(const SuppressedReport&) = delete;

    // After the port's requests were handled: a report in a second, when lines were dropped and
    // none is due yet.
    void ScheduleIfNeeded();
    void ReportNow();

private:
    EventLoop& fLoop;
    Console& fConsole;
    MessageLog* fLog;
    EventLoop::TimerID fTimer = 0;
};

#endif
