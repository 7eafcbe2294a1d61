// SPDX-License-Identifier: MIT
#include "LibraryLogToConsole.h"

#include <cstdint>

#include <zel/ZelLog.h>

#include "Console.h"

namespace {

// Passes the library's lines to StatusFor, with the Console as the sink's context; the destructor
// removes the sink, so the Console must outlive this object.
void LibraryLogSink(int32_t, const char* line, void* context) {
    static_cast<Console*>(context)->StatusFor(Console::kLibraryLines, line);
}

}  // namespace

LibraryLogToConsole::LibraryLogToConsole(Console& console) {
    ZelLogSetSink(LibraryLogSink, &console);
}

LibraryLogToConsole::~LibraryLogToConsole() { ZelLogSetSink(nullptr, nullptr); }
