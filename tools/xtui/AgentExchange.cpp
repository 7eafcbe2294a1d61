/*
 * Sends a request to the agent's message port and turns what happened into an ExchangeResult. Each
 * public function opens a ReleaseScope before it builds the request, so the temporaries last until
 * the send is over. The two notices go through SendNotice, where a successful send is the whole
 * answer. ExchangeConfirm also receives a reply block, reads it, and decodes it a second time when
 * no fonts came out, to tell a decline from an unusable answer. A new result already says NoAgent,
 * so a return without a port needs no assignment.
 */
#include "AgentExchange.h"

#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelData.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelReleaseScope.h>
#include <zel/ZelURL.h>

#include "TZelNumber.h"
#include "Translation.h"
#include "XTUIAutoActivationMessage.h"
#include "XTUINoticeMessages.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"

namespace {

// Null when no remote port can be made, which callers report as NoAgent. Each exchange makes its
// own port, and Adopt hands its ownership to the Ref.
zel::Ref<__ZelMessagePort> ConnectToAgent() {
    return zel::Ref<__ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
}

std::string SendFailure(int32_t status) {
    switch (status) {
        case kZelMessagePortSendTimeout: return _("the agent did not take the request in time");
        case kZelMessagePortReceiveTimeout: return _("the agent did not answer in time");
        case kZelMessagePortTransportError:
        case kZelMessagePortIsInvalid: return _("the agent went away before it answered");
        default: return _("the request could not be sent");
    }
}

// The library's application name: the desktop entry's name, else the bundle's last path
// component.
const __ZelString* ApplicationName(const __ZelURL* bundleURL) {
    if (!bundleURL) return nullptr;
    const __ZelString* name = nullptr;
    if (!ZelURLGetLocalizedName(bundleURL, &name)) name = ZelURLGetLastPathComponent(bundleURL);
    return name;
}

// Whether a reply that the protocol's reader found no fonts in says Result false, read as the
// library reads flags: that is a decline. Anything else (no dictionary, no Result, Result true
// without a list) is no usable answer, though the library returns null for both.
bool SaysDeclined(const __ZelData* block) {
    // An empty block cannot hold a dictionary, so it counts as unusable without being decoded.
    if (ZelDataGetLength(block) <= 0) return false;
    zel::Ref<const void> decoded = ZelStreamCopyValue(block);
    // The type must be checked before the cast below, since the decoded value can be of another
    // type.
    if (!decoded || ZelGetTypeID(decoded.get()) != ZelDictionaryGetTypeID()) return false;
    const void* result = ZelDictionaryGetValue(static_cast<const __ZelDictionary*>(decoded.get()),
                                               xtui::key::Result);
    bool allowed = true;
    return TZelNumber::GetZelNumberValueSafely<bool>(static_cast<const __ZelNumber*>(result),
                                                     allowed) &&
           !allowed;
}

// `request` must stay alive until this returns; the caller's ReleaseScope sees to that. The null
// reply arguments mean that no reply block is handed back, only the status.
ExchangeResult SendNotice(int32_t messageID, const __ZelDictionary* request) {
    ExchangeResult result;
    zel::Ref<__ZelMessagePort> port = ConnectToAgent();
    if (!port) return result;
    zel::Ref<__ZelData> stream = ZelStreamCreateBlock(request);
    int32_t status =
        ZelMessagePortSendRequest(port.get(), messageID, stream.get(), kXTUISendTimeout,
                                  kXTUINoticeReplyTimeout, nullptr, nullptr);
    if (status == kZelMessagePortSuccess) {
        result.outcome = ExchangeOutcome::Confirmed;
    } else {
        result.outcome = ExchangeOutcome::NoAnswer;
        result.why = SendFailure(status);
    }
    return result;
}

}  // namespace

ExchangeResult ExchangeConfirm(const __ZelDictionary* request, const __ZelArray* candidates) {
    ExchangeResult result;
    zel::ReleaseScope scope;  // the request's temporaries
    zel::Ref<__ZelMessagePort> port = ConnectToAgent();
    if (!port) return result;
    const __ZelURL* bundleURL = ZelApplicationGetMainBundleURL();
    zel::Ref<__ZelData> stream = ZelStreamCreateBlock(
        XTUIMakeAutoActivationRequest(request, candidates, bundleURL, ApplicationName(bundleURL)));
    const __ZelData* replyBlock = nullptr;
    int32_t status = ZelMessagePortSendRequest(
        port.get(), kXTUIMessageAutoActivationRequest, stream.get(), kXTUISendTimeout,
        kXTUIAutoActivationReplyTimeout, kXTUIAgentReplyMode, &replyBlock);
    // Success without a block ends here too, so the code below can rely on having a block to adopt
    // and read.
    if (status != kZelMessagePortSuccess || !replyBlock) {
        result.outcome = ExchangeOutcome::NoAnswer;
        result.why = SendFailure(status);
        return result;
    }
    // Adopting right after the check releases the block on every later path.
    auto reply = zel::Ref<const __ZelData>::Adopt(replyBlock);
    result.confirmed =
        XTUIReadAutoActivationReply(reply.get(), candidates, &result.suppress).confirmed;
    // The test is for a list, not for its length: an empty list still means Confirmed.
    if (result.confirmed) {
        result.outcome = ExchangeOutcome::Confirmed;
    } else if (SaysDeclined(reply.get())) {
        result.outcome = ExchangeOutcome::Declined;
    } else {
        result.outcome = ExchangeOutcome::NoAnswer;
        result.why = _("the agent's answer could not be understood");
    }
    return result;
}

ExchangeResult ExchangeOverrideNotice(const __ZelString* fontName, const __ZelURL* fontURL) {
    zel::ReleaseScope scope;
    return SendNotice(kXTUIMessageProtectedFontOverride,
                      XTUIMakeProtectedFontOverrideRequest(fontName, fontURL));
}

ExchangeResult ExchangeGuardedFontsWarning(int32_t messageID, const __ZelArray* fontNames) {
    zel::ReleaseScope scope;
    return SendNotice(messageID, XTUIMakeGuardedFontsWarningRequest(fontNames));
}
