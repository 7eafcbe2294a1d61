// SPDX-License-Identifier: MIT
// xtui runs the library's exchange itself so that it can tell a decline from no answer; these pin
// that it still sends exactly the library's frames, and that the outcome it reads from a reply
// agrees with the library's result: "answered" exactly when the library returns fonts.
#include <functional>
#include <optional>
#include <thread>

#include <zel/ZelReleaseScope.h>

#include "AgentTestSupport.h"
#include "XTUIClientExchange.h"
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {

constexpr const char* kResultKey = kXTUIPropertyResultText;
constexpr const char* kCandidatesKey = kXTUIPropertyCandidateFontURLsText;
constexpr const char* kSuppressKey = kXTUIPropertySuppressText;
constexpr const char* kReasonKey = kXTUIPropertyDeclineReasonText;
constexpr char kFirstFont[] = "file:///usr/share/fonts/First.otf";

class CliWireTest : public ::testing::Test {
protected:
    TestDirectory fDirectory;
    std::filesystem::path fReplyFile = fDirectory.Path("reply");
    TestAgent fAgent{fDirectory, {fReplyFile.string(), ""}};
    zel::Ref<const __ZelURL> fFirst = MakeURL(kFirstFont);
    zel::Ref<const __ZelURL> fSecond = MakeURL("https://fonts.example.org/Second.ttf");
    zel::Ref<const __ZelArray> fCandidates = MakeArray({fFirst.get(), fSecond.get()});
    zel::Ref<const __ZelArray> fNoCandidates = MakeArray({});
    zel::Ref<const __ZelString> fName = MakeString("Protected Sans");
    zel::Ref<const __ZelArray> fNames = MakeArray({fName.get(), MakeString("Guarded Two").get()});

    AgentRecord Deliver(const std::function<void()>& call) {
        size_t before = fAgent.Messages().size();
        {
            zel::ReleaseScope scope;
            call();
        }
        std::vector<AgentRecord> messages = fAgent.WaitForRecords(before + 1);
        EXPECT_EQ(fAgent.Messages().size(), before + 1) << "one message per call";
        return messages.empty() ? AgentRecord{} : fAgent.Messages().back();
    }

    static zel::Ref<const __ZelDictionary> Request(bool withEntry) {
        zel::Ref<const __ZelString> key = MakeString("Document");
        zel::Ref<const __ZelString> value = MakeString("report.odt");
        const void* keys[] = {key.get()};
        const void* values[] = {value.get()};
        return zel::Ref<const __ZelDictionary>::Adopt(ZelDictionaryCreate(
            kZelAllocatorDefault, keys, values, withEntry ? 1 : 0, nullptr, nullptr));
    }
};

TEST_F(CliWireTest, SendsTheLibrarysFrames) {
    WriteFile(fReplyFile, StreamBytes().Dictionary(0));
    zel::Ref<const __ZelDictionary> empty = Request(false), document = Request(true);
    struct Case {
        const char* what;
        std::function<void()> library, cli;
    };
    const Case cases[] =
        {
            {"confirm, empty request, two fonts",
             [&] {
        ZelRelease(
            CopyConfirmedFontsForAutoActivationRequest(empty.get(), fCandidates.get(), nullptr));
             },
             [&] { XTUIExchangeConfirm(empty.get(), fCandidates.get()); }},
            {"confirm, a request entry, no fonts",
             [&] {
        ZelRelease(CopyConfirmedFontsForAutoActivationRequest(document.get(), fNoCandidates.get(),
                                                              nullptr));
             },
             [&] { XTUIExchangeConfirm(document.get(), fNoCandidates.get()); }},
               {"override",
                [&] { XTUIConfirmAllowOverrideOfProtectedFont(fName.get(), fFirst.get()); },
                [&] { XTUIExchangeProtectedFontOverride(fName.get(), fFirst.get()); }},
               {"warn, smallest identifier",
                [&] { XTUIWarnUserNotToModifyGuardedFonts(INT32_MIN, fNames.get()); },
                [&] { XTUIExchangeGuardedFontsWarning(INT32_MIN, fNames.get()); }},
               {"warn under the override's identifier",
                [&] { XTUIWarnUserNotToModifyGuardedFonts(4, fNames.get()); },
                [&] { XTUIExchangeGuardedFontsWarning(4, fNames.get()); }},
               };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRecord library = Deliver(c.library);
        AgentRecord cli = Deliver(c.cli);
        EXPECT_EQ(cli.messageID, library.messageID);
        EXPECT_EQ(cli.wantsReply, library.wantsReply);
        EXPECT_EQ(cli.replyMode, library.replyMode);
        EXPECT_EQ(cli.senderPID, library.senderPID);
        EXPECT_EQ(Hex(cli.body), Hex(library.body));
        EXPECT_FALSE(library.body.empty());
    }
}

