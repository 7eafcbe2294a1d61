/*
 * Turns the flattened body of a message into plain values, and an answer back into a flattened
 * body. DecodeMessageBody rebuilds the object, BodyAsDictionary checks that it is a dictionary,
 * and ReadAutoActivationRequest or DescribeNotice then takes out the entries it knows;
 * FlattenAutoActivationReply goes the other way. Nothing in a body is taken on its word: each
 * entry is checked for its type before it is cast. The decoded object has to be held for as long
 * as a dictionary pointer taken from it is in use.
 */
#include "AgentMessage.h"

#include <sstream>

#include <zel/ZelArray.h>
#include <zel/ZelBoolean.h>
#include <zel/ZelData.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "DisplayText.h"
#include "client/XTUIAgentProtocol.h"
#include "codec/TZelFlattenContext.h"
#include "codec/TZelResurrectContext.h"
#include "json/ZelJSON.h"

namespace {

const __ZelString* Key(const char* text) { return ZelStringGetConstant(text); }

// Accepts a null body, so ReadAutoActivationRequest can run without a check of its own. An entry
// of the wrong type is treated as absent, which is what makes the casts at the callers valid.
const void* EntryOfKind(const __ZelDictionary* body, const char* key, ZelTypeID kind) {
    const void* value = body ? ZelDictionaryGetValue(body, Key(key)) : nullptr;
    return value && ZelGetTypeID(value) == kind ? value : nullptr;
}

}  // namespace

// A null or empty body and one that does not decode all give an empty Ref; BodyProblem reports
// them with the same words.
zel::Ref<void> DecodeMessageBody(const __ZelData* body) {
    ZelIndex length = body ? ZelDataGetLength(body) : 0;
    if (length <= 0) return {};
    TZelResurrectContext reader(ZelDataGetBytePtr(body), static_cast<size_t>(length));
    return zel::Ref<void>::Adopt(reader.Resurrect());
}

// Returns a borrowed pointer into `decoded` and adds no reference, so the Ref must outlive it.
const __ZelDictionary* BodyAsDictionary(const zel::Ref<void>& decoded) {
    if (!decoded || ZelGetTypeID(decoded.get()) != ZelDictionaryGetTypeID()) return nullptr;
    return static_cast<const __ZelDictionary*>(decoded.get());
}

// Null means that the body can be used. The texts are literals, so the caller may keep the pointer
// and must not free it.
const char* BodyProblem(const zel::Ref<void>& decoded) {
    if (BodyAsDictionary(decoded)) return nullptr;
    return decoded ? "the body is not a dictionary" : "the body does not decode";
}

// No single bad entry makes the reading fail: each one that is missing or of another type leaves
// its fields at their defaults. The has... flags keep a name that was given but empty apart from
// one that was not given.
AutoActivationRequest ReadAutoActivationRequest(const __ZelDictionary* body) {
    AutoActivationRequest request;
    if (auto name = static_cast<const __ZelString*>(
            EntryOfKind(body, kXTUIPropertyApplicationNameText, ZelStringGetTypeID()))) {
        request.hasClaimedName = true;
        request.claimedName = TextOfString(name);
    }
    if (auto bundle = static_cast<const __ZelURL*>(
            EntryOfKind(body, kXTUIPropertyBundleURLText, ZelURLGetTypeID()))) {
        request.hasClaimedBundle = true;
        request.claimedBundleURL = TextOfURL(bundle);
        // A URL that yields no path still counts as a claimed bundle: hasClaimedBundle and the
        // URL's text stay set, and only the path fields keep their defaults.
        auto path = zel::Ref<__ZelString>::Adopt(ZelURLCopyFileSystemPath(bundle));
        if (path) {
            request.claimedBundleIsFile = true;
            request.claimedBundlePath = TextOfString(path.get());
        }
    }
    if (body) request.requestDictionary = ZelDictionaryGetValue(body, Key(kXTUIPropertyRequestDictionaryText));
    if (auto candidates = static_cast<const __ZelArray*>(
            EntryOfKind(body, kXTUIPropertyCandidateFontURLsText, ZelArrayGetTypeID()))) {
        ZelIndex count = ZelArrayGetCount(candidates);
        for (ZelIndex i = 0; i < count; ++i) {
            const void* candidate = ZelArrayGetValueAtIndex(candidates, i);
            if (!candidate || ZelGetTypeID(candidate) != ZelURLGetTypeID()) {
                // Counted instead of refused, so three URLs and one string give three fonts and
                // one problem.
                ++request.candidateProblems;
                continue;
            }
            auto url = static_cast<const __ZelURL*>(candidate);
            // Retained, because the request may outlive the decoded body. `fonts` and `fontTexts`
            // grow together: entry i of one belongs to entry i of the other, so nothing may be
            // added to just one of them.
            request.fonts.push_back(zel::Ref<__ZelURL>::Retain(url));
            request.fontTexts.push_back(TextOfURL(url));
        }
    }
    return request;
}

