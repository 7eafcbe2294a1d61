// SPDX-License-Identifier: MIT
#include "AgentMessage.h"

#include <sstream>

#include <zel/ZelArray.h>
#include <zel/ZelBoolean.h>
#include <zel/ZelData.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "DisplayText.h"
#include "Translation.h"
#include "XTUIAutoActivationMessage.h"
#include "XTUIMessageTable.h"
#include "XTUINoticeMessages.h"
#include "XTUIProtocol.h"
#include "ZelJSON.h"
#include "ZelStreamBlock.h"

// Turns the bytes of a client's message into values the agent can show or answer, and builds the
// reply to a font question. DecodeMessageBody gives a value and a damage text, BodyProblem says
// whether the two make a usable message, and the dictionary from BodyAsDictionary then goes to
// ReadAutoActivationRequest or DescribeNotice. That dictionary is borrowed, so the decoded
// reference has to outlive it and whatever borrows from it in turn. The functions share no state.
zel::Ref<const void> DecodeMessageBody(const __ZelData* body, std::string* damage) {
    ZelStreamStatus status;
    zel::Ref<const void> decoded = ZelStreamCopyValue(body, &status);
    damage->clear();
    const size_t length = body ? static_cast<size_t>(ZelDataGetLength(body)) : 0;
    // A failure reported by the reader takes precedence over leftover bytes. With no failure, a
    // 40-byte body of which 32 were consumed is reported as damaged at offset 32, with 8 bytes
    // after the root record.
    if (status.failure)
        *damage = "the body is damaged at offset " + std::to_string(status.failure->offset) + ": " +
                  status.failure->what;
    // A stream is one record; what follows it was meant to be part of the request (an empty byte
    // block ends a candidate list early and leaves the rest over), so the request is damaged.
    else if (decoded && status.consumed < length)
        *damage = "the body is damaged at offset " + std::to_string(status.consumed) + ": " +
                  std::to_string(length - status.consumed) + " bytes after the root record";
    return decoded;
}

// The null test has to come before the type test, and the cast is valid only because the type
// identifier matched.
const __ZelDictionary* BodyAsDictionary(const zel::Ref<const void>& decoded) {
    if (!decoded || ZelGetTypeID(decoded.get()) != ZelDictionaryGetTypeID()) return nullptr;
    return static_cast<const __ZelDictionary*>(decoded.get());
}

// Damage is tested first because a body read only in part can still be a dictionary, which
// BodyAsDictionary alone would accept.
std::string BodyProblem(const zel::Ref<const void>& decoded, const std::string& damage) {
    if (!damage.empty()) return damage;
    if (BodyAsDictionary(decoded)) return {};
    return decoded ? "the body is not a dictionary" : "the body does not decode";
}

AutoActivationRequest ReadAutoActivationRequest(const __ZelDictionary* body) {
    const XTUIAutoActivationRequestContent content = XTUIReadAutoActivationRequest(body);
    AutoActivationRequest request;
    // The hasClaimed flags keep a missing entry apart from one that is present but empty.
    if (content.applicationName) {
        request.hasClaimedName = true;
        request.claimedName = TextOfString(content.applicationName);
    }
    if (content.bundleURL) {
        request.hasClaimedBundle = true;
        request.claimedBundleURL = TextOfURL(content.bundleURL);
        // The Copy function hands over a reference, so it is adopted, not retained, and released
        // at the end of this block. Without a path the claim keeps its URL text and
        // claimedBundleIsFile stays false.
        auto path = zel::Ref<const __ZelString>::Adopt(ZelURLCopyFileSystemPath(content.bundleURL));
        if (path) {
            request.claimedBundleIsFile = true;
            request.claimedBundlePath = TextOfString(path.get());
        }
    }
    request.requestDictionary = content.requestDictionary;
    // Both vectors grow together, so fontTexts[i] is the text of fonts[i]. The URLs are retained
    // and stay valid after the body is released, unlike requestDictionary, which is only borrowed.
    for (const __ZelURL* url : content.candidateFontURLs) {
        request.fonts.push_back(zel::Ref<const __ZelURL>::Retain(url));
        request.fontTexts.push_back(TextOfURL(url));
    }
    request.candidateProblems = content.candidateProblems;
    return request;
}

