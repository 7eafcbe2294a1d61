// SPDX-License-Identifier: MIT
// Logging: one line per call. Levels follow syslog: 0 emergency ... 3 error ... 7 debug.
// Format directives: %d %i %u %x %ld %lu %lld %zu %s %c %p %% as in printf, and %@ for an
// object's description (ZelCopyDescription; "(null)" for null).
#ifndef ZEL_LOG_H
#define ZEL_LOG_H

#include <zel/ZelBase.h>

ZEL_EXTERN_C_BEGIN

enum {
    kZelLogLevelEmergency = 0,
    kZelLogLevelAlert = 1,
    kZelLogLevelCritical = 2,
    kZelLogLevelError = 3,
    kZelLogLevelWarning = 4,
    kZelLogLevelNotice = 5,
    kZelLogLevelInfo = 6,
    kZelLogLevelDebug = 7
};

// Receives each formatted line (no newline at the end; a newline inside the text is turned into
// a space, so one call is always one line). It is called under the sink's lock: it must not call
// ZelLog or ZelLogSetSink itself.
typedef void (*ZelLogSink)(int32_t level, const char* line, void* context);

// Writes the formatted line to the installed sink, or else to standard error.
ZEL_EXPORT void ZelLog(int32_t level, const char* format, ...);
// Installs a process-wide sink (null restores standard error). Returns nothing; thread-safe.
ZEL_EXPORT void ZelLogSetSink(ZelLogSink sink, void* context);

ZEL_EXTERN_C_END

#endif
