// SPDX-License-Identifier: MIT
// The JSON form on any text: no crash and no leak; text that makes a value gives JSON that makes
// an equal value with the same stream bytes.
#include <zel/Zel.h>
#include <zel/ZelRef.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "ZelJSON.h"
#include "ZelStreamBlock.h"

namespace {

std::string FlattenToString(const void* value) {
    zel::Ref<__ZelData> stream = ZelStreamCreateBlock(value);
    const char* bytes = reinterpret_cast<const char*>(ZelDataGetBytePtr(stream.get()));
    return std::string(bytes, static_cast<size_t>(ZelDataGetLength(stream.get())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSilenceLog();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    zel::Ref<const void> value = zel::Ref<const void>::Adopt(ZelJSONCreateValue(text, &error));
    if (!value) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    std::string json = ZelJSONCopyText(value.get(), false);
    zel::Ref<const void> back = zel::Ref<const void>::Adopt(ZelJSONCreateValue(json, &error));
    FUZZ_CHECK(back);
    FUZZ_CHECK(FlattenToString(back.get()) == FlattenToString(value.get()));
    FUZZ_CHECK(ZelJSONCopyText(back.get(), false) == json);
    return 0;
}
