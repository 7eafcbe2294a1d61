// SPDX-License-Identifier: MIT
// One auto-activation question on its way to the user, and the user's answer.
#ifndef XTUI_AGENT_QUESTION_H
#define XTUI_AGENT_QUESTION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>

#include "AgentMessage.h"
#include "PeerIdentity.h"

struct Question {
    uint64_t number = 0;
    zel::Ref<__ZelMessagePortRequest> request;  // answered through this, later than its callback
    PeerIdentity peer;
    ClaimCheck claim = ClaimCheck::Unverified;
    zel::Ref<const void> decoded;  // owns what `content` borrows
    std::string damage;            // why the body was read only in part; empty when in full
    AutoActivationRequest content;
    // One per content.fonts when the program has a remembered allow: each font's kept decision,
    // nothing for a font it was never asked about (a new one). Empty when nothing is remembered.
    std::vector<std::optional<bool>> recalled;
};

// How an answer was given. Only the user's own answers (terminal, dialog) may be remembered.
enum class AnswerSource {
    Terminal,
    TerminalClosed,
    Dialog,
    DialogFailed,
    Timeout,
    Fixed,  // --answer
    Remembered,
    Undecodable,        // the request did not decode
    NoPrompt,           // there is no way to ask here
    DialogUnavailable,  // xtui-dialog found no display: the next way to ask is tried
};

// The source's name in the log ("terminal", "dialog-failed", ...).
const char* AnswerSourceName(AnswerSource source);
bool IsFromUser(AnswerSource source);
// The reply's word for a no from `source` that no person gave now ("no-way-to-ask", "timeout",
// "could-not-ask", "undecodable", "fixed-answer", "remembered"); null for a person's own answer.
const char* DeclineReason(AnswerSource source);

struct Answer {
    bool allow = false;
    std::vector<bool> chosen;  // one per content.fonts; only chosen fonts are confirmed
    bool remember = false;     // keep it for this program, and tell the client to stop asking
    AnswerSource by = AnswerSource::NoPrompt;
};

// A way of putting one question at a time to the user. Ask is called only when no question is
// open; exactly one of `done` (answered, timed out) or Withdraw (the client went away, the agent
// stops) ends it.
class QuestionAsker {
public:
    using AnswerHandler = std::function<void(Answer)>;
    virtual ~QuestionAsker() = default;
    virtual void Ask(const Question& question, AnswerHandler done) = 0;
    virtual void Withdraw(const std::string& why) = 0;
    virtual const char* Name() const = 0;
};

// A question whose sender is not who it claims to be, names no program file to check, or cannot be
// verified at all: its fonts start unchecked and its answer cannot be remembered, so one hurried
// "allow" stays one answer.
bool IsRisky(const Question& question);

// Whether the user may have the answer remembered: only for a verified program that is what it
// claims. Remembering keeps the decision (allow or deny) for the program; the answer given now
// still confirms exactly the fonts that are checked.
bool OffersRemember(const Question& question);

// The name to show for the asker, from what the system verified only: the localized name of the
// desktop entry that starts the verified program; for an entry in the user's own data directory
// (~/.local/share, which any program of the user's can write) the program's file name with that
// name after it in brackets; else the program's file name. Never the name the request claims.
// Made safe for display. Empty when nothing is known.
std::string ApplicationName(const Question& question);

// The document the fonts are for, when the request names one: its "Document" entry, a string or
// a URL (then its last path component). Made safe for display; empty when there is none.
std::string DocumentName(const Question& question);

// The one plain sentence: who wants how many fonts, for which document.
std::string QuestionHeadline(const Question& question);

// The claim check in the words of the log and the dialog exchange: "matches", "mismatch",
// "not-a-file" or "unverified".
const char* ClaimName(ClaimCheck check);

// The check boxes as a front end first shows them: a remembered font as it was decided; the
// others all checked, or none for a risky question.
std::vector<bool> InitialChoice(const Question& question);

// Whether font `index` is new to a program that has answers remembered: the front ends mark it.
bool IsNewFont(const Question& question, size_t index);

#endif
