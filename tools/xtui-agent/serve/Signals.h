// SPDX-License-Identifier: MIT
// The stop signals and SIGCHLD reach the event loop through a pipe: the handler only writes the
// signal's number, and everything else happens in the loop's callback.
#ifndef XTUI_AGENT_SIGNALS_H
#define XTUI_AGENT_SIGNALS_H

#include <zel/ZelFd.h>

class ChildReaper;
class EventLoop;

// Installs the handlers for SIGTERM, SIGINT, SIGHUP and SIGCHLD and ignores SIGPIPE. False (with
// errno) when the pipe cannot be made.
bool InstallSignalHandlers(zel::Fd& readEnd, zel::Fd& writeEnd);

// Watches the pipe's read end: an ended child is reaped, a stop signal stops the loop and is
// kept in *stopSignal.
void WatchSignals(EventLoop& loop, int readEnd, ChildReaper& reaper, int* stopSignal);

#endif
