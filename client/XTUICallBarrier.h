// SPDX-License-Identifier: MIT
// No exception crosses into a C caller of libxtui: by the time one is caught, the exchange's
// owners have released the codec context, the reply, the reply block, the stream block and the
// channel. The call then reports what it reports when no answer came (null, nothing written), and
// logs nothing: the library's calls never do. A cancelled thread unwinds on through it.
#ifndef XTUI_CLIENT_XTUI_CALL_BARRIER_H
#define XTUI_CLIENT_XTUI_CALL_BARRIER_H

#include <type_traits>

#include "ZelEntryBarrier.h"

template <typename Body>
auto XTUICallBehindBarrier(Body&& body) -> decltype(body()) {
    using Result = decltype(body());
    return ZelRunBehindBarrier(body, [](const char*) -> Result {
        if constexpr (!std::is_void_v<Result>) return Result{};
    });
}

#endif