TEST_F(CliWireTest, ReadsTheReplyAsTheLibraryDoes) {
    auto reply = [](std::initializer_list<std::pair<const char*, Bytes>> entries) {
        StreamBytes bytes;
        bytes.Dictionary(static_cast<int32_t>(entries.size()));
        for (const auto& [key, value] : entries) bytes.String(key).Append(value);
        return bytes.Take();
    };
    const Bytes yes = StreamBytes().Boolean(true), no = StreamBytes().Boolean(false);
    const Bytes oneFont = StreamBytes().Array(1).URL(kFirstFont);
    // A dictionary that announces three entries and stops after a "no": the reader logs it cut
    // short.
    const Bytes cutShortNo =
        StreamBytes().Dictionary(3).String(kResultKey).Append(no).String(kSuppressKey).Take();
    const std::optional<bool> unread;  // nothing usable came: the caller's flag keeps its value
    struct Case {
        const char* what;
        Bytes reply;
        XTUIExchangeOutcome outcome;
        std::optional<bool> suppress;
        const char* declineReason = "";  // the agent's word for a no that nobody gave
    };
    const Bytes noWay = StreamBytes().String("no-way-to-ask");
    const Case cases[] = {
        {"allowed", reply({{kResultKey, yes}, {kCandidatesKey, oneFont}, {kSuppressKey, yes}}),
         XTUIExchangeOutcome::Answered, true},
        {"allowed, every font unchecked",
         reply({{kResultKey, yes}, {kCandidatesKey, StreamBytes().Array(0)}}),
         XTUIExchangeOutcome::Answered, false},
        {"result as a number",
         reply({{kResultKey, StreamBytes().Int(1)}, {kCandidatesKey, oneFont}}),
         XTUIExchangeOutcome::Answered, false},
        {"declined", reply({{kResultKey, no}, {kCandidatesKey, oneFont}, {kSuppressKey, yes}}),
         XTUIExchangeOutcome::Declined, true},
        // An agent that could not ask says so; older clients read the same reply as a decline.
        {"declined, nobody asked", reply({{kResultKey, no}, {kReasonKey, noWay}}),
         XTUIExchangeOutcome::Declined, false, "no-way-to-ask"},
        {"a reason on a yes is no decline",
         reply({{kResultKey, yes}, {kCandidatesKey, oneFont}, {kReasonKey, noWay}}),
         XTUIExchangeOutcome::Answered, false},
        {"a reason that is no plain word is never passed on as it came",
         reply({{kResultKey, no}, {kReasonKey, StreamBytes().String("gone\n\x1b[2Jaway")}}),
         XTUIExchangeOutcome::Declined, false, "other"},
        {"a reason of another kind is no reason",
         reply({{kResultKey, no}, {kReasonKey, StreamBytes().Int(7)}}),
         XTUIExchangeOutcome::Declined, false},
        {"allowed without a list", reply({{kResultKey, yes}, {kSuppressKey, yes}}),
         XTUIExchangeOutcome::NoAnswer, true},
        {"no result", reply({{kCandidatesKey, oneFont}}), XTUIExchangeOutcome::NoAnswer, false},
        {"result of another kind", reply({{kResultKey, StreamBytes().String("yes")}}),
         XTUIExchangeOutcome::NoAnswer, false},
        {"not a dictionary", StreamBytes().Array(0).Take(), XTUIExchangeOutcome::NoAnswer, false},
        {"a font that is not a URL",
         reply({{kResultKey, yes}, {kCandidatesKey, StreamBytes().Array(1).String("x")}}),
         XTUIExchangeOutcome::NoAnswer, unread},
        // Pins the fault that read a damaged reply a second time and took its "no" for a decline.
        {"cut short after a no", cutShortNo, XTUIExchangeOutcome::NoAnswer, unread},
        {"undecodable", StreamBytes().Int32(0x7fff0001).Int32(0).Take(),
         XTUIExchangeOutcome::NoAnswer, unread},
        {"empty reply", Bytes{}, XTUIExchangeOutcome::NoAnswer, unread},
    };
    zel::Ref<const __ZelDictionary> request = Request(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(fReplyFile, c.reply);
        zel::ReleaseScope scope;
        // The opposite of what the reply says, so that a write shows; true when nothing is read.
        bool flag = !c.suppress.value_or(false);
        const bool before = flag;
        auto library = zel::Ref<const __ZelArray>::Adopt(
            CopyConfirmedFontsForAutoActivationRequest(request.get(), fCandidates.get(), &flag));
        XTUIExchangeResult cli = XTUIExchangeConfirm(request.get(), fCandidates.get());
        EXPECT_EQ(cli.outcome, c.outcome);
        EXPECT_EQ(cli.outcome == XTUIExchangeOutcome::Answered, bool(library));
        EXPECT_EQ(cli.suppress, c.suppress);
        EXPECT_EQ(cli.declineReason, c.declineReason);
        EXPECT_EQ(flag, c.suppress.value_or(before));
        EXPECT_EQ(cli.reason == XTUINoAnswerReason::None,
                  c.outcome != XTUIExchangeOutcome::NoAnswer);
    }
}

TEST_F(CliWireTest, NoAgentAndAgentGone) {
    zel::Ref<const __ZelDictionary> request = Request(false);
    // No reply file: the agent keeps the question; killing it ends the wait at once.
    std::thread killer([&] {
        fAgent.WaitForRecords(1);
        fAgent.Kill();
    });
    XTUIExchangeResult gone = XTUIExchangeConfirm(request.get(), fCandidates.get());
    killer.join();
    EXPECT_EQ(gone.outcome, XTUIExchangeOutcome::NoAnswer);
    EXPECT_EQ(gone.reason, XTUINoAnswerReason::AgentWentAway);
    EXPECT_FALSE(gone.suppress) << "nothing came back to say";
    EXPECT_EQ(XTUIExchangeConfirm(request.get(), fCandidates.get()).outcome,
              XTUIExchangeOutcome::NoAgent);
    EXPECT_EQ(XTUIExchangeGuardedFontsWarning(7, fNames.get()).outcome,
              XTUIExchangeOutcome::NoAgent);
}

}  // namespace
