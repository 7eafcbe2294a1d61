// xtui talks to the agent itself so that it can tell a decline from no answer; these pin that it
// still sends exactly the library's frames, and that its reading of a reply agrees with the
// library's: "confirmed" exactly when the library returns fonts.
#include <functional>
#include <optional>
#include <thread>

#include <zel/ZelReleaseScope.h>

#include "AgentExchange.h"
#include "AgentTestSupport.h"
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {

constexpr const char* kResultKey = kXTUIPropertyResultText;
constexpr const char* kCandidatesKey = kXTUIPropertyCandidateFontURLsText;
constexpr const char* kSuppressKey = kXTUIPropertySuppressText;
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
             [&] { ExchangeConfirm(empty.get(), fCandidates.get()); }},
            {"confirm, a request entry, no fonts",
             [&] {
        ZelRelease(CopyConfirmedFontsForAutoActivationRequest(document.get(), fNoCandidates.get(),
                                                              nullptr));
             },
             [&] { ExchangeConfirm(document.get(), fNoCandidates.get()); }},
               {"override",
                [&] { XTUIConfirmAllowOverrideOfProtectedFont(fName.get(), fFirst.get()); },
                [&] { ExchangeOverrideNotice(fName.get(), fFirst.get()); }},
               {"warn, smallest identifier",
                [&] { XTUIWarnUserNotToModifyGuardedFonts(INT32_MIN, fNames.get()); },
                [&] { ExchangeGuardedFontsWarning(INT32_MIN, fNames.get()); }},
               {"warn under the override's identifier",
                [&] { XTUIWarnUserNotToModifyGuardedFonts(4, fNames.get()); },
                [&] { ExchangeGuardedFontsWarning(4, fNames.get()); }},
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
    struct Case {
        const char* what;
        Bytes reply;
        ExchangeOutcome outcome;
        bool suppress;
    };
    const Case cases[] = {
        {"allowed", reply({{kResultKey, yes}, {kCandidatesKey, oneFont}, {kSuppressKey, yes}}),
         ExchangeOutcome::Confirmed, true},
        {"allowed, every font unchecked",
         reply({{kResultKey, yes}, {kCandidatesKey, StreamBytes().Array(0)}}),
         ExchangeOutcome::Confirmed, false},
        {"result as a number",
         reply({{kResultKey, StreamBytes().Int(1)}, {kCandidatesKey, oneFont}}),
         ExchangeOutcome::Confirmed, false},
        {"declined", reply({{kResultKey, no}, {kCandidatesKey, oneFont}, {kSuppressKey, yes}}),
         ExchangeOutcome::Declined, true},
        {"allowed without a list", reply({{kResultKey, yes}}), ExchangeOutcome::NoAnswer, false},
        {"no result", reply({{kCandidatesKey, oneFont}}), ExchangeOutcome::NoAnswer, false},
        {"result of another kind", reply({{kResultKey, StreamBytes().String("yes")}}),
         ExchangeOutcome::NoAnswer, false},
        {"not a dictionary", StreamBytes().Array(0).Take(), ExchangeOutcome::NoAnswer, false},
        {"undecodable", StreamBytes().Int32(0x7fff0001).Int32(0).Take(), ExchangeOutcome::NoAnswer,
         false},
        {"empty reply", Bytes{}, ExchangeOutcome::NoAnswer, false},
    };
    zel::Ref<const __ZelDictionary> request = Request(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(fReplyFile, c.reply);
        zel::ReleaseScope scope;
        auto library = zel::Ref<const __ZelArray>::Adopt(
            CopyConfirmedFontsForAutoActivationRequest(request.get(), fCandidates.get(), nullptr));
        ExchangeResult cli = ExchangeConfirm(request.get(), fCandidates.get());
        EXPECT_EQ(cli.outcome, c.outcome);
        EXPECT_EQ(cli.outcome == ExchangeOutcome::Confirmed, bool(library));
        if (c.outcome != ExchangeOutcome::NoAnswer) {
            EXPECT_EQ(cli.suppress, c.suppress);
        } else {
            EXPECT_FALSE(cli.why.empty());
        }
    }
}

TEST_F(CliWireTest, NoAgentAndAgentGone) {
    zel::Ref<const __ZelDictionary> request = Request(false);
    // No reply file: the agent keeps the question; killing it ends the wait at once.
    std::thread killer([&] {
        fAgent.WaitForRecords(1);
        fAgent.Kill();
    });
    ExchangeResult gone = ExchangeConfirm(request.get(), fCandidates.get());
    killer.join();
    EXPECT_EQ(gone.outcome, ExchangeOutcome::NoAnswer);
    EXPECT_EQ(ExchangeConfirm(request.get(), fCandidates.get()).outcome, ExchangeOutcome::NoAgent);
    EXPECT_EQ(ExchangeGuardedFontsWarning(7, fNames.get()).outcome, ExchangeOutcome::NoAgent);
}

}  // namespace