// Gives a title and text for any message, even one without a body. The names and URLs come from
// the sender, so they pass through SafeForDisplay before they are put in the text.
NoticeContent DescribeNotice(int32_t messageID, const __ZelDictionary* body) {
    NoticeContent notice;
    if (!body) {
        notice.title = "Notice " + std::to_string(messageID);
        notice.text = "(the message could not be decoded)";
        return notice;
    }
    // The guarded-fonts warning may come under any identifier, 4 and 1 included: what it holds
    // tells it from the override notice.
    auto names = static_cast<const __ZelArray*>(
        EntryOfKind(body, kXTUIPropertyFontNamesText, ZelArrayGetTypeID()));
    if (messageID == kXTUIMessageProtectedFontOverride && !names) {
        notice.title = "Protected font about to be overridden";
        auto name = static_cast<const __ZelString*>(
            EntryOfKind(body, kXTUIPropertyFontNameText, ZelStringGetTypeID()));
        auto url = static_cast<const __ZelURL*>(
            EntryOfKind(body, kXTUIPropertyFontURLText, ZelURLGetTypeID()));
        notice.text = name ? "font " + SafeForDisplay(TextOfString(name)) : "an unnamed font";
        if (url) notice.text += " at " + SafeForDisplay(TextOfURL(url));
        return notice;
    }
    notice.title = "Guarded fonts must not be modified (warning " + std::to_string(messageID) + ")";
    if (!names) {
        notice.text = "no font names given";
        return notice;
    }
    ZelIndex count = ZelArrayGetCount(names);
    // At most 20 names, to keep the notice short: of 25, the first 20 are listed, followed by "
    // and 5 more".
    const ZelIndex shown = count < 20 ? count : 20;
    for (ZelIndex i = 0; i < shown; ++i) {
        const void* name = ZelArrayGetValueAtIndex(names, i);
        if (i) notice.text += ", ";
        // Each name is cut at 80 characters. An entry that is no string still takes its place in
        // the list, so that the count of the rest stays right.
        if (name && ZelGetTypeID(name) == ZelStringGetTypeID())
            notice.text += SafeForDisplay(TextOfString(static_cast<const __ZelString*>(name)), 80);
        else
            notice.text += "(not a name)";
    }
    if (count == 0) notice.text = "an empty list of fonts";
    if (count > shown) notice.text += " and " + std::to_string(count - shown) + " more";
    return notice;
}

// The caller keeps its fonts, and they must stay alive through the call, since `urls` holds bare
// pointers to them. With no fonts the reply carries an empty array, not a missing entry.
zel::Ref<__ZelData> FlattenAutoActivationReply(bool result,
                                               const std::vector<zel::Ref<__ZelURL>>& fonts,
                                               bool suppress) {
    std::vector<const void*> urls;
    for (const auto& font : fonts) urls.push_back(font.get());
    auto confirmed = zel::Ref<__ZelArray>::Adopt(ZelArrayCreate(
        kZelAllocatorDefault, urls.data(), static_cast<ZelIndex>(urls.size()), nullptr));
    // Keys and values pair up by position, and the 3 passed below is the length of both arrays; a
    // new entry means changing all three. The confirmed fonts go back under the same key that the
    // candidates came in.
    const void* keys[] = {Key(kXTUIPropertyResultText), Key(kXTUIPropertyCandidateFontURLsText),
                          Key(kXTUIPropertySuppressText)};
    const void* values[] = {result ? kZelBooleanTrue : kZelBooleanFalse, confirmed.get(),
                            suppress ? kZelBooleanTrue : kZelBooleanFalse};
    auto reply = zel::Ref<__ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 3, nullptr, nullptr));

    __ZelData* stream = ZelDataCreateMutable(kZelAllocatorDefault, 0);
    {
        // The inner braces end the writer before the stream is handed on, so anything its
        // destructor still does to the stream happens first.
        TZelFlattenContext writer(stream, false);
        writer.Flatten(reply.get());
    }
    // Adopt takes over the reference from ZelDataCreateMutable, so `stream` needs no release here.
    return zel::Ref<__ZelData>::Adopt(stream);
}

// Splits into lines first and escapes after, since SafeForDisplay would spell the line breaks as
// \x0A. Null gives no lines.
std::vector<std::string> ReadableLines(const void* value, size_t maxLines) {
    std::vector<std::string> lines;
    if (!value) return lines;
    std::istringstream text(ZelJSONCopyReadable(value));
    std::string line;
    size_t total = 0;
    while (std::getline(text, line)) {
        // Reading goes on past `maxLines` only to count. For 45 lines and a limit of 40 the result
        // holds 40 lines and "… and 5 more lines", so it can be one longer than the limit.
        if (lines.size() < maxLines) lines.push_back(SafeForDisplay(line, 200));
        ++total;
    }
    if (total > lines.size())
        lines.push_back("… and " + std::to_string(total - lines.size()) + " more lines");
    return lines;
}
