// The C entry points of libzel run C++ that can throw (std::bad_alloc from a container, a
// std::system_error from a lock). No exception may cross into a C caller: at each such entry the
// barrier turns one into the entry's failure value and one log line. The unwinding of a cancelled
// thread is not an error and passes through, the owners releasing what they hold on the way.
#ifndef ZEL_APP_ZEL_ENTRY_BARRIER_H
#define ZEL_APP_ZEL_ENTRY_BARRIER_H

#include <cxxabi.h>

#include <zel/ZelLog.h>
#include <exception>

template <typename Result, typename Body>
Result ZelEntryBarrier(const char* entry, Result failed, Body&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& error) {
        ZelLog(kZelLogLevelError, "*** %s failed: %s", entry, error.what());
    } catch (...) {
        ZelLog(kZelLogLevelError, "*** %s failed", entry);
    }
    return failed;
}

template <typename Body>
void ZelEntryBarrierVoid(const char* entry, Body&& body) {
    ZelEntryBarrier(entry, 0, [&] {
        body();
        return 0;
    });
}

#endif
