// SPDX-License-Identifier: MIT
// The two notices: the protected-font override (message 4) and the guarded-fonts warning (any
// identifier its sender chooses). The one place where both ends build and read them.
#ifndef XTUI_PROTOCOL_XTUI_NOTICE_MESSAGES_H
#define XTUI_PROTOCOL_XTUI_NOTICE_MESSAGES_H

#include <zel/ZelBase.h>

// Both builders return a temporary of the innermost release scope, made by the dictionary builder:
// a null first value gives the empty dictionary whatever follows.
const __ZelDictionary* XTUIMakeProtectedFontOverrideRequest(const __ZelString* fontName,
                                                            const __ZelURL* fontURL);
const __ZelDictionary* XTUIMakeGuardedFontsWarningRequest(const __ZelArray* fontNames);

// Borrowed from `body` (may be null); an entry of another kind reads as absent.
struct XTUIProtectedFontOverrideContent {
    const __ZelString* fontName = nullptr;
    const __ZelURL* fontURL = nullptr;
};
XTUIProtectedFontOverrideContent XTUIReadProtectedFontOverrideRequest(const __ZelDictionary* body);

// The array of names (its members are not checked), or null when absent or not an array. The
// warning may come under any identifier, 4 included: this entry tells it from the override.
const __ZelArray* XTUIReadGuardedFontsWarningRequest(const __ZelDictionary* body);

#endif
