#include "client/XTUIRequestStream.h"

#include "codec/TZelFlattenContext.h"

zel::MutableRef<__ZelData> XTUICreateRequestStream(const __ZelDictionary* request) {
    auto stream = zel::MutableRef<__ZelData>::Adopt(ZelDataCreateMutable(kZelAllocatorDefault, 0));
    if (stream) {
        // The context takes its own reference to the block and drops it when it goes; the block
        // keeps the bytes written.
        TZelFlattenContext context(stream.get(), false);
        context.Flatten(request);
    }
    return stream;
}
