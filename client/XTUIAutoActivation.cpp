// The two-way call: the auto-activation request goes to the agent with the calling application's
// identity, and the agent's answer says which fonts are confirmed and whether to ask again.
#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelReleaseScope.h>

#include "client/TZelNumber.h"
#include "client/TZelUIAgentMessagePort.h"
#include "client/XTUIAgentProtocol.h"
#include "client/XTUIRequestStream.h"
#include "codec/TZelResurrectContext.h"
#include "xtui/XTUI.h"

namespace {

// The application's name for the agent: the desktop entry's name when there is one; when the
// lookup finds no entry, the last component of the bundle's path. An entry without a name
// leaves the name absent.
const __ZelString* GetApplicationName(const __ZelURL* bundleURL) {
    if (!bundleURL) return nullptr;
    const __ZelString* name = nullptr;
    if (!ZelURLGetLocalizedName(bundleURL, &name)) name = ZelURLGetLastPathComponent(bundleURL);
    return name;
}

// The reply block comes from another process: it is decoded only within its own length, and
// nothing of it is used as a kind it is not. A reply that is not a dictionary counts as a reply
// that decoded to nothing.
zel::Ref<__ZelArray> ReadReply(const __ZelData* replyBlock, bool* suppress) {
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t* bytes = ZelDataGetBytePtr(replyBlock);
    const auto length = static_cast<size_t>(ZelDataGetLength(replyBlock));
    zel::Ref<void> decoded;
    {
        TZelResurrectContext context(bytes ? bytes : kNoBytes, bytes ? length : 0);
        decoded = zel::Ref<void>::Adopt(context.Resurrect());
    }
    const __ZelDictionary* reply = nullptr;
    if (decoded && ZelGetTypeID(decoded.get()) == ZelDictionaryGetTypeID())
        reply = static_cast<const __ZelDictionary*>(decoded.get());

    auto entry = [reply](const __ZelString* key) {
        return reply ? ZelDictionaryGetValue(reply, key) : nullptr;
    };

    bool confirmed = false;
    TZelNumber::GetZelNumberValueSafely<bool>(
        static_cast<const __ZelNumber*>(entry(kXTUIPropertyResult)), confirmed);

    zel::Ref<__ZelArray> result;
    const void* fonts = entry(kXTUIPropertyCandidateFontURLs);
    if (confirmed && fonts && ZelGetTypeID(fonts) == ZelArrayGetTypeID())
        result = zel::Ref<__ZelArray>::Retain(static_cast<const __ZelArray*>(fonts));

    if (suppress)
        TZelNumber::GetZelNumberValueSafely<bool>(
            static_cast<const __ZelNumber*>(entry(kXTUIPropertySuppress)), *suppress);
    return result;  // the decoded reply goes here, before the caller drops the reply block
}

const __ZelArray* ConfirmFonts(const __ZelDictionary* request, const __ZelArray* candidateFontURLs,
                               bool* suppress) {
    // A plain tool or library user is not yet a full application; whether that succeeds changes
    // nothing below.
    ZelApplicationLoad();
    zel::ReleaseScope scope;
    zel::Ref<__ZelArray> result;
    {
        TZelUIAgentMessagePort channel;
        if (__ZelMessagePort* port = channel.GetPort()) {
            const __ZelURL* bundleURL = ZelApplicationGetMainBundleURL();
            const __ZelString* applicationName = GetApplicationName(bundleURL);
            // Ends at the first absent value, dropping the entries after it.
            const __ZelDictionary* message = ZelDictionaryWithValuesAndKeys(
                static_cast<const void*>(request),
                static_cast<const void*>(kXTUIPropertyRequestDictionary),
                static_cast<const void*>(candidateFontURLs),
                static_cast<const void*>(kXTUIPropertyCandidateFontURLs),
                static_cast<const void*>(bundleURL),
                static_cast<const void*>(kXTUIPropertyBundleURL),
                static_cast<const void*>(applicationName),
                static_cast<const void*>(kXTUIPropertyApplicationName),
                static_cast<const void*>(nullptr));
            zel::MutableRef<__ZelData> stream = XTUICreateRequestStream(message);

            // Only whether a reply block came back counts, not the status.
            const __ZelData* replyBlock = nullptr;
            ZelMessagePortSendRequest(port, kXTUIMessageAutoActivationRequest, stream.get(),
                                      kXTUISendTimeout, kXTUIAutoActivationReplyTimeout,
                                      kXTUIAgentReplyMode, &replyBlock);
            // No reply block: the request went out, so the caller's flag keeps its value.
            if (replyBlock) {
                auto replyOwner = zel::Ref<__ZelData>::Adopt(replyBlock);
                result = ReadReply(replyOwner.get(), suppress);
            }
        } else if (suppress) {
            *suppress = false;
        }
        // Inside the agent lock; an exception skips this and the owner closes the scope after
        // the channel.
        scope.Close();
    }
    return result.leak();
}

}  // namespace

// No exception crosses into a C caller: the scoped owners have released the codec context, the
// reply, the reply block, the stream block and the channel by the time it is caught, and the
// call then reports what it reports for no answer.
const __ZelArray* CopyConfirmedFontsForAutoActivationRequest(const __ZelDictionary* request,
                                                             const __ZelArray* candidateFontURLs,
                                                             bool* suppress) {
    try {
        return ConfirmFonts(request, candidateFontURLs, suppress);
    } catch (...) {
        return nullptr;
    }
}
