// For any input: what the reader makes of it, flattened and read back, is equal to it, the second
// reading ends exactly at the end of the flattened bytes, and flattening that again gives the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "FuzzSupport.h"
#include "codec/TZelFlattenContext.h"
#include "codec/TZelResurrectContext.h"

namespace {

zel::MutableRef<__ZelData> FlattenToStream(const void* value, bool* ok) {
    zel::MutableRef<__ZelData> stream =
        zel::MutableRef<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    TZelFlattenContext context(stream.get(), false);
    context.Flatten(value);
    *ok = context.IsOK();
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSilenceLog();
    TZelResurrectContext reader(data, size);
    zel::Ref<void> value = zel::Ref<void>::Adopt(reader.Resurrect());
    if (!value) return 0;

    bool ok = false;
    zel::MutableRef<__ZelData> first = FlattenToStream(value.get(), &ok);
    FUZZ_CHECK(ok);
    const uint8_t* bytes = ZelDataGetBytePtr(first.get());
    size_t length = static_cast<size_t>(ZelDataGetLength(first.get()));
    FUZZ_CHECK(length >= 8);

    TZelResurrectContext again(bytes, length);
    zel::Ref<void> back = zel::Ref<void>::Adopt(again.Resurrect());
    FUZZ_CHECK(back);
    FUZZ_CHECK(!again.HasFailed());
    FUZZ_CHECK(again.GetCursor() == bytes + length);
    FUZZ_CHECK(ZelEqual(back.get(), value.get()));

    zel::MutableRef<__ZelData> second = FlattenToStream(back.get(), &ok);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(ZelDataGetLength(second.get()) == ZelDataGetLength(first.get()));
    FUZZ_CHECK(memcmp(ZelDataGetBytePtr(second.get()), bytes, length) == 0);
    return 0;
}