namespace {

void DescribeOverride(const __ZelDictionary* body, NoticeContent* notice) {
    notice->title = "Protected font about to be overridden";
    notice->kind = NoticeContent::Kind::Override;
    // Name and URL may each be null. A missing name leaves fontName empty while the text says "an
    // unnamed font"; a missing URL just drops the "at" part.
    const auto [name, url] = XTUIReadProtectedFontOverrideRequest(body);
    if (name) notice->fontName = SafeForDisplay(TextOfString(name), 80);
    notice->text = name ? "font " + SafeForDisplay(TextOfString(name)) : "an unnamed font";
    if (url) notice->text += " at " + SafeForDisplay(TextOfURL(url));
}

// Reads notice->messageID for the title, so the caller must have set it already.
void DescribeGuardedFonts(const __ZelDictionary* body, NoticeContent* notice) {
    notice->title =
        "Guarded fonts must not be modified (warning " + std::to_string(notice->messageID) + ")";
    notice->kind = NoticeContent::Kind::GuardedFonts;
    const __ZelArray* names = XTUIReadGuardedFontsWarningRequest(body);
    if (!names) {
        notice->text = "no font names given";
        return;
    }
    ZelIndex count = ZelArrayGetCount(names);
    // At most 20 entries are described, however long the list: with 25 names, 20 are shown and the
    // text ends in " and 5 more", while totalNames is 25.
    const ZelIndex shown = count < 20 ? count : 20;
    for (ZelIndex i = 0; i < shown; ++i) {
        const void* name = ZelArrayGetValueAtIndex(names, i);
        if (i) notice->text += ", ";
        // The array can hold values of any kind, so each is checked before the cast. An entry that
        // is no string appears in the text but not in `names`, which can thus be shorter than
        // `shown`.
        if (name && ZelGetTypeID(name) == ZelStringGetTypeID()) {
            notice->names.push_back(
                SafeForDisplay(TextOfString(static_cast<const __ZelString*>(name)), 80));
            notice->text += notice->names.back();
        } else {
            notice->text += "(not a name)";
        }
    }
    notice->totalNames = static_cast<size_t>(count);
    if (count == 0) notice->text = "an empty list of fonts";
    if (count > shown) notice->text += " and " + std::to_string(count - shown) + " more";
}

}  // namespace

NoticeContent DescribeNotice(int32_t messageID, const __ZelDictionary* body) {
    NoticeContent notice;
    notice.messageID = messageID;
    // Without a body the kind keeps its default, Unreadable, and only the identifier is known.
    // Returning here also keeps a null dictionary away from the readers below.
    if (!body) {
        notice.title = "Notice " + std::to_string(messageID);
        notice.text = "(the message could not be decoded)";
        return notice;
    }
    // The message table tells the kinds apart; a kind added there is a case to add here.
    switch (XTUIKindOfMessage(messageID, false, body)) {
        case XTUIMessageKind::ProtectedFontOverride: DescribeOverride(body, &notice); break;
        case XTUIMessageKind::GuardedFontsWarning: DescribeGuardedFonts(body, &notice); break;
        // Never a notice: without a wait for its reply it reads as a warning.
        case XTUIMessageKind::AutoActivationRequest: break;
    }
    return notice;
}

zel::Ref<const __ZelData> FlattenAutoActivationReply(
    bool result, const std::vector<zel::Ref<const __ZelURL>>& fonts, bool suppress,
    const char* declineReason) {
    // These are plain pointers; the references in `fonts` keep the URLs alive while the reply is
    // created.
    std::vector<const __ZelURL*> confirmed;
    confirmed.reserve(fonts.size());
    for (const auto& font : fonts) confirmed.push_back(font.get());
    return XTUICreateAutoActivationReply(result, confirmed, suppress, declineReason);
}

std::vector<std::string> ReadableLines(const void* value, size_t maxLines) {
    std::vector<std::string> lines;
    if (!value) return lines;
    std::istringstream text(ZelJSONCopyReadable(value));
    std::string line;
    size_t total = 0;
    // A dictionary's entries are what a person reads: the readable form's first line ("dictionary,
    // 1 entry", in the words of the value model) and the indent under it are left out.
    bool dictionary = ZelGetTypeID(value) == ZelDictionaryGetTypeID();
    // Only a dictionary has its heading line dropped, before counting starts, so it never figures
    // in the "more" count.
    if (dictionary) std::getline(text, line);
    while (std::getline(text, line)) {
        // One level of indent is removed, so nested entries stay indented relative to their
        // parents.
        if (dictionary && line.compare(0, 2, "  ") == 0) line.erase(0, 2);
        // Lines past the limit are still counted, though not kept. With maxLines 10 and 12 lines,
        // 10 are kept, `more` is 2, and the result has 11 lines including the closing one.
        if (lines.size() < maxLines) lines.push_back(SafeForDisplay(line, 200));
        ++total;
    }
    size_t more = total - lines.size();
    if (more)
        lines.push_back(XTUIFormat(P_("… and %zu more line", "… and %zu more lines", more), more));
    return lines;
}
