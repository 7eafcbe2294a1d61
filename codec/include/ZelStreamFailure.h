// SPDX-License-Identifier: MIT
// The first thing that went wrong in one flatten or one read of a stream, kept as a value beside
// the log line, so that a tool or the agent can say what and where without capturing the log.
#ifndef XTUI_CODEC_ZEL_STREAM_FAILURE_H
#define XTUI_CODEC_ZEL_STREAM_FAILURE_H

#include <cstddef>
#include <string>

struct ZelStreamFailure {
    // The log line's text without its leading "*** " (without the object description that the
    // line of an unknown kind carries).
    std::string what;
    // Reading: where the reader stood, counted from the first byte of the stream. Flattening: the
    // stream's length when the value could not be written (the bytes of the records before it).
    size_t offset = 0;
};

// printf-style text for a failure and its log line.
std::string ZelStreamFormatFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
