// SPDX-License-Identifier: MIT
#include "ZelStreamObserver.h"

#include "TZelResurrectContext.h"

namespace {

// The library's reader, each of its operations wrapped in the observer's calls.
class ObservedResurrectContext final : public TZelResurrectContext {
public:
    // Keeps the first byte's address so that Here can turn the base reader's pointer into an
    // offset. Both the bytes and the observer are borrowed and have to outlive the reader.
    ObservedResurrectContext(const uint8_t* bytes, size_t length, ZelStreamObserver& observer)
        : TZelResurrectContext(bytes, length), fBytes(bytes), fObserver(observer) {}

    const void* Resurrect() override {
        // The start is saved before the base call moves the cursor. DidReadRecord follows even
        // when the record yields null, so the two calls stay paired.
        const size_t start = Here().offset;
        fObserver.WillReadRecord(Here());
        const void* value = TZelResurrectContext::Resurrect();
        fObserver.DidReadRecord(start, value, Here());
        return value;
    }

    const void* ResurrectZelString() override {
        // The qualified call inside the lambda skips virtual dispatch; without the class name this
        // override would call itself without end.
        return Body(kTypeTagString, [this] { return TZelResurrectContext::ResurrectZelString(); });
    }
    const void* ResurrectZelNumber() override {
        return Body(kTypeTagNumber, [this] { return TZelResurrectContext::ResurrectZelNumber(); });
    }
    const void* ResurrectZelBoolean() override {
        return Body(kTypeTagBoolean,
                    [this] { return TZelResurrectContext::ResurrectZelBoolean(); });
    }
    const void* ResurrectZelData() override {
        return Body(kTypeTagData, [this] { return TZelResurrectContext::ResurrectZelData(); });
    }
    const void* ResurrectZelCharacterSet() override {
        return Body(kTypeTagCharacterSet,
                    [this] { return TZelResurrectContext::ResurrectZelCharacterSet(); });
    }
    const void* ResurrectZelArray() override {
        return Body(kTypeTagArray, [this] { return TZelResurrectContext::ResurrectZelArray(); });
    }
    const void* ResurrectZelDictionary() override {
        return Body(kTypeTagDictionary,
                    [this] { return TZelResurrectContext::ResurrectZelDictionary(); });
    }
    const void* ResurrectZelSet() override {
        return Body(kTypeTagSet, [this] { return TZelResurrectContext::ResurrectZelSet(); });
    }
    const void* ResurrectZelURL() override {
        return Body(kTypeTagURL, [this] { return TZelResurrectContext::ResurrectZelURL(); });
    }
    const void* ResurrectZelUUID() override {
        return Body(kTypeTagUUID, [this] { return TZelResurrectContext::ResurrectZelUUID(); });
    }

private:
    ZelStreamCursor Here() const {
        // A null cursor gives offset 0 instead of a difference with a null pointer.
        return {GetCursor() ? static_cast<size_t>(GetCursor() - fBytes) : 0, HasFailed()};
    }

    // Brackets one kind's base reader with the two body calls. Resurrect has passed the tag by
    // now, so start is the first byte after it.
    template <typename Read>
    const void* Body(int32_t tag, Read read) {
        const size_t start = Here().offset;
        fObserver.WillReadBody(tag, Here());
        const void* value = read();
        fObserver.DidReadBody(tag, start, value, Here());
        return value;
    }

    // Faults are passed on at once, between the surrounding Will and Did calls.
    void OnFailure(const ZelStreamFailure& failure) override { fObserver.DidFail(failure); }

    const uint8_t* fBytes;
    ZelStreamObserver& fObserver;
};

}  // namespace

zel::Ref<const void> ZelStreamCopyValueObserved(const uint8_t* bytes, size_t length,
                                                ZelStreamObserver& observer) {
    ObservedResurrectContext reader(bytes, length, observer);
    // Adopt takes over the reference that Resurrect returns, so no further retain is needed.
    return zel::Ref<const void>::Adopt(reader.Resurrect());
}
