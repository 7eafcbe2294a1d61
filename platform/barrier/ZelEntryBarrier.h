// SPDX-License-Identifier: MIT
// The C entry points of libzel and libxtui run C++ that can throw (std::bad_alloc from a
// container, a std::system_error from a lock). No exception may cross into a C caller: at each
// such entry a barrier turns one into the entry's failure value. The unwinding of a cancelled
// thread is not an error and passes through, the owners releasing what they hold on the way;
// swallowing it would abort the process.
//
// Header-only and below every room of libzel (values, ports and app all reach it), and shared
// with libxtui, so that the catch is written once.
#ifndef ZEL_BARRIER_ZEL_ENTRY_BARRIER_H
#define ZEL_BARRIER_ZEL_ENTRY_BARRIER_H

#include <cxxabi.h>

#include <zel/ZelLog.h>
#include <exception>

// Runs `body`; when it throws, the result is `onFailure(what)` instead, `what` being the
// exception's text (null when it is no std::exception).
template <typename Body, typename OnFailure>
auto ZelRunBehindBarrier(Body&& body, OnFailure&& onFailure) -> decltype(body()) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& error) {
        return onFailure(error.what());
    } catch (...) {
        return onFailure(nullptr);
    }
}

// libzel's entries: `failed` and one log line naming the entry.
template <typename Result, typename Body>
Result ZelEntryBarrier(const char* entry, Result failed, Body&& body) {
    return ZelRunBehindBarrier(body, [&](const char* what) -> Result {
        if (what) ZelLog(kZelLogLevelError, "*** %s failed: %s", entry, what);
        else ZelLog(kZelLogLevelError, "*** %s failed", entry);
        return failed;
    });
}

template <typename Body>
void ZelEntryBarrierVoid(const char* entry, Body&& body) {
    ZelEntryBarrier(entry, 0, [&] {
        body();
        return 0;
    });
}

#endif
