// SPDX-License-Identifier: MIT
#include "Messages.h"

#include <unistd.h>

#include <set>

#include <zel/Zel.h>
#include <zel/ZelRef.h>
#include <zel/ZelReleaseScope.h>

#include "XTUIAutoActivationMessage.h"
#include "XTUINoticeMessages.h"
#include "XTUIProtocol.h"
#include "XTUIURLNormalForm.h"
#include "ZelStreamBlock.h"

namespace kit {

namespace {

// Builds message bodies as flattened streams and judges the reply that comes back. The builders
// assemble library values and return the flattened bytes as a string, ready to be a frame's body.
// On the way back, CheckConfirmationReply weighs the read outcome and the header first, then has
// StreamFault prove the body readable, and only then decodes it to look at the values. Faults
// travel as text and an empty string is a pass. The texts ConfirmationBody puts in *candidates
// have the form that check takes as the offered set.
zel::Ref<const __ZelURL> URL(const std::string& text) {
    return zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithBytes(kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8, nullptr));
}

// The bytes are copied out because the block is let go on return. A value that cannot be flattened
// gives an empty string, with no other sign of failure.
std::string Flattened(const void* value) {
    zel::Ref<__ZelData> block = ZelStreamCreateBlock(value);
    if (!block) return {};
    return std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(block.get())),
                       static_cast<size_t>(ZelDataGetLength(block.get())));
}

// `status` may be null when only the value matters, as in DecodedBody; StreamFault passes one to
// learn the offset and the length consumed.
zel::Ref<const void> Decoded(const std::string& body, ZelStreamStatus* status) {
    return ZelStreamCopyValue(reinterpret_cast<const uint8_t*>(body.data()), body.size(), status);
}

// Null is not a flag, so a missing Result fails on this test alone, while the optional Suppress
// has to be tested for presence first.
bool IsFlag(const void* value) {
    return value && (ZelGetTypeID(value) == ZelBooleanGetTypeID() ||
                     ZelGetTypeID(value) == ZelNumberGetTypeID());
}

}  // namespace

// Null is answered before the type is asked for, so a key missing from a dictionary can be passed
// straight in and reads as "nothing".
std::string KindName(const void* value) {
    if (!value) return "nothing";
    ZelTypeID type = ZelGetTypeID(value);
    if (type == ZelStringGetTypeID()) return "a string";
    if (type == ZelNumberGetTypeID()) return "a number";
    if (type == ZelBooleanGetTypeID()) return "a boolean";
    if (type == ZelDataGetTypeID()) return "a byte block";
    if (type == ZelArrayGetTypeID()) return "an array";
    if (type == ZelDictionaryGetTypeID()) return "a dictionary";
    if (type == ZelSetGetTypeID()) return "a set";
    if (type == ZelURLGetTypeID()) return "a URL";
    if (type == ZelUUIDGetTypeID()) return "a UUID";
    if (type == ZelCharacterSetGetTypeID()) return "a character set";
    return "something else";
}

zel::Ref<const void> DecodedBody(const std::string& body) { return Decoded(body, nullptr); }

