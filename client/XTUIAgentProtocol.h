// The conversation between the client library and the UI agent: the port name, the message
// identifiers, the timeouts, the reply mode and the key texts. Both ends include this header so
// that they cannot drift apart; docs/protocol.md describes the same contract for agents written
// elsewhere. Nothing here is configurable.
#ifndef XTUI_AGENT_PROTOCOL_H
#define XTUI_AGENT_PROTOCOL_H

#include <cstdint>
#include <zel/ZelString.h>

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

#endif
