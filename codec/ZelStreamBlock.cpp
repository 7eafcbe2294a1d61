// SPDX-License-Identifier: MIT
#include "ZelStreamBlock.h"

#include <zel/ZelData.h>

#include "TZelFlattenContext.h"
#include "TZelResurrectContext.h"

zel::Ref<__ZelData> ZelStreamCreateBlock(const void* value, ZelStreamStatus* status) {
    auto block = zel::Ref<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    ZelStreamStatus result{false, 0, std::nullopt};
    if (block) {
        // The context takes its own reference to the block and drops it when it goes; the block
        // keeps the bytes written.
        TZelFlattenContext context(block.get(), false);
        context.MakeRoomAhead();
        context.Flatten(value);
        result.ok = context.IsOK();
        if (const ZelStreamFailure* failure = context.GetFirstFailure()) result.failure = *failure;
    }
    if (status) *status = std::move(result);
    return block;
}

zel::Ref<const void> ZelStreamCopyValue(const uint8_t* bytes, size_t length,
                                        ZelStreamStatus* status) {
    if (!bytes) {
        if (status) *status = ZelStreamStatus{false, 0, std::nullopt};
        return {};
    }
    TZelResurrectContext reader(bytes, length);
    auto value = zel::Ref<const void>::Adopt(reader.Resurrect());
    if (status) {
        const ZelStreamFailure* failure = reader.GetFirstFailure();
        *status = ZelStreamStatus{!failure && value,
                                  static_cast<size_t>(reader.GetCursor() - bytes), std::nullopt};
        if (failure) status->failure = *failure;
    }
    return value;
}

zel::Ref<const void> ZelStreamCopyValue(const __ZelData* block, ZelStreamStatus* status) {
    if (!block) return ZelStreamCopyValue(nullptr, 0, status);
    // An empty block may have no storage at all; it is still a stream, one without a record.
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t* bytes = ZelDataGetBytePtr(block);
    const auto length = static_cast<size_t>(ZelDataGetLength(block));
    return ZelStreamCopyValue(bytes && length ? bytes : kNoBytes, length, status);
}
