// SPDX-License-Identifier: MIT
// The client's side of every conversation with the UI agent, once for libxtui and for the `xtui`
// command line: connect (under the process-wide agent lock), build the request, send it, wait for
// and read the reply, and say how it went. The library folds the outcome into its C results; the
// command line tells each outcome apart in its exit status and words.
//
// No connection outlives a call: the contract says so, and the agent binds a program's identity
// to each connection. The channel is opened for one exchange and closed on every way out of it (a
// failed send, an exception, a cancelled thread), and a channel is never used by a process other
// than the one that connected it.
#ifndef XTUI_CLIENT_XTUI_CLIENT_EXCHANGE_H
#define XTUI_CLIENT_XTUI_CLIENT_EXCHANGE_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <zel/ZelBase.h>
#include <zel/ZelRef.h>

enum class XTUIExchangeOutcome {
    Answered,  // confirmation: the agent allowed (the list may be empty); notice: handed over
    Declined,  // confirmation: the agent answered no
    NoAnswer,  // sent, but no usable answer came back (`reason` says why)
    NoAgent,   // no agent holds the port: nothing was built or sent
};

enum class XTUINoAnswerReason {
    None,                 // not a NoAnswer outcome
    NotTakenInTime,       // the agent did not take the request within the send timeout
    NotAnsweredInTime,    // no reply within the reply timeout
    AgentWentAway,        // the connection broke before the reply
    NotSent,              // the request could not be sent at all
    AnswerNotUnderstood,  // a reply came, but it was damaged or said neither yes nor no
};

struct XTUIExchangeResult {
    XTUIExchangeOutcome outcome = XTUIExchangeOutcome::NoAgent;
    XTUINoAnswerReason reason = XTUINoAnswerReason::None;
    // Confirmation, Answered: the confirmed fonts that were among the candidates.
    zel::Ref<const __ZelArray> confirmed;
    // Confirmation: the user's choice to suppress further questions, as the library writes it to
    // its caller: false when no agent was there, the reply's choice when a reply could be read in
    // full, and absent when nothing usable came back (the caller's flag keeps its value).
    std::optional<bool> suppress;
    // Confirmation, Declined: the agent's word for a no that nobody gave ("no-way-to-ask",
    // "timeout", ...); empty when a person may have said no, or the agent did not say.
    std::string declineReason;
};

// Message 1: asks the agent to confirm `candidateFontURLs` for `request` (either may be null),
// sending the calling application's bundle URL and name; waits up to 1000 s for the answer.
XTUIExchangeResult XTUIExchangeConfirm(const __ZelDictionary* request,
                                       const __ZelArray* candidateFontURLs);

// The two notices: handed over, or why not. Nothing comes back from the agent.
XTUIExchangeResult XTUIExchangeProtectedFontOverride(const __ZelString* fontName,
                                                     const __ZelURL* fontURL);
XTUIExchangeResult XTUIExchangeGuardedFontsWarning(int32_t messageID, const __ZelArray* fontNames);

// Whether an agent holds the port, and the pid of the process that does (-1 when unknown): one
// connection, through the same channel, that sends nothing.
struct XTUIAgentPresence {
    bool running = false;
    pid_t pid = -1;
};
XTUIAgentPresence XTUIProbeAgent();

#endif
