// SPDX-License-Identifier: MIT
// The two one-way calls: each hands the agent one notice and returns without waiting for an
// answer.
#include "XTUICallBarrier.h"
#include "XTUIClientExchange.h"
#include "xtui/XTUI.h"

// Nothing comes back from a notice, so its outcome tells the caller nothing either.
void XTUIConfirmAllowOverrideOfProtectedFont(const __ZelString* fontName, const __ZelURL* fontURL) {
    XTUICallBehindBarrier([&] { XTUIExchangeProtectedFontOverride(fontName, fontURL); });
}

void XTUIWarnUserNotToModifyGuardedFonts(int32_t messageID, const __ZelArray* fontNames) {
    XTUICallBehindBarrier([&] { XTUIExchangeGuardedFontsWarning(messageID, fontNames); });
}
