// SPDX-License-Identifier: MIT
// The messages of the agent protocol, one row each: which kind a message is, the identifier it
// goes out under, whether it waits for a reply, and the entry that tells it from another kind
// under the same identifier. Both ends take their constants and the telling apart from here; each
// row's builders and readers are declared beside it:
//
// | kind                  | id  | reply   | told apart by                | builder / reader
// (header)                 |
// |-----------------------|-----|---------|------------------------------|-------------------------------------------|
// | AutoActivationRequest | 1   | 1000 s  | id 1 with a reply asked for  |
// XTUIMakeAutoActivationRequest,            | |                       |     |         | |
// XTUIReadAutoActivationRequest, reply:     | |                       |     |         | |
// XTUICreate/ReadAutoActivationReply        | |                       |     |         | |
// (XTUIAutoActivationMessage.h)             | | ProtectedFontOverride | 4   | none    | id 4
// without FontNames       | XTUIMake/ReadProtectedFontOverrideRequest | |                       |
// |         |                              | (XTUINoticeMessages.h)                    | |
// GuardedFontsWarning   | any | none    | FontNames (an array), or any |
// XTUIMake/ReadGuardedFontsWarningRequest   | |                       |     |         | other id |
// (XTUINoticeMessages.h)                    |
#ifndef XTUI_PROTOCOL_XTUI_MESSAGE_TABLE_H
#define XTUI_PROTOCOL_XTUI_MESSAGE_TABLE_H

#include <cstddef>
#include <cstdint>

#include <zel/ZelBase.h>

#include "XTUIProtocol.h"

enum class XTUIMessageKind {
    AutoActivationRequest,
    ProtectedFontOverride,
    GuardedFontsWarning,
};

struct XTUIMessageRow {
    XTUIMessageKind kind;
    // The identifier it goes out under; unused when `anyIdentifier` (the sender chooses one).
    int32_t messageID;
    bool anyIdentifier;
    // Only a question waits, for `replyTimeout` seconds, in the wait mode kXTUIAgentReplyMode;
    // every message has the send timeout kXTUISendTimeout.
    bool wantsReply;
    double replyTimeout;
    // An array entry that marks this kind under any identifier, the other kinds' included; null
    // when the identifier alone tells it.
    const char* markingKeyText;
};

// In the order of XTUIMessageKind.
inline constexpr XTUIMessageRow kXTUIMessageTable[] = {
    {XTUIMessageKind::AutoActivationRequest, kXTUIMessageAutoActivationRequest, false, true,
     kXTUIAutoActivationReplyTimeout, nullptr},
    {XTUIMessageKind::ProtectedFontOverride, kXTUIMessageProtectedFontOverride, false, false,
     kXTUINoticeReplyTimeout, nullptr},
    {XTUIMessageKind::GuardedFontsWarning, 0, true, false, kXTUINoticeReplyTimeout,
     kXTUIPropertyFontNamesText},
};

constexpr const XTUIMessageRow& XTUIMessageRowOf(XTUIMessageKind kind) {
    return kXTUIMessageTable[static_cast<size_t>(kind)];
}

// Which kind a received message is. A question by its identifier and its wait for a reply; a
// notice by the entry that marks its kind (the guarded-fonts warning may come under any
// identifier, 1 and 4 included), else by its identifier, else it is the kind that takes any
// identifier. `body` may be null (the message did not decode to a dictionary).
XTUIMessageKind XTUIKindOfMessage(int32_t messageID, bool wantsReply, const __ZelDictionary* body);

#endif
