// xtui's conversation with the agent. It sends what the library's three calls send, frame for
// frame (the same message identifiers, bodies, timeouts and reply mode; tests/tools checks the
// bytes), but keeps what the library's null answer folds together: whether an agent was there,
// whether the request was taken, whether an answer came and whether it was usable.
#ifndef XTUI_TOOL_AGENT_EXCHANGE_H
#define XTUI_TOOL_AGENT_EXCHANGE_H

#include <cstdint>
#include <string>

#include <zel/ZelRef.h>

enum class ExchangeOutcome {
    Confirmed,  // confirm: the agent allowed (the list may be empty); a notice: handed over
    Declined,   // confirm: the agent answered no
    NoAnswer,   // sent, but no usable answer: timeout, the agent went away, a reply not understood
    NoAgent,    // no agent holds the port; nothing was sent
};

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::NoAgent;
    zel::Ref<const __ZelArray> confirmed;  // confirm, when Confirmed
    bool suppress = false;                 // confirm: the user's choice to stop further questions
    std::string why;                       // NoAnswer: what happened, for the user
};

// The auto-activation question; waits as the library does (up to 1000 s).
ExchangeResult ExchangeConfirm(const __ZelDictionary* request, const __ZelArray* candidates);
// The protected-font override notice (message 4).
ExchangeResult ExchangeOverrideNotice(const __ZelString* fontName, const __ZelURL* fontURL);
// The guarded-fonts warning under `messageID`.
ExchangeResult ExchangeGuardedFontsWarning(int32_t messageID, const __ZelArray* fontNames);

#endif
