// SPDX-License-Identifier: MIT
// The two-way call: the auto-activation request goes to the agent with the calling application's
// identity, and the agent's answer says which fonts are confirmed and whether to ask again.
#include "XTUICallBarrier.h"
#include "XTUIClientExchange.h"
#include "xtui/XTUI.h"

// The exchange tells a decline, no answer and no agent apart; a C caller sees fonts or null, and
// its suppress flag written whenever the exchange has a choice to give (false without an agent).
const __ZelArray* CopyConfirmedFontsForAutoActivationRequest(const __ZelDictionary* request,
                                                             const __ZelArray* candidateFontURLs,
                                                             bool* suppress) {
    return XTUICallBehindBarrier([&]() -> const __ZelArray* {
        XTUIExchangeResult result = XTUIExchangeConfirm(request, candidateFontURLs);
        if (suppress && result.suppress) *suppress = *result.suppress;
        return result.confirmed.release();
    });
}