// With a count of 2 and the tag "a", the texts end in a-0.otf and a-1.otf. *candidates is emptied
// first, so a vector used again holds just this request's fonts; a count of 0 leaves it empty and
// sends an empty list.
std::string ConfirmationBody(int count, const std::string& tag,
                             std::vector<std::string>* candidates) {
    // Declared first so that it is destroyed last, after the references below and after the
    // returned string has been built.
    zel::ReleaseScope scope;
    // `members` holds bare pointers, so `urls` must keep the references until the array has been
    // made. Growth of the vector moves the references, not the URLs they point to.
    std::vector<zel::Ref<const __ZelURL>> urls;
    std::vector<const void*> members;
    candidates->clear();
    for (int i = 0; i < count; ++i) {
        std::string text =
            "file:///usr/share/fonts/xtui-check/" + tag + "-" + std::to_string(i) + ".otf";
        urls.push_back(URL(text));
        members.push_back(urls.back().get());
        candidates->push_back(text);
    }
    auto list = zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreate(kZelAllocatorDefault, members.data(), static_cast<ZelIndex>(members.size()),
                       &kZelTypeArrayCallBacks));
    const void* keys[] = {ZelStringGetConstant("document")};
    const void* values[] = {ZelStringGetConstant("xtui-check")};
    auto request = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 1, nullptr, nullptr));
    // The kit claims to be what it is, so that an agent that checks the claim finds it true.
    char self[4096] = {};
    // readlink does not end its result with a zero byte. The zero-filled buffer and the one byte
    // held back supply it, and a failed call falls back to a fixed path.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    auto bundle = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithFileSystemPath(
        kZelAllocatorDefault, ZelStringGetConstant(length > 0 ? self : "/usr/bin/xtui-check"),
        false));
    return Flattened(XTUIMakeAutoActivationRequest(request.get(), list.get(), bundle.get(),
                                                   ZelStringGetConstant("xtui-check")));
}

std::string OverrideBody() {
    zel::ReleaseScope scope;
    auto url = URL("file:///usr/share/fonts/xtui-check/Protected.otf");
    return Flattened(
        XTUIMakeProtectedFontOverrideRequest(ZelStringGetConstant("Protected"), url.get()));
}

std::string WarningBody() {
    zel::ReleaseScope scope;
    const void* names[] = {ZelStringGetConstant("Guarded One"),
                           ZelStringGetConstant("Guarded Two")};
    // The count of 2 has to match `names`; a name added there is not sent until the count grows
    // too.
    auto list = zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreate(kZelAllocatorDefault, names, 2, &kZelTypeArrayCallBacks));
    return Flattened(XTUIMakeGuardedFontsWarningRequest(list.get()));
}

// The result and the fonts are independent here, so a yes without fonts or a no with some can be
// made as well. An empty string means that no block came back.
std::string ReplyBody(bool result, const std::vector<std::string>& fonts, bool suppress) {
    std::vector<zel::Ref<const __ZelURL>> urls;
    std::vector<const __ZelURL*> members;
    for (const std::string& text : fonts) {
        urls.push_back(URL(text));
        // A text that makes no URL is left out, so the reply can hold fewer fonts than were asked
        // for.
        if (urls.back()) members.push_back(urls.back().get());
    }
    zel::Ref<const __ZelData> block = XTUICreateAutoActivationReply(result, members, suppress);
    if (!block) return {};
    return std::string(reinterpret_cast<const char*>(ZelDataGetBytePtr(block.get())),
                       static_cast<size_t>(ZelDataGetLength(block.get())));
}

// Damage is reported before a missing value, and trailing bytes last. A body of 100 bytes whose
// root record ends at 96 gives "4 bytes after the root record".
std::string StreamFault(const std::string& body) {
    ZelStreamStatus status;
    zel::Ref<const void> value = Decoded(body, &status);
    if (status.failure)
        return "damaged at offset " + std::to_string(status.failure->offset) + ": " +
               status.failure->what;
    if (!value) return "no value";
    if (status.consumed < body.size())
        return std::to_string(body.size() - status.consumed) + " bytes after the root record";
    return {};
}

