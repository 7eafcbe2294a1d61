// The two-way call: the auto-activation request goes to the agent with the calling application's
// identity, and the agent's answer says which fonts are confirmed and whether to ask again.
#include <cxxabi.h>

#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelReleaseScope.h>

#include "TZelUIAgentMessagePort.h"
#include "XTUIAutoActivationMessage.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"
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

const __ZelArray* ConfirmFonts(const __ZelDictionary* request, const __ZelArray* candidateFontURLs,
                               bool* suppress) {
    // A plain tool or library user is not yet a full application; whether that succeeds changes
    // nothing below.
    ZelApplicationLoad();
    zel::ReleaseScope scope;
    zel::Ref<const __ZelArray> result;
    {
        TZelUIAgentMessagePort channel;
        if (__ZelMessagePort* port = channel.GetPort()) {
            const __ZelURL* bundleURL = ZelApplicationGetMainBundleURL();
            const __ZelString* applicationName = GetApplicationName(bundleURL);
            // Ends at the first absent value, dropping the entries after it.
            const __ZelDictionary* message = XTUIMakeAutoActivationRequest(
                request, candidateFontURLs, bundleURL, applicationName);
            // Sent whatever the flatten came to (an empty block after a failure).
            zel::Ref<__ZelData> stream = ZelStreamCreateBlock(message);

            // Only whether a reply block came back counts, not the status.
            const __ZelData* replyBlock = nullptr;
            ZelMessagePortSendRequest(port, kXTUIMessageAutoActivationRequest, stream.get(),
                                      kXTUISendTimeout, kXTUIAutoActivationReplyTimeout,
                                      kXTUIAgentReplyMode, &replyBlock);
            // No reply block: the request went out, so the caller's flag keeps its value.
            if (replyBlock) {
                auto replyOwner = zel::Ref<const __ZelData>::Adopt(replyBlock);
                result = XTUIReadAutoActivationReply(replyOwner.get(), candidateFontURLs, suppress)
                             .confirmed;
            }
        } else if (suppress) {
            *suppress = false;
        }
        // Inside the agent lock; an exception skips this and the owner closes the scope after
        // the channel.
        scope.Close();
    }
    return result.release();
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
    } catch (abi::__forced_unwind&) {
        // A cancelled thread unwinds on; swallowing that aborts the process.
        throw;
    } catch (...) {
        return nullptr;
    }
}
