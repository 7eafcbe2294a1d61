// SPDX-License-Identifier: MIT
#include "XTUIClientExchange.h"

#include <zel/ZelApplication.h>
#include <zel/ZelData.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelReleaseScope.h>
#include <zel/ZelURL.h>

#include "TZelUIAgentMessagePort.h"
#include "XTUIAutoActivationMessage.h"
#include "XTUIMessageTable.h"
#include "XTUINoticeMessages.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"

namespace {

XTUINoAnswerReason ReasonForStatus(int32_t status) {
    switch (status) {
        case kZelMessagePortSendTimeout: return XTUINoAnswerReason::NotTakenInTime;
        case kZelMessagePortReceiveTimeout: return XTUINoAnswerReason::NotAnsweredInTime;
        case kZelMessagePortTransportError:
        case kZelMessagePortIsInvalid: return XTUINoAnswerReason::AgentWentAway;
        default: return XTUINoAnswerReason::NotSent;
    }
}

XTUIExchangeResult NoAnswer(XTUINoAnswerReason reason) {
    XTUIExchangeResult result;
    result.outcome = XTUIExchangeOutcome::NoAnswer;
    result.reason = reason;
    return result;
}

// The request pipeline of every message, sent under `messageID` as its row of the message table
// says: the release scope, then the channel (agent lock, then connection); only when the agent's
// port is there is the request built (`makeRequest`, a temporary of the scope), flattened and
// sent. A reply block that came back is read by `readReply`, before the stream block goes. The
// scope is closed while the agent lock is still held; on an exception path its owner closes it
// after the channel.
template <typename MakeRequest, typename ReadReply>
XTUIExchangeResult RunExchange(const XTUIMessageRow& row, int32_t messageID,
                               MakeRequest makeRequest, ReadReply readReply) {
    XTUIExchangeResult result;
    zel::ReleaseScope scope;
    {
        TZelUIAgentMessagePort channel;
        if (__ZelMessagePort* port = channel.GetPort()) {
            // Sent whatever the flatten came to: after a failure the block is empty and the
            // agent gets the identifier with a zero-byte body.
            zel::Ref<__ZelData> stream = ZelStreamCreateBlock(makeRequest());
            const __ZelData* replyBlock = nullptr;
            const int32_t status = ZelMessagePortSendRequest(
                port, messageID, stream.get(), kXTUISendTimeout, row.replyTimeout,
                row.wantsReply ? kXTUIAgentReplyMode : nullptr,
                row.wantsReply ? &replyBlock : nullptr);
            // The port writes a reply block only on success; whether one came is what counts.
            if (replyBlock) {
                auto reply = zel::Ref<const __ZelData>::Adopt(replyBlock);
                result = readReply(reply.get());
            } else if (status == kZelMessagePortSuccess && !row.wantsReply) {
                result.outcome = XTUIExchangeOutcome::Answered;
            } else {
                result = NoAnswer(ReasonForStatus(status));
            }
        }
        scope.Close();
    }
    return result;
}

XTUIExchangeResult ReadConfirmation(const __ZelData* replyBlock, const __ZelArray* candidates) {
    bool suppress = false;
    XTUIAutoActivationAnswer answer =
        XTUIReadAutoActivationReply(replyBlock, candidates, &suppress);
    // A reply read in full that says neither yes (with a list) nor no is no answer to a person,
    // though the library returns null for it as for a decline; its Suppress still counts.
    XTUIExchangeResult result = NoAnswer(XTUINoAnswerReason::AnswerNotUnderstood);
    if (!answer.usable) return result;
    result.suppress = suppress;
    if (answer.confirmed) {
        result.outcome = XTUIExchangeOutcome::Answered;
        result.reason = XTUINoAnswerReason::None;
        result.confirmed = std::move(answer.confirmed);
    } else if (answer.allowed == false) {
        result.outcome = XTUIExchangeOutcome::Declined;
        result.reason = XTUINoAnswerReason::None;
        result.declineReason = std::move(answer.declineReason);
    }
    return result;
}

// The application's name for the agent: the desktop entry's name when there is one; when the
// lookup finds no entry, the last component of the bundle's path. An entry without a name
// leaves the name absent.
const __ZelString* GetApplicationName(const __ZelURL* bundleURL) {
    if (!bundleURL) return nullptr;
    const __ZelString* name = nullptr;
    if (!ZelURLGetLocalizedName(bundleURL, &name)) name = ZelURLGetLastPathComponent(bundleURL);
    return name;
}

// The request of message 1, with the calling application's identity. It ends at the first
// absent value, dropping the entries after it.
const __ZelDictionary* MakeConfirmationRequest(const __ZelDictionary* request,
                                               const __ZelArray* candidateFontURLs) {
    const __ZelURL* bundleURL = ZelApplicationGetMainBundleURL();
    return XTUIMakeAutoActivationRequest(request, candidateFontURLs, bundleURL,
                                         GetApplicationName(bundleURL));
}

template <typename MakeRequest>
XTUIExchangeResult Notice(XTUIMessageKind kind, int32_t messageID, MakeRequest makeRequest) {
    return RunExchange(XTUIMessageRowOf(kind), messageID, makeRequest,
                       [](const __ZelData*) { return XTUIExchangeResult{}; });
}

}  // namespace

XTUIExchangeResult XTUIExchangeConfirm(const __ZelDictionary* request,
                                       const __ZelArray* candidateFontURLs) {
    // A plain tool or library user is not yet a full application; whether that succeeds changes
    // nothing below.
    ZelApplicationLoad();
    const XTUIMessageRow& row = XTUIMessageRowOf(XTUIMessageKind::AutoActivationRequest);
    auto makeRequest = [&] { return MakeConfirmationRequest(request, candidateFontURLs); };
    auto readReply = [&](const __ZelData* block) {
        return ReadConfirmation(block, candidateFontURLs);
    };
    XTUIExchangeResult result = RunExchange(row, row.messageID, makeRequest, readReply);
    if (result.outcome == XTUIExchangeOutcome::NoAgent) result.suppress = false;
    return result;
}

XTUIExchangeResult XTUIExchangeProtectedFontOverride(const __ZelString* fontName,
                                                     const __ZelURL* fontURL) {
    const XTUIMessageKind kind = XTUIMessageKind::ProtectedFontOverride;
    return Notice(kind, XTUIMessageRowOf(kind).messageID,
                  [&] { return XTUIMakeProtectedFontOverrideRequest(fontName, fontURL); });
}

XTUIExchangeResult XTUIExchangeGuardedFontsWarning(int32_t messageID, const __ZelArray* fontNames) {
    return Notice(XTUIMessageKind::GuardedFontsWarning, messageID,
                  [&] { return XTUIMakeGuardedFontsWarningRequest(fontNames); });
}

XTUIAgentPresence XTUIProbeAgent() {
    XTUIAgentPresence presence;
    TZelUIAgentMessagePort channel;
    if (__ZelMessagePort* port = channel.GetPort()) {
        presence.running = true;
        presence.pid = ZelMessagePortGetPeerPID(port);
    }
    return presence;
}
