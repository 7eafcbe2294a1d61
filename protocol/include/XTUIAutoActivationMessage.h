// SPDX-License-Identifier: MIT
// Message 1, the auto-activation request, and its reply: the one place where both ends build and
// read them. The client builds the request and reads the reply; the agent reads the request and
// builds the reply.
#ifndef XTUI_PROTOCOL_XTUI_AUTO_ACTIVATION_MESSAGE_H
#define XTUI_PROTOCOL_XTUI_AUTO_ACTIVATION_MESSAGE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelBase.h>
#include <zel/ZelRef.h>

// The request dictionary, a temporary of the innermost release scope. Built by the dictionary
// builder, so it ends at the first absent value: a null request gives an empty dictionary, null
// candidates the request entry alone, and so on.
const __ZelDictionary* XTUIMakeAutoActivationRequest(const __ZelDictionary* request,
                                                     const __ZelArray* candidateFontURLs,
                                                     const __ZelURL* bundleURL,
                                                     const __ZelString* applicationName);

// The request as the agent reads it: every entry checked for its kind, borrowed from the body.
struct XTUIAutoActivationRequestContent {
    const void* requestDictionary = nullptr;       // any kind, as sent
    const __ZelURL* bundleURL = nullptr;           // null when absent or not a URL
    const __ZelString* applicationName = nullptr;  // null when absent or not a string
    // The candidates that are URLs, in the order sent; `candidateProblems` counts the members
    // that were not.
    std::vector<const __ZelURL*> candidateFontURLs;
    size_t candidateProblems = 0;
};

// `body` may be null (the message did not decode to a dictionary): then everything is absent.
XTUIAutoActivationRequestContent XTUIReadAutoActivationRequest(const __ZelDictionary* body);

// The reply: {Result, CandidateFontURLs (the confirmed fonts), Suppress} flattened into a new byte
// block; null when the block cannot be made. A no that nobody gave (the agent could not ask, the
// question expired, ...) carries `declineReason` as a fourth entry, DeclineReason: a short word
// such as "no-way-to-ask" or "timeout"; null or empty leaves it out.
zel::Ref<const __ZelData> XTUICreateAutoActivationReply(bool result,
                                                        const std::vector<const __ZelURL*>& confirmed,
                                                        bool suppress,
                                                        const char* declineReason = nullptr);

// What the reply says.
struct XTUIAutoActivationAnswer {
    // False for a reply that is no usable answer: the reader could not read it in full (it logged,
    // or bytes were missing), or its confirmed list holds a member that is not a URL. Then nothing
    // is confirmed and the suppress flag is not written.
    bool usable = false;
    // For a usable answer, the Result entry when it reads as a flag (a boolean or a number);
    // absent when the reply has none or one of another kind. False is the agent's "no".
    std::optional<bool> allowed;
    // The confirmed fonts when Result is true and a list came; those that were not among the
    // candidates (compared by absolute form) are dropped with a log line.
    zel::Ref<const __ZelArray> confirmed;
    // For a usable "no", the DeclineReason entry when it is a string: one word of lower-case
    // letters, digits and '-' (at most 40), "other" for any other string; empty when absent
    // (older agents) or not a string. Empty means a person may have said no.
    std::string declineReason;
};

// Reads the reply block, which comes from another process: decoded only within its own length,
// nothing of it used as a kind it is not. For a usable answer, writes `suppress` (may be null)
// from the Suppress entry, false when the reply does not say. A reply that is not a dictionary
// (read in full) counts as one that says nothing: nothing confirmed, suppress false.
XTUIAutoActivationAnswer XTUIReadAutoActivationReply(const __ZelData* replyBlock,
                                                     const __ZelArray* candidates, bool* suppress);

// The absolute form of a URL as text, as it travels; empty for a value that is no URL or has no
// absolute form.
std::string XTUIAbsoluteURLText(const void* value);

// The text by which a confirmed URL is told to be one of the candidates: the URL's absolute form in
// RFC 3986 syntax-normal form (XTUIURLNormalForm.h), so that an agent that echoes a URL through a
// URL library of its own still confirms it. Empty for a value that is no URL or has no absolute
// form.
std::string XTUIComparableURLText(const void* url);

#endif
