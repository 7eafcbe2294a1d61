// SPDX-License-Identifier: MIT
// The builders and readers of each message agree with each other through the stream: what one
// end builds, the other end reads back, and a body of the wrong shape reads as absent entries.
#include <gtest/gtest.h>
#include <zel/Zel.h>
#include <zel/ZelRef.h>
#include <zel/ZelReleaseScope.h>

#include "XTUIAutoActivationMessage.h"
#include "XTUIMessageTable.h"
#include "XTUINoticeMessages.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"

namespace {

// Checks the message builders against the readers without any agent or port. Request bodies pass
// through ThroughTheStream, which flattens them and reads them back, and AsDictionary, which
// narrows the result to a dictionary or null before a reader gets it. Replies are flattened
// blocks, made by XTUICreateAutoActivationReply or by hand in YesReplyOf, and are read together
// with the list of candidates that was offered. Some readers hand out plain pointers, so the tests
// keep the Ref of the body alive while they look at them.
zel::Ref<const __ZelURL> MakeURL(const char* text) {
    return zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithString(kZelAllocatorDefault, ZelStringGetConstant(text), nullptr));
}

// The body as the other end sees it: flattened, sent, read back with the bounded reader.
zel::Ref<const void> ThroughTheStream(const void* value) {
    // The block is a temporary that is gone when this statement ends, so what the caller holds
    // afterwards is the value read back and not the bytes.
    return ZelStreamCopyValue(ZelStreamCreateBlock(value).get());
}

// An absent value and a value of another kind both give null, which the readers take as a body
// without entries. The type check has to come before the cast, since a cast from a void pointer
// checks nothing. The result is borrowed from the Ref passed in.
const __ZelDictionary* AsDictionary(const zel::Ref<const void>& value) {
    return value && ZelGetTypeID(value.get()) == ZelDictionaryGetTypeID()
               ? static_cast<const __ZelDictionary*>(value.get())
               : nullptr;
}

class ProtocolTest : public ::testing::Test {
protected:
    // Declared first, so the scope opens before the other members are made and closes after they
    // are gone.
    zel::ReleaseScope fScope;
    zel::Ref<const __ZelURL> fFirst = MakeURL("file:///usr/share/fonts/First.otf");
    zel::Ref<const __ZelURL> fSecond = MakeURL("file:///usr/share/fonts/Second.otf");
    zel::Ref<const __ZelURL> fBundle = MakeURL("file:///opt/fonts/bin/Tool");
    const __ZelString* fName = ZelStringGetConstant("Tool");
};

TEST_F(ProtocolTest, AutoActivationRequestReadsBackEntryByEntry) {
    // The string in the middle is the one bad candidate: the reader should skip it and count it,
    // giving 2 URLs and 1 problem, with Second moving up to index 1.
    const void* members[] = {fFirst.get(), ZelStringGetConstant("not a url"), fSecond.get()};
    auto candidates = zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreate(kZelAllocatorDefault, members, 3, nullptr));
    // The caller's own dictionary is empty on purpose or not, but it must still read back as a
    // present, equal dictionary and not as null.
    auto request = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, nullptr, nullptr, 0, nullptr, nullptr));
    struct Case {
        const char* what;
        const __ZelArray* candidates;
        const __ZelURL* bundle;
        size_t urls, problems;
        bool hasBundle, hasName;
    };
    // The name is passed in every case, yet it is expected only in the first. Entries are added in
    // a fixed order and the first missing one stops the rest: without a bundle URL the name is
    // left out too, and without candidates the bundle URL is left out although it was given.
    const Case cases[] = {
        {"all four entries", candidates.get(), fBundle.get(), 2, 1, true, true},
        {"no bundle URL ends the request there", candidates.get(), nullptr, 2, 1, false, false},
        {"no candidates leave the request alone", nullptr, fBundle.get(), 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zel::Ref<const void> body = ThroughTheStream(
            XTUIMakeAutoActivationRequest(request.get(), c.candidates, c.bundle, fName));
        ASSERT_NE(AsDictionary(body), nullptr);
        const XTUIAutoActivationRequestContent content =
            XTUIReadAutoActivationRequest(AsDictionary(body));
        ASSERT_NE(content.requestDictionary, nullptr);
        EXPECT_TRUE(ZelEqual(content.requestDictionary, request.get()));
        ASSERT_EQ(content.candidateFontURLs.size(), c.urls);
        // The last case expects no URLs, and indexing the empty list would be undefined.
        if (c.urls) {
            EXPECT_TRUE(ZelEqual(content.candidateFontURLs[0], fFirst.get()));
            EXPECT_TRUE(ZelEqual(content.candidateFontURLs[1], fSecond.get()));
        }
        EXPECT_EQ(content.candidateProblems, c.problems);
        EXPECT_EQ(content.bundleURL != nullptr, c.hasBundle);
        EXPECT_EQ(content.applicationName != nullptr, c.hasName);
    }
    // Null is what AsDictionary gives for an unreadable body, so the reader has to accept it and
    // report every entry as absent.
    const XTUIAutoActivationRequestContent nothing = XTUIReadAutoActivationRequest(nullptr);
    EXPECT_EQ(nothing.requestDictionary, nullptr);
    EXPECT_TRUE(nothing.candidateFontURLs.empty());
}

