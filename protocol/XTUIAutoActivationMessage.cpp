// SPDX-License-Identifier: MIT
#include "XTUIAutoActivationMessage.h"

#include <set>
#include <string>

#include <zel/ZelLog.h>

#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelBoolean.h>
#include <zel/ZelData.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "TZelNumber.h"
#include "XTUIMessageEntry.h"
#include "XTUIProtocol.h"
#include "XTUIURLNormalForm.h"
#include "ZelStreamBlock.h"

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
    content.bundleURL = static_cast<const __ZelURL*>(
        XTUIGetEntryOfKind(body, xtui::key::BundleURL, ZelURLGetTypeID()));
    content.applicationName = static_cast<const __ZelString*>(
        XTUIGetEntryOfKind(body, xtui::key::ApplicationName, ZelStringGetTypeID()));
    if (auto candidates = static_cast<const __ZelArray*>(
            XTUIGetEntryOfKind(body, xtui::key::CandidateFontURLs, ZelArrayGetTypeID()))) {
        const ZelIndex count = ZelArrayGetCount(candidates);
        for (ZelIndex i = 0; i < count; ++i) {
            const void* candidate = ZelArrayGetValueAtIndex(candidates, i);
            if (candidate && ZelGetTypeID(candidate) == ZelURLGetTypeID())
                content.candidateFontURLs.push_back(static_cast<const __ZelURL*>(candidate));
            else ++content.candidateProblems;
        }
    }
    return content;
}

zel::Ref<const __ZelData> XTUICreateAutoActivationReply(bool result,
                                                        const std::vector<const __ZelURL*>& confirmed,
                                                        bool suppress, const char* declineReason) {
    std::vector<const void*> urls(confirmed.begin(), confirmed.end());
    auto fonts = zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(
        kZelAllocatorDefault, urls.data(), static_cast<ZelIndex>(urls.size()), nullptr));
    zel::Ref<const __ZelString> reason;
    if (!result && declineReason && *declineReason)
        reason = zel::Ref<const __ZelString>::Adopt(
            ZelStringCreateWithCString(kZelAllocatorDefault, declineReason, kZelStringEncodingUTF8));
    const void* keys[] = {xtui::key::Result, xtui::key::CandidateFontURLs, xtui::key::Suppress,
                          xtui::key::DeclineReason};
    const void* values[] = {result ? kZelBooleanTrue : kZelBooleanFalse, fonts.get(),
                            suppress ? kZelBooleanTrue : kZelBooleanFalse, reason.get()};
    auto reply = zel::Ref<const __ZelDictionary>::Adopt(ZelDictionaryCreate(
        kZelAllocatorDefault, keys, values, reason ? 4 : 3, nullptr, nullptr));

    return zel::Ref<const __ZelData>::Adopt(ZelStreamCreateBlock(reply.get()).release());
}

std::string XTUIAbsoluteURLText(const void* value) {
    if (!value || ZelGetTypeID(value) != ZelURLGetTypeID()) return {};
    auto absolute =
        zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(static_cast<const __ZelURL*>(value)));
    if (!absolute) return {};
    ZelIndex length = ZelURLGetBytes(absolute.get(), nullptr, 0);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    ZelURLGetBytes(absolute.get(), reinterpret_cast<uint8_t*>(text.data()), length);
    return text;
}

std::string XTUIComparableURLText(const void* url) {
    return XTUINormalFormOfURLText(XTUIAbsoluteURLText(url));
}

