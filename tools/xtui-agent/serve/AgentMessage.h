// SPDX-License-Identifier: MIT
// What a client sent, decoded and read. The body comes from another process: it is read with the
// bounded reader, every entry's kind is checked, and anything unexpected is shown as such.
#ifndef XTUI_AGENT_AGENT_MESSAGE_H
#define XTUI_AGENT_AGENT_MESSAGE_H

#include <string>
#include <vector>

#include <zel/ZelRef.h>

// The decoded body: one value of any kind, or null when the bytes do not decode. `damage` gets
// what the reader found wrong and where (empty when the body was read in full): a body read only
// in part (cut short, an unknown record, a container that ends early) still decodes to what
// could be read, but is no message to act on.
zel::Ref<const void> DecodeMessageBody(const __ZelData* body, std::string* damage);

// The body as a dictionary (borrowed from `decoded`), or null.
const __ZelDictionary* BodyAsDictionary(const zel::Ref<const void>& decoded);

// Why the body is not a usable dictionary, for the log: its damage, else its kind; empty when it
// is one.
std::string BodyProblem(const zel::Ref<const void>& decoded, const std::string& damage);

// Message 1, read from its decoded dictionary.
struct AutoActivationRequest {
    bool hasClaimedName = false;
    std::string claimedName;
    bool hasClaimedBundle = false;
    std::string claimedBundleURL;  // the URL text as claimed
    bool claimedBundleIsFile = false;
    std::string claimedBundlePath;            // its file-system path when it is a file URL
    const void* requestDictionary = nullptr;  // borrowed; any kind, as sent
    // The candidates that are URLs, in the order sent; `candidateProblems` counts the entries that
    // were not (never confirmed, only reported).
    std::vector<zel::Ref<const __ZelURL>> fonts;
    std::vector<std::string> fontTexts;
    size_t candidateProblems = 0;
};

AutoActivationRequest ReadAutoActivationRequest(const __ZelDictionary* body);

// The notices: message 4 and the guarded-fonts warning (any other identifier).
struct NoticeContent {
    // For the log and the console line (English, with the message identifier).
    std::string title;
    std::string text;
    // For the user's notification, which is put into words in the user's language.
    enum class Kind { Override, GuardedFonts, Unreadable } kind = Kind::Unreadable;
    int32_t messageID = 0;
    std::string fontName;            // Override: safe to show; empty when not given
    std::vector<std::string> names;  // GuardedFonts: the first names, safe to show
    size_t totalNames = 0;           // GuardedFonts: how many the list held
};

// `body` is null when the message did not decode to a dictionary.
NoticeContent DescribeNotice(int32_t messageID, const __ZelDictionary* body);

// The reply to message 1: {Result, CandidateFontURLs, Suppress} flattened into a byte block, with
// DeclineReason for a no that nobody gave (null: none).
zel::Ref<const __ZelData> FlattenAutoActivationReply(
    bool result, const std::vector<zel::Ref<const __ZelURL>>& fonts, bool suppress,
    const char* declineReason = nullptr);

// A readable rendering of any value for the person, made safe for the terminal, one entry per
// line (a dictionary as its entries alone), at most `maxLines` lines and then how many more.
std::vector<std::string> ReadableLines(const void* value, size_t maxLines);

#endif
