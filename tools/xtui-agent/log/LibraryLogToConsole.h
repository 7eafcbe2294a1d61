// SPDX-License-Identifier: MIT
// The platform library's lines go out through the console, under one rate limit of their own: a
// client that sends bad frames in a loop must not flood the journal through them either.
#ifndef XTUI_AGENT_LIBRARY_LOG_TO_CONSOLE_H
#define XTUI_AGENT_LIBRARY_LOG_TO_CONSOLE_H

class Console;

// Installs the sink for the life of the console it writes to.
class LibraryLogToConsole {
public:
    explicit LibraryLogToConsole(Console& console);
    ~LibraryLogToConsole();
    LibraryLogToConsole(const LibraryLogToConsole&) = delete;
    LibraryLogToConsole& operator=(const LibraryLogToConsole&) = delete;
};

#endif