namespace {

// The confirmed fonts that were offered: a URL that was never among the candidates is dropped
// (and logged), so that an agent cannot make the call confirm a font nobody asked about. Null
// when a member is not a URL at all: such a list is no usable answer.
zel::Ref<const __ZelArray> OfferedFonts(const __ZelArray* confirmed, const __ZelArray* candidates) {
    std::set<std::string> offered;
    const ZelIndex candidateCount = candidates ? ZelArrayGetCount(candidates) : 0;
    for (ZelIndex i = 0; i < candidateCount; ++i) {
        std::string text = XTUIComparableURLText(ZelArrayGetValueAtIndex(candidates, i));
        if (!text.empty()) offered.insert(std::move(text));
    }
    const ZelIndex count = ZelArrayGetCount(confirmed);
    std::vector<const void*> kept;
    for (ZelIndex i = 0; i < count; ++i) {
        const void* font = ZelArrayGetValueAtIndex(confirmed, i);
        if (!font || ZelGetTypeID(font) != ZelURLGetTypeID()) return {};
        if (offered.count(XTUIComparableURLText(font))) {
            kept.push_back(font);
        } else {
            ZelLog(kZelLogLevelError,
                   "*** the agent confirmed %@, which was not among the candidates", font);
        }
    }
    if (static_cast<ZelIndex>(kept.size()) == count)
        return zel::Ref<const __ZelArray>::Retain(confirmed);
    return zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(kZelAllocatorDefault, kept.data(),
                                                            static_cast<ZelIndex>(kept.size()),
                                                            &kZelTypeArrayCallBacks));
}

// The agent's reason as one word it could have meant: text of any other shape (a newer agent's
// sentence, control characters) is never printed as it came.
std::string ReasonWord(const __ZelString* reason) {
    if (!reason) return {};
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(reason, &length);
    if (!bytes) return "other";
    std::string word(bytes, static_cast<size_t>(length));
    bool plain = !word.empty() && word.size() <= 40 &&
                 word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
    return plain ? word : "other";
}

}  // namespace

XTUIAutoActivationAnswer XTUIReadAutoActivationReply(const __ZelData* replyBlock,
                                                     const __ZelArray* candidates, bool* suppress) {
    ZelStreamStatus status;
    const zel::Ref<const void> decoded = ZelStreamCopyValue(replyBlock, &status);
    // Bytes the reader could not read in full are no answer at all, not a partial one: a
    // dictionary cut short could have lost a "no" or some of its fonts.
    if (status.failure) return {};
    // A stream is one record: bytes after it mean the agent wrote something else than it meant
    // (an empty byte block inside the list ends the list and leaves the rest over), so the reply
    // is damaged, not the part of it that happens to read.
    const size_t length = replyBlock ? static_cast<size_t>(ZelDataGetLength(replyBlock)) : 0;
    if (status.consumed < length) {
        ZelLog(kZelLogLevelError, "*** %zu bytes follow the root record of the reply",
               length - status.consumed);
        return {};
    }
    const __ZelDictionary* reply = nullptr;
    if (decoded && ZelGetTypeID(decoded.get()) == ZelDictionaryGetTypeID())
        reply = static_cast<const __ZelDictionary*>(decoded.get());

    auto entry = [reply](const __ZelString* key) {
        return reply ? ZelDictionaryGetValue(reply, key) : nullptr;
    };

    bool confirmed = false;
    const bool resultIsFlag = TZelNumber::GetZelNumberValueSafely<bool>(
        static_cast<const __ZelNumber*>(entry(xtui::key::Result)), confirmed);

    XTUIAutoActivationAnswer answer;
    const void* fonts = entry(xtui::key::CandidateFontURLs);
    if (confirmed && fonts && ZelGetTypeID(fonts) == ZelArrayGetTypeID()) {
        answer.confirmed = OfferedFonts(static_cast<const __ZelArray*>(fonts), candidates);
        if (!answer.confirmed) return {};
    }
    answer.usable = true;
    if (resultIsFlag) answer.allowed = confirmed;
    if (answer.allowed == false)
        answer.declineReason = ReasonWord(static_cast<const __ZelString*>(
            XTUIGetEntryOfKind(reply, xtui::key::DeclineReason, ZelStringGetTypeID())));
    if (suppress)
        TZelNumber::GetZelNumberValueSafely<bool>(
            static_cast<const __ZelNumber*>(entry(xtui::key::Suppress)), *suppress);
    return answer;  // the decoded reply goes here, before the caller drops the reply block
}
