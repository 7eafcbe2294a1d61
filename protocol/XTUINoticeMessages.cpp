// SPDX-License-Identifier: MIT
#include "XTUINoticeMessages.h"

#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "XTUIMessageEntry.h"
#include "XTUIProtocol.h"

// Each value stands before its key, and the last null ends the list. A null `fontURL` ends it
// sooner, after the first pair, so the body then holds the name alone.
const __ZelDictionary* XTUIMakeProtectedFontOverrideRequest(const __ZelString* fontName,
                                                            const __ZelURL* fontURL) {
    return ZelDictionaryWithValuesAndKeys(
        static_cast<const void*>(fontName), static_cast<const void*>(xtui::key::FontName),
        static_cast<const void*>(fontURL), static_cast<const void*>(xtui::key::FontURL),
        static_cast<const void*>(nullptr));
}

// Null `fontNames` leaves the marking entry out, and XTUIKindOfMessage then takes such a body
// under identifier 4 for the override.
const __ZelDictionary* XTUIMakeGuardedFontsWarningRequest(const __ZelArray* fontNames) {
    return ZelDictionaryWithValuesAndKeys(static_cast<const void*>(fontNames),
                                          static_cast<const void*>(xtui::key::FontNames),
                                          static_cast<const void*>(nullptr));
}

// The two entries are checked apart from each other: a URL of the wrong kind still leaves the name
// readable.
XTUIProtectedFontOverrideContent XTUIReadProtectedFontOverrideRequest(const __ZelDictionary* body) {
    XTUIProtectedFontOverrideContent content;
    content.fontName = static_cast<const __ZelString*>(
        XTUIGetEntryOfKind(body, xtui::key::FontName, ZelStringGetTypeID()));
    content.fontURL = static_cast<const __ZelURL*>(
        XTUIGetEntryOfKind(body, xtui::key::FontURL, ZelURLGetTypeID()));
    return content;
}

// Makes the same array test as XTUIKindOfMessage, so null here means the warning was told by its
// identifier alone.
const __ZelArray* XTUIReadGuardedFontsWarningRequest(const __ZelDictionary* body) {
    return static_cast<const __ZelArray*>(
        XTUIGetEntryOfKind(body, xtui::key::FontNames, ZelArrayGetTypeID()));
}
