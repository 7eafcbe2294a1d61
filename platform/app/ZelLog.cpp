// SPDX-License-Identifier: MIT
// Logging: printf-style directives plus %@ for an object's description, one line per call, to
// the installed sink or else to standard error in a single write so that lines of concurrent
// threads and processes do not interleave.
#include <errno.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <zel/ZelLog.h>
#include "ZelEntryBarrier.h"
#include "ZelObject.h"

#include <zel/ZelString.h>
#include <exception>

namespace {

std::mutex sSinkMutex;
ZelLogSink sSink = nullptr;
void* sSinkContext = nullptr;

void AppendFormatted(std::string& line, const char* spec, ...) {
    char small[128];
    va_list args;
    va_start(args, spec);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(small, sizeof small, spec, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        line.append(small, static_cast<size_t>(length));
    } else if (length > 0) {
        std::string large(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(large.data(), large.size(), spec, again);
        line.append(large.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

void AppendDescription(std::string& line, const void* object) {
    const __ZelString* description = ZelCopyDescription(object);
    if (!description) return;
    ZelIndex length = 0;
    if (const char* utf8 = ZelStringGetUTF8Ptr(description, &length))
        line.append(utf8, static_cast<size_t>(length));
    ZelRelease(description);
}

// Expands one directive starting after its '%'; returns the position after it.
const char* ExpandDirective(std::string& line, const char* p, va_list& args) {
    std::string spec = "%";
    while (*p && strchr("-+ #0", *p)) spec += *p++;
    int stars[2];
    int starCount = 0;
    auto takeNumber = [&]() {
        if (*p == '*') {
            stars[starCount++] = va_arg(args, int);
            spec += *p++;
            return;
        }
        while (*p >= '0' && *p <= '9') spec += *p++;
    };
    takeNumber();
    if (*p == '.') {
        spec += *p++;
        takeNumber();
    }
    std::string length;
    while (*p && strchr("hlzjtL", *p)) length += *p++;
    char conversion = *p;
    if (!conversion) {
        line += spec + length;
        return p;
    }
    ++p;
    spec += length;
    spec += conversion;
    // Widths given by '*' pass through as arguments of the inner call.
    auto emit = [&](auto value) {
        if (starCount == 2) AppendFormatted(line, spec.c_str(), stars[0], stars[1], value);
        else if (starCount == 1) AppendFormatted(line, spec.c_str(), stars[0], value);
        else AppendFormatted(line, spec.c_str(), value);
    };
    switch (conversion) {
        case '%': line += '%'; break;
        case '@': AppendDescription(line, va_arg(args, const void*)); break;
        case 'd':
        case 'i':
            if (length == "ll" || length == "j") emit(va_arg(args, long long));
            else if (length == "l" || length == "z" || length == "t") emit(va_arg(args, long));
            else emit(va_arg(args, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (length == "ll" || length == "j") emit(va_arg(args, unsigned long long));
            else if (length == "l" || length == "z" || length == "t")
                emit(va_arg(args, unsigned long));
            else emit(va_arg(args, unsigned int));
            break;
        case 'c': emit(va_arg(args, int)); break;
        case 's': {
            const char* text = va_arg(args, const char*);
            emit(text ? text : "(null)");
            break;
        }
        case 'p': emit(va_arg(args, void*)); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L") emit(va_arg(args, long double));
            else emit(va_arg(args, double));
            break;
        default:
            // Unknown directive: shown as written, no argument taken.
            line += spec;
            break;
    }
    return p;
}

void Deliver(int32_t level, const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(sSinkMutex);
        if (sSink) {
            sSink(level, line.c_str(), sSinkContext);
            return;
        }
    }
    std::string out = program_invocation_short_name;
    out += "[" + std::to_string(getpid()) + "]: " + line + "\n";
    const char* cursor = out.data();
    size_t left = out.size();
    while (left) {
        ssize_t written = write(STDERR_FILENO, cursor, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        cursor += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void ZelLog(int32_t level, const char* format, ...) {
    if (!format) return;
    std::string line;
    bool formatted = true;
    va_list args;
    va_start(args, format);
    // Out of memory the line is lost, never the caller: nothing thrown here leaves the call.
    try {
        for (const char* p = format; *p;) {
            if (*p != '%') {
                const char* next = strchr(p, '%');
                size_t run = next ? static_cast<size_t>(next - p) : strlen(p);
                line.append(p, run);
                p += run;
                continue;
            }
            p = ExpandDirective(line, p + 1, args);
        }
    } catch (const std::exception&) {
        formatted = false;
    }
    va_end(args);
    if (!formatted) return;
    // One call is one line: embedded newlines would break that promise for line-based readers.
    for (char& c : line)
        if (c == '\n') c = ' ';
    // A failing sink is not logged (that would recurse); a cancelled thread, in the write to
    // standard error, unwinds on.
    ZelRunBehindBarrier([&] { Deliver(level, line); }, [](const char*) {});
}

void ZelLogSetSink(ZelLogSink sink, void* context) {
    std::lock_guard<std::mutex> lock(sSinkMutex);
    sSink = sink;
    sSinkContext = context;
}