// Checks from the outside in and returns the first fault. *reply is untouched until both flags
// have passed, and a fault among the fonts leaves it partly filled, so read it only when the
// returned string is empty.
std::string CheckConfirmationReply(ReadOutcome outcome, const Frame& frame, int32_t id,
                                   uint32_t sequence, const std::vector<std::string>& candidates,
                                   ConfirmationReply* reply) {
    // Tested ahead of the other outcomes because ReadFrame has filled in the header by then, which
    // lets the message say which field is at fault.
    if (outcome == ReadOutcome::BadHeader)
        return "docs 6: a well-formed reply header; came back: " + HeaderFault(frame.header, true);
    if (outcome != ReadOutcome::Frame)
        return std::string("docs 5.2: a reply of kind 3; came back: ") + OutcomeText(outcome);
    if (frame.header.id != id || frame.header.sequence != sequence)
        return "docs 4: the reply repeats the request's id " + std::to_string(id) +
               " and sequence " + std::to_string(sequence) + "; came back: id " +
               std::to_string(frame.header.id) + ", sequence " +
               std::to_string(frame.header.sequence);
    std::string fault = StreamFault(frame.body);
    if (!fault.empty())
        return "docs 8: a reply body of one stream read in full; came back: " + fault;
    ZelStreamStatus status;
    // StreamFault keeps no value, so the body is decoded again. Its pass also rules out null,
    // which is why the type is asked for without a test.
    zel::Ref<const void> value = Decoded(frame.body, &status);
    if (ZelGetTypeID(value.get()) != ZelDictionaryGetTypeID())
        return "docs 9.4: the reply is a dictionary; came back: " + KindName(value.get());
    auto dictionary = static_cast<const __ZelDictionary*>(value.get());
    const void* result = ZelDictionaryGetValue(dictionary, xtui::key::Result);
    if (!IsFlag(result))
        return "docs 9.4: XTUIPropertyResult, a boolean or a number; came back: " +
               KindName(result);
    // Suppress may be absent. Its type is checked when it is there, but its value is not passed on
    // in *reply.
    const void* suppress = ZelDictionaryGetValue(dictionary, xtui::key::Suppress);
    if (suppress && !IsFlag(suppress))
        return "docs 9.4: XTUIPropertySuppress, a boolean or a number; came back: " +
               KindName(suppress);
    // A flag as docs 9.4 reads it: the shared true, or a number non-zero as a 32-bit integer.
    bool allowed = result == kZelBooleanTrue;
    // For a number the comparison with the shared true says nothing, so its value decides: 1 and
    // -1 are a yes, 0 is a no.
    if (ZelGetTypeID(result) == ZelNumberGetTypeID()) {
        int32_t integer = 0;
        ZelNumberGetValue(static_cast<const __ZelNumber*>(result), kZelNumberIntType, &integer);
        allowed = integer != 0;
    }
    reply->allowed = allowed;
    reply->confirmed.clear();
    // A no needs no fonts, and a list sent along with it is not looked at.
    if (!allowed) return {};
    const void* fonts = ZelDictionaryGetValue(dictionary, xtui::key::CandidateFontURLs);
    if (!fonts || ZelGetTypeID(fonts) != ZelArrayGetTypeID())
        return "docs 9.4: a yes carries XTUIPropertyCandidateFontURLs, an array of URLs; came "
               "back: " +
               KindName(fonts);
    // Both sides are compared in normalised form, so a difference in spelling that normalising
    // removes does not make a font foreign. Being a set, it accepts a font confirmed twice and in
    // any order; an empty list passes too.
    std::set<std::string> offered;
    for (const std::string& text : candidates) offered.insert(XTUINormalFormOfURLText(text));
    auto list = static_cast<const __ZelArray*>(fonts);
    for (ZelIndex i = 0; i < ZelArrayGetCount(list); ++i) {
        const void* font = ZelArrayGetValueAtIndex(list, i);
        if (!font || ZelGetTypeID(font) != ZelURLGetTypeID())
            return "docs 9.4: every confirmed font is a URL; came back: member " +
                   std::to_string(i) + " is " + KindName(font);
        std::string text = XTUIAbsoluteURLText(font);
        if (!offered.count(XTUIComparableURLText(font)))
            return "docs 9.4: confirmed URLs are among the candidates; came back: " + text;
        // The absolute text is kept, not the comparable one used for the lookup.
        reply->confirmed.push_back(text);
    }
    return {};
}

}  // namespace kit
