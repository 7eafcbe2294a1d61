#include "XTUIAutoActivationMessage.h"

#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelBoolean.h>
#include <zel/ZelData.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "ZelStreamBlock.h"
#include "TZelNumber.h"
#include "XTUIMessageEntry.h"
#include "XTUIProtocol.h"

const __ZelDictionary* XTUIMakeAutoActivationRequest(const __ZelDictionary* request,
                                                     const __ZelArray* candidateFontURLs,
                                                     const __ZelURL* bundleURL,
                                                     const __ZelString* applicationName) {
    return ZelDictionaryWithValuesAndKeys(
        static_cast<const void*>(request), static_cast<const void*>(xtui::key::RequestDictionary),
        static_cast<const void*>(candidateFontURLs),
        static_cast<const void*>(xtui::key::CandidateFontURLs), static_cast<const void*>(bundleURL),
        static_cast<const void*>(xtui::key::BundleURL), static_cast<const void*>(applicationName),
        static_cast<const void*>(xtui::key::ApplicationName), static_cast<const void*>(nullptr));
}

XTUIAutoActivationRequestContent XTUIReadAutoActivationRequest(const __ZelDictionary* body) {
    XTUIAutoActivationRequestContent content;
    if (!body) return content;
    content.requestDictionary = ZelDictionaryGetValue(body, xtui::key::RequestDictionary);
    content.bundleURL =
        static_cast<const __ZelURL*>(XTUIGetEntryOfKind(body, xtui::key::BundleURL, ZelURLGetTypeID()));
    content.applicationName = static_cast<const __ZelString*>(
        XTUIGetEntryOfKind(body, xtui::key::ApplicationName, ZelStringGetTypeID()));
    if (auto candidates = static_cast<const __ZelArray*>(
            XTUIGetEntryOfKind(body, xtui::key::CandidateFontURLs, ZelArrayGetTypeID()))) {
        const ZelIndex count = ZelArrayGetCount(candidates);
        for (ZelIndex i = 0; i < count; ++i) {
            const void* candidate = ZelArrayGetValueAtIndex(candidates, i);
            if (candidate && ZelGetTypeID(candidate) == ZelURLGetTypeID())
                content.candidateFontURLs.push_back(static_cast<const __ZelURL*>(candidate));
            else
                ++content.candidateProblems;
        }
    }
    return content;
}

zel::Ref<const __ZelData> XTUICreateAutoActivationReply(bool result,
                                                  const std::vector<const __ZelURL*>& confirmed,
                                                  bool suppress) {
    std::vector<const void*> urls(confirmed.begin(), confirmed.end());
    auto fonts = zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(
        kZelAllocatorDefault, urls.data(), static_cast<ZelIndex>(urls.size()), nullptr));
    const void* keys[] = {xtui::key::Result, xtui::key::CandidateFontURLs, xtui::key::Suppress};
    const void* values[] = {result ? kZelBooleanTrue : kZelBooleanFalse, fonts.get(),
                            suppress ? kZelBooleanTrue : kZelBooleanFalse};
    auto reply = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 3, nullptr, nullptr));

    return zel::Ref<const __ZelData>::Adopt(ZelStreamCreateBlock(reply.get()).release());
}

zel::Ref<const __ZelArray> XTUIReadAutoActivationReply(const __ZelData* replyBlock, bool* suppress) {
    const zel::Ref<const void> decoded = ZelStreamCopyValue(replyBlock);
    const __ZelDictionary* reply = nullptr;
    if (decoded && ZelGetTypeID(decoded.get()) == ZelDictionaryGetTypeID())
        reply = static_cast<const __ZelDictionary*>(decoded.get());

    auto entry = [reply](const __ZelString* key) {
        return reply ? ZelDictionaryGetValue(reply, key) : nullptr;
    };

    bool confirmed = false;
    TZelNumber::GetZelNumberValueSafely<bool>(
        static_cast<const __ZelNumber*>(entry(xtui::key::Result)), confirmed);

    zel::Ref<const __ZelArray> result;
    const void* fonts = entry(xtui::key::CandidateFontURLs);
    if (confirmed && fonts && ZelGetTypeID(fonts) == ZelArrayGetTypeID())
        result = zel::Ref<const __ZelArray>::Retain(static_cast<const __ZelArray*>(fonts));

    if (suppress)
        TZelNumber::GetZelNumberValueSafely<bool>(
            static_cast<const __ZelNumber*>(entry(xtui::key::Suppress)), *suppress);
    return result;  // the decoded reply goes here, before the caller drops the reply block
}
