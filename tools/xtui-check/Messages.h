// SPDX-License-Identifier: MIT
// Message bodies as the docs give them: the requests the agent kit sends, the replies the client
// kit gives, and the checks of what comes back against docs/protocol.md sections 8 and 9.
#ifndef XTUI_CHECK_MESSAGES_H
#define XTUI_CHECK_MESSAGES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelRef.h>

#include "Wire.h"

namespace kit {

// A message 1 request with `count` candidate fonts, their texts in *candidates.
std::string ConfirmationBody(int count, const std::string& tag,
                             std::vector<std::string>* candidates);
// Message 4 with a name and a URL; the guarded-fonts warning with two names.
std::string OverrideBody();
std::string WarningBody();
// {Result, CandidateFontURLs, Suppress} flattened, the fonts as URLs made from their texts.
std::string ReplyBody(bool result, const std::vector<std::string>& fonts, bool suppress);

// What the reply of message 1 said, when it was well formed.
struct ConfirmationReply {
    bool allowed = false;
    std::vector<std::string> confirmed;  // absolute forms, as they came
};

// Checks a reply frame to a message 1 sent with `id` and `sequence`: header (5.2, 6), body one
// stream read in full (8), a dictionary with Result and Suppress flags and, for yes, a list of
// URLs that are all among `candidates` (9.4). Empty when it passes.
std::string CheckConfirmationReply(ReadOutcome outcome, const Frame& frame, int32_t id,
                                   uint32_t sequence, const std::vector<std::string>& candidates,
                                   ConfirmationReply* reply);

// A body that must be one stream read in full: empty, or what is wrong and where.
std::string StreamFault(const std::string& body);

// The value a body holds (null when none), read with the library's bounded reader.
zel::Ref<const void> DecodedBody(const std::string& body);
// "a string", "an array", ...: what a value is, for a failure line.
std::string KindName(const void* value);

}  // namespace kit

#endif
