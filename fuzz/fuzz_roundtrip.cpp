// SPDX-License-Identifier: MIT
// For any input: what the reader makes of it, flattened and read back, is equal to it, the second
// reading ends exactly at the end of the flattened bytes, and flattening that again gives the same
// bytes.
#include <zel/Zel.h>
#include <zel/ZelRef.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "ZelStreamBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSilenceLog();
    zel::Ref<const void> value = ZelStreamCopyValue(data, size);
    if (!value) return 0;

    ZelStreamStatus status;
    zel::Ref<__ZelData> first = ZelStreamCreateBlock(value.get(), &status);
    FUZZ_CHECK(status.ok);
    const uint8_t* bytes = ZelDataGetBytePtr(first.get());
    size_t length = static_cast<size_t>(ZelDataGetLength(first.get()));
    FUZZ_CHECK(length >= 8);

    zel::Ref<const void> back = ZelStreamCopyValue(bytes, length, &status);
    FUZZ_CHECK(back);
    FUZZ_CHECK(status.ok);
    FUZZ_CHECK(status.consumed == length);
    FUZZ_CHECK(ZelEqual(back.get(), value.get()));

    zel::Ref<__ZelData> second = ZelStreamCreateBlock(back.get(), &status);
    FUZZ_CHECK(status.ok);
    FUZZ_CHECK(ZelDataGetLength(second.get()) == ZelDataGetLength(first.get()));
    FUZZ_CHECK(memcmp(ZelDataGetBytePtr(second.get()), bytes, length) == 0);
    return 0;
}
