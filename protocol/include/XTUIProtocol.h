// SPDX-License-Identifier: MIT
// The conversation between the client library and the UI agent: the port name, the message
// identifiers, the timeouts, the reply mode and the key texts. This is the one place of that
// contract; the builders and readers of each message (XTUIAutoActivationMessage.h,
// XTUINoticeMessages.h) are the one place of the message shapes. Both ends use them so that they
// cannot drift apart; docs/protocol.md describes the same contract for agents written elsewhere.
// Nothing here is configurable.
#ifndef XTUI_PROTOCOL_XTUI_PROTOCOL_H
#define XTUI_PROTOCOL_XTUI_PROTOCOL_H

#include <zel/ZelString.h>
#include <cstdint>

// The name under which the UI agent registers its port.
inline constexpr char kXTUIAgentPortNameText[] = "org.xtui.UIAgent";
inline const __ZelString* const kXTUIAgentPortName = ZelStringGetConstant(kXTUIAgentPortNameText);

// Message identifiers. The guarded-fonts warning goes out under the identifier its caller gives.
inline constexpr int32_t kXTUIMessageAutoActivationRequest = 1;
inline constexpr int32_t kXTUIMessageProtectedFontOverride = 4;

// Seconds. Every request gets the same send timeout; only message 1 waits for a reply.
inline constexpr double kXTUISendTimeout = 30.0;
inline constexpr double kXTUIAutoActivationReplyTimeout = 1000.0;
inline constexpr double kXTUINoticeReplyTimeout = 0.0;

// The wait mode in which a client waits for the reply of message 1.
inline constexpr char kXTUIAgentReplyModeText[] = "VantorUIAgentMessageMode";
inline const __ZelString* const kXTUIAgentReplyMode = ZelStringGetConstant(kXTUIAgentReplyModeText);

// Key texts: each exported kXTUIProperty... constant holds the text of the same name.
inline constexpr char kXTUIPropertyFontNameText[] = "XTUIPropertyFontName";
inline constexpr char kXTUIPropertyFontURLText[] = "XTUIPropertyFontURL";
inline constexpr char kXTUIPropertyFontNamesText[] = "XTUIPropertyFontNames";
inline constexpr char kXTUIPropertyRequestDictionaryText[] = "XTUIPropertyRequestDictionary";
inline constexpr char kXTUIPropertyCandidateFontURLsText[] = "XTUIPropertyCandidateFontURLs";
inline constexpr char kXTUIPropertyBundleURLText[] = "XTUIPropertyBundleURL";
inline constexpr char kXTUIPropertyApplicationNameText[] = "XTUIPropertyApplicationName";
inline constexpr char kXTUIPropertyResultText[] = "XTUIPropertyResult";
inline constexpr char kXTUIPropertySuppressText[] = "XTUIPropertySuppress";
inline constexpr char kXTUIPropertyIconImageDataText[] = "XTUIPropertyIconImageData";
// Only between the agent and the client exchange, never exported: why the agent said no without
// asking anyone. Optional in the reply of message 1; a client that does not know it ignores it.
inline constexpr char kXTUIPropertyDeclineReasonText[] = "XTUIPropertyDeclineReason";

// The key objects of the builders and readers. A constant string is one object per text, so these
// are the very objects that libxtui exports under the kXTUIProperty... names.
namespace xtui::key {
inline const __ZelString* const FontName = ZelStringGetConstant(kXTUIPropertyFontNameText);
inline const __ZelString* const FontURL = ZelStringGetConstant(kXTUIPropertyFontURLText);
inline const __ZelString* const FontNames = ZelStringGetConstant(kXTUIPropertyFontNamesText);
inline const __ZelString* const RequestDictionary =
    ZelStringGetConstant(kXTUIPropertyRequestDictionaryText);
inline const __ZelString* const CandidateFontURLs =
    ZelStringGetConstant(kXTUIPropertyCandidateFontURLsText);
inline const __ZelString* const BundleURL = ZelStringGetConstant(kXTUIPropertyBundleURLText);
inline const __ZelString* const ApplicationName =
    ZelStringGetConstant(kXTUIPropertyApplicationNameText);
inline const __ZelString* const Result = ZelStringGetConstant(kXTUIPropertyResultText);
inline const __ZelString* const Suppress = ZelStringGetConstant(kXTUIPropertySuppressText);
inline const __ZelString* const DeclineReason =
    ZelStringGetConstant(kXTUIPropertyDeclineReasonText);
}  // namespace xtui::key

#endif