TEST_F(ProtocolTest, NoticesReadBackAndTellEachOtherApart) {
    const void* names[] = {ZelStringGetConstant("Guarded")};
    auto fontNames =
        zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(kZelAllocatorDefault, names, 1, nullptr));

    zel::Ref<const void> override =
        ThroughTheStream(XTUIMakeProtectedFontOverrideRequest(fName, fFirst.get()));
    // Both are plain pointers into the body that was read back, so they are good only as long as
    // the Ref above lives.
    const auto [name, url] = XTUIReadProtectedFontOverrideRequest(AsDictionary(override));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(ZelEqual(name, fName));
    ASSERT_NE(url, nullptr);
    EXPECT_TRUE(ZelEqual(url, fFirst.get()));
    // Each reader is also given the other notice's body and must find nothing there, as the two
    // kinds can arrive under the same identifier.
    EXPECT_EQ(XTUIReadGuardedFontsWarningRequest(AsDictionary(override)), nullptr);

    zel::Ref<const void> warning =
        ThroughTheStream(XTUIMakeGuardedFontsWarningRequest(fontNames.get()));
    const __ZelArray* read = XTUIReadGuardedFontsWarningRequest(AsDictionary(warning));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(ZelEqual(read, fontNames.get()));
    EXPECT_EQ(XTUIReadProtectedFontOverrideRequest(AsDictionary(warning)).fontName, nullptr);

    zel::Ref<const void> empty =
        ThroughTheStream(XTUIMakeProtectedFontOverrideRequest(nullptr, fFirst.get()));
    ASSERT_NE(AsDictionary(empty), nullptr);
    EXPECT_EQ(ZelDictionaryGetCount(AsDictionary(empty)), 0) << "a null name ends the request";
}

