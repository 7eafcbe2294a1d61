// SPDX-License-Identifier: MIT
// The bounded reader on any bytes: no crash, no read outside them (libFuzzer hands each input in
// a heap block of exactly its size), no leak, and the cursor never leaves them.
#include <zel/Zel.h>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "TZelResurrectContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSilenceLog();
    TZelResurrectContext context(data, size);
    // Two reads: the second starts wherever the first stopped, as a container's next member does.
    for (int i = 0; i < 2; ++i) {
        const void* value = context.Resurrect();
        FUZZ_CHECK(context.GetCursor() >= data && context.GetCursor() <= data + size);
        if (value) ZelRelease(value);
    }
    return 0;
}
