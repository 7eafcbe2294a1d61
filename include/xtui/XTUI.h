// SPDX-License-Identifier: MIT
// The xtui client library: font questions put to the per-user UI agent.
//
// Every call runs on the caller's thread, borrows its arguments and reports no error: when the UI
// agent is not running, the notices do nothing and the confirmation returns null. Calls of one
// process are serialised: at most one conversation with the agent is under way at a time, so a
// notice may wait for a confirmation that another thread has in progress. Do not make an agent
// call from inside another one on the same thread.
//
// When memory runs out, no exception and no abort reaches the caller: a notice may not be
// delivered (or goes out with an empty body), the confirmation returns null (with `suppress`
// false, as when the agent is not running, or left as it was), and a thread cancelled while a
// call waits unwinds through it as usual.
//
// The keys are value-model strings that live for the whole process; their text is their own name
// without the leading "k" (kXTUIPropertyFontName is "XTUIPropertyFontName").
#ifndef XTUI_XTUI_H
#define XTUI_XTUI_H

#include <stdbool.h>
#include <stdint.h>
#include <zel/ZelBase.h>

#define XTUI_EXPORT __attribute__((visibility("default")))

ZEL_EXTERN_C_BEGIN

// Keys of the requests and replies exchanged with the UI agent.
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyFontName;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyFontURL;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyFontNames;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyRequestDictionary;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyCandidateFontURLs;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyBundleURL;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyApplicationName;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyResult;
XTUI_EXPORT extern const __ZelString* const kXTUIPropertySuppress;
// Exported for agents and applications; no call of this library sends or reads it.
XTUI_EXPORT extern const __ZelString* const kXTUIPropertyIconImageData;

// Tells the agent that the protected font `fontName` at `fontURL` is about to be overridden.
// Either may be null: a null name sends an empty notice, a null URL a notice with the name alone.
// Returns once the agent has read the notice (at most 30 seconds; after that it counts as handed
// over), without waiting for an answer.
XTUI_EXPORT void XTUIConfirmAllowOverrideOfProtectedFont(const __ZelString* fontName,
                                                         const __ZelURL* fontURL);

// Warns the user not to modify the guarded fonts `fontNames` (an array of strings, may be null).
// `messageID` is passed to the agent unchanged; the library gives it no meaning. Returns as the
// notice above does.
XTUI_EXPORT void XTUIWarnUserNotToModifyGuardedFonts(int32_t messageID,
                                                     const __ZelArray* fontNames);

// Asks the user to confirm the fonts of an automatic activation `request` among
// `candidateFontURLs` (an array of URLs). Waits up to 1000 seconds for the agent's answer.
// Returns the confirmed font URLs, which the caller releases with ZelRelease, or null when the
// user declined, the agent is not running or gave no usable answer. Only candidates come back:
// a URL the agent confirms that was not among `candidateFontURLs` (compared by absolute form) is
// dropped, with a log line. An answer that could not be read in full (damaged or cut short), or
// whose confirmed list holds anything that is not a URL, is no usable answer.
//
// `suppress` (may be null) receives the user's choice to suppress further questions: false when
// the agent is not running, the agent's choice when it answered (false when the answer does not
// say), and it is left as it was when the request went out and no usable answer came back.
XTUI_EXPORT const __ZelArray* CopyConfirmedFontsForAutoActivationRequest(
    const __ZelDictionary* request, const __ZelArray* candidateFontURLs, bool* suppress);

ZEL_EXTERN_C_END

#endif