// The kind of a received message: the rule that once lived only in the order of the agent's ifs.
TEST_F(ProtocolTest, MessageTableTellsTheKindsApart) {
    const void* names[] = {ZelStringGetConstant("Guarded")};
    auto fontNames =
        zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(kZelAllocatorDefault, names, 1, nullptr));
    zel::Ref<const void> warning =
        ThroughTheStream(XTUIMakeGuardedFontsWarningRequest(fontNames.get()));
    zel::Ref<const void> override =
        ThroughTheStream(XTUIMakeProtectedFontOverrideRequest(fName, fFirst.get()));
    // FontNames of another kind marks nothing.
    const void* keys[] = {ZelStringGetConstant(kXTUIPropertyFontNamesText)};
    const void* values[] = {fName};
    auto namesAsText = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 1, nullptr, nullptr));
    using Kind = XTUIMessageKind;
    struct Case {
        const char* what;
        int32_t id;
        bool wantsReply;
        const __ZelDictionary* body;
        Kind kind;
    };
    // The rule in short: identifier 1 with a reply wanted is the question, whatever the body
    // holds. Identifier 4 is the override unless its body has a list under FontNames, which makes
    // it a warning. Everything else is a warning, so -2 stays one even with an override's body,
    // and so does 1 when no reply is wanted.
    const Case cases[] = {
        {"the question", 1, true, nullptr, Kind::AutoActivationRequest},
        {"the question, whatever it holds", 1, true, AsDictionary(warning),
         Kind::AutoActivationRequest},
        {"1 without a wait is a notice", 1, false, nullptr, Kind::GuardedFontsWarning},
        {"the override", 4, false, AsDictionary(override), Kind::ProtectedFontOverride},
        {"the override, not decoded", 4, false, nullptr, Kind::ProtectedFontOverride},
        {"the override asking for a reply", 4, true, nullptr, Kind::ProtectedFontOverride},
        {"a warning under 4", 4, false, AsDictionary(warning), Kind::GuardedFontsWarning},
        {"names that are no list", 4, false, namesAsText.get(), Kind::ProtectedFontOverride},
        {"a warning under its own id", 7, false, AsDictionary(warning), Kind::GuardedFontsWarning},
        {"any other id", -2, false, AsDictionary(override), Kind::GuardedFontsWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(XTUIKindOfMessage(c.id, c.wantsReply, c.body), c.kind);
    }
}

TEST_F(ProtocolTest, ReplyReadsBackAsTheAgentBuiltIt) {
    for (bool result : {true, false}) {
        for (bool suppress : {true, false}) {
            SCOPED_TRACE(std::string(result ? "yes" : "no") + (suppress ? ", suppress" : ""));
            zel::Ref<const __ZelData> block =
                XTUICreateAutoActivationReply(result, {fFirst.get(), fSecond.get()}, suppress);
            ASSERT_TRUE(block);
            // Starts as the opposite of the expected value, so the check below passes only if the
            // reader really wrote the flag.
            bool flag = !suppress;
            const void* offered[] = {fFirst.get(), fSecond.get()};
            // The reader confirms only fonts that were offered, so both fonts of the reply have to
            // be in this list.
            auto candidates = zel::Ref<const __ZelArray>::Adopt(
                ZelArrayCreate(kZelAllocatorDefault, offered, 2, nullptr));
            zel::Ref<const __ZelArray> confirmed =
                XTUIReadAutoActivationReply(block.get(), candidates.get(), &flag).confirmed;
            EXPECT_EQ(flag, suppress);
            // A "no" gives no list at all, even though this reply was built with two fonts. That
            // differs from a "yes" in which nothing matches, which gives an empty list.
            if (!result) {
                EXPECT_FALSE(confirmed);
                continue;
            }
            ASSERT_TRUE(confirmed);
            ASSERT_EQ(ZelArrayGetCount(confirmed.get()), 2);
            EXPECT_TRUE(ZelEqual(ZelArrayGetValueAtIndex(confirmed.get(), 1), fSecond.get()));
        }
    }
}

// A "yes" reply confirming `fonts` as the agent wrote them, flattened.
zel::Ref<__ZelData> YesReplyOf(std::vector<const void*> fonts) {
    // The values go in unchecked, which lets a test put something other than a URL in the list.
    auto list = zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(
        kZelAllocatorDefault, fonts.data(), static_cast<ZelIndex>(fonts.size()), nullptr));
    // Suppress stands after the list, so it is among the entries left over when a list is cut
    // short.
    const void* keys[] = {xtui::key::Result, xtui::key::CandidateFontURLs, xtui::key::Suppress};
    const void* values[] = {kZelBooleanTrue, list.get(), kZelBooleanFalse};
    auto reply = zel::Ref<const __ZelDictionary>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 3, nullptr, nullptr));
    return ZelStreamCreateBlock(reply.get());
}

