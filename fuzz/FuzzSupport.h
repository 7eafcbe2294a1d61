// SPDX-License-Identifier: MIT
// What every fuzz target shares: log lines are expected and dropped, and a broken property ends
// the run with a message.
#ifndef XTUI_FUZZ_FUZZ_SUPPORT_H
#define XTUI_FUZZ_FUZZ_SUPPORT_H

#include <zel/ZelLog.h>
#include <cstdio>
#include <cstdlib>

inline void FuzzSilenceLog() {
    static bool silenced = [] {
        ZelLogSetSink([](int32_t, const char*, void*) {}, nullptr);
        return true;
    }();
    (void)silenced;
}

#define FUZZ_CHECK(condition)                                                                \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                         \
        }                                                                                    \
    } while (0)

#endif
