// SPDX-License-Identifier: MIT
// A reading that shows its work: the bounded reader tells an observer where each record and each
// record's body begin and end, what they yielded, and every fault it logs. zelstream's explainer
// annotates a stream this way, so that what it says is what the library's reader does, without
// reaching into the reader itself.
#ifndef XTUI_CODEC_ZEL_STREAM_OBSERVER_H
#define XTUI_CODEC_ZEL_STREAM_OBSERVER_H

#include <cstddef>
#include <cstdint>

#include <zel/ZelBase.h>
#include <zel/ZelRef.h>

#include "ZelStreamFailure.h"

// Where the reader stands: the offset of its next unread byte, and whether it has stopped (read
// past the end, too deep or out of memory), after which every read yields null.
struct ZelStreamCursor {
    size_t offset;
    bool stopped;
};

class ZelStreamObserver {
public:
    virtual ~ZelStreamObserver() = default;
    // Around one record, whose type tag stands at the cursor at first; `value` is what it
    // yielded (borrowed, may be null), `start` the offset of its tag.
    virtual void WillReadRecord(ZelStreamCursor /*at*/) {}
    virtual void DidReadRecord(size_t /*start*/, const void* /*value*/, ZelStreamCursor /*at*/) {}
    // Around the body of a record of the kind `tag` (a known one), which starts at `start`, just
    // after the tag; a container's members are records read in between.
    virtual void WillReadBody(int32_t /*tag*/, ZelStreamCursor /*at*/) {}
    virtual void DidReadBody(int32_t /*tag*/, size_t /*start*/, const void* /*value*/,
                             ZelStreamCursor /*at*/) {}
    // Each fault the reader logs, the first and the later ones, with where it stood.
    virtual void DidFail(const ZelStreamFailure& /*failure*/) {}
};

// The root value of the bytes, read as ZelStreamCopyValue reads them (never outside
// [bytes, bytes + length)), with `observer` told each step. `bytes` must not be null.
zel::Ref<const void> ZelStreamCopyValueObserved(const uint8_t* bytes, size_t length,
                                                ZelStreamObserver& observer);

#endif