// An agent that passes the candidates through a URL library of its own echoes them in another
// spelling of the same URL; the confirmation must survive that, and only that.
TEST_F(ProtocolTest, ConfirmedURLsCompareInTheirNormalForm) {
    auto base = MakeURL("file:///usr/share/fonts/");
    auto relative = zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithString(kZelAllocatorDefault, ZelStringGetConstant("a/../B%7e.otf"), base.get()));
    ASSERT_TRUE(relative);
    struct Case {
        const char* what;
        const __ZelURL* candidate;
        const char* echo;
        bool confirmed;
    } cases[] = {
        {"the same bytes", fFirst.get(), "file:///usr/share/fonts/First.otf", true},
        {"scheme and host in capitals", nullptr, "HTTPS://Fonts.Example.ORG/a.otf", true},
        {"the default port", nullptr, "https://fonts.example.org:443/a.otf", true},
        {"an empty port", nullptr, "https://fonts.example.org:/a.otf", true},
        {"dot segments", fFirst.get(), "file:///usr/share/./fonts/x/../First.otf", true},
        {"percent-encoding in lower case", nullptr, "https://fonts.example.org/%61.otf", true},
        {"a relative candidate by its absolute form", relative.get(),
         "file:///usr/share/fonts/B~.otf", true},
        {"a relative candidate is not its own text", relative.get(), "a/../B%7e.otf", false},
        {"another port", nullptr, "https://fonts.example.org:8443/a.otf", false},
        {"path case matters", fFirst.get(), "file:///usr/share/fonts/first.otf", false},
    };
    auto web = MakeURL("https://fonts.example.org/a.otf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second font is offered in every case but never echoed, so the confirmed list can
        // hold one entry at most.
        const void* offered[] = {c.candidate ? c.candidate : web.get(), fSecond.get()};
        auto candidates = zel::Ref<const __ZelArray>::Adopt(
            ZelArrayCreate(kZelAllocatorDefault, offered, 2, nullptr));
        auto echo = MakeURL(c.echo);
        ASSERT_TRUE(echo);
        // The null last argument shows that a caller who does not want the suppress flag may leave
        // it out.
        XTUIAutoActivationAnswer answer = XTUIReadAutoActivationReply(
            YesReplyOf({echo.get()}).get(), candidates.get(), nullptr);
        // An echo that matches no candidate is still a valid answer. It gives an empty list, not
        // an unusable reply, so both of these hold in the false rows too.
        ASSERT_TRUE(answer.usable);
        ASSERT_TRUE(answer.confirmed);
        EXPECT_EQ(ZelArrayGetCount(answer.confirmed.get()), c.confirmed ? 1 : 0);
    }
}

// A stream is exactly one record: what follows the reply's root is damage, never ignored.
TEST_F(ProtocolTest, BytesAfterTheReplysRootAreNoAnswer) {
    const void* offered[] = {fFirst.get(), fSecond.get()};
    auto candidates =
        zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(kZelAllocatorDefault, offered, 2, nullptr));
    // An empty byte block reads as no value and ends the list after the first font: the second
    // font and the Suppress entry are left over after the root.
    auto empty = zel::Ref<const __ZelData>::Adopt(ZelDataCreate(kZelAllocatorDefault, nullptr, 0));
    zel::Ref<__ZelData> cut = YesReplyOf({fFirst.get(), empty.get(), fSecond.get()});
    // This reply is complete and correct by itself; the four zero bytes added below are its only
    // damage.
    zel::Ref<__ZelData> padded = YesReplyOf({fFirst.get(), fSecond.get()});
    const uint8_t zero[4] = {};
    ZelDataAppendBytes(padded.get(), zero, 4);
    // The casts give both elements the same pointer type, which a braced list in a range for
    // needs. The blocks stay owned by cut and padded.
    for (const __ZelData* block : {static_cast<const __ZelData*>(cut.get()),
                                   static_cast<const __ZelData*>(padded.get())}) {
        // Both replies were built with Suppress false, so a flag that is still true afterwards was
        // not overwritten from a reply that is then rejected.
        bool suppress = true;
        XTUIAutoActivationAnswer answer =
            XTUIReadAutoActivationReply(block, candidates.get(), &suppress);
        EXPECT_FALSE(answer.usable);
        EXPECT_FALSE(answer.confirmed);
        EXPECT_TRUE(suppress) << "no answer leaves the caller's choice as it was";
    }
}

}  // namespace
