// SPDX-License-Identifier: MIT
// The confirmation call end to end: the request a real agent process receives, and what the call
// makes of each kind of reply.
#include <unistd.h>

#include <optional>

#include <zel/ZelReleaseScope.h>

#include "AgentTestSupport.h"
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {

// Drives the confirmation call against a real agent process and checks both directions: the bytes
// the agent recorded for a request, and the list and suppress flag the call makes of a reply. Both
// tests walk a table of cases with one agent per test, which answers from a reply file that the
// test writes before calling. Expected requests and prepared replies are spelled out with
// StreamBytes, so they state the stream format independently of the call under test.
constexpr const char* kRequestKey = kXTUIPropertyRequestDictionaryText;
constexpr const char* kCandidatesKey = kXTUIPropertyCandidateFontURLsText;
constexpr const char* kBundleKey = kXTUIPropertyBundleURLText;
constexpr const char* kNameKey = kXTUIPropertyApplicationNameText;
constexpr const char* kResultKey = kXTUIPropertyResultText;
constexpr const char* kSuppressKey = kXTUIPropertySuppressText;
constexpr char kFirstFont[] = "file:///usr/share/fonts/First.otf";
constexpr char kSecondFont[] = "file:///usr/share/fonts/Second.otf";
// Never among the candidates, so a reply that names it shows whether the call filters what the
// agent confirms.
constexpr char kElsewhere[] = "file:///home/someone/Other.otf";

// Member order matters. The directory comes first because it sets the environment the agent
// inherits and supplies the paths. Destruction runs in reverse, so the agent is stopped before its
// directory is removed.
class AutoActivationTest : public ::testing::Test {
protected:
    TestDirectory fDirectory;
    std::filesystem::path fReplyFile = fDirectory.Path("reply");
    // The empty hold file name means that the agent answers without being held back. Each test
    // must write the reply file before its first call, or no answer comes.
    TestAgent fAgent{fDirectory, {fReplyFile.string(), ""}};
    zel::Ref<const __ZelURL> fFirst = MakeURL(kFirstFont);
    zel::Ref<const __ZelURL> fSecond = MakeURL(kSecondFont);
    zel::Ref<const __ZelArray> fCandidates = MakeArray({fFirst.get(), fSecond.get()});
    zel::Ref<const __ZelDictionary> fRequest = MakeRequest();

    // Holds the single entry that RequestEntry spells out as bytes, so the two have to be changed
    // together.
    static zel::Ref<const __ZelDictionary> MakeRequest() {
        zel::Ref<const __ZelString> key = MakeString("family");
        zel::Ref<const __ZelString> value = MakeString("Serif");
        const void* keys[] = {key.get()};
        const void* values[] = {value.get()};
        return zel::Ref<const __ZelDictionary>::Adopt(
            ZelDictionaryCreate(kZelAllocatorDefault, keys, values, 1, nullptr, nullptr));
    }

    // Same URLs in the same order as fCandidates, since the bodies are compared byte for byte.
    static Bytes Candidates() { return StreamBytes().Array(2).URL(kFirstFont).URL(kSecondFont); }

    // The request and candidate records as the agent must receive them.
    static Bytes RequestEntry() {
        return StreamBytes().String(kRequestKey).Dictionary(1).String("family").String("Serif");
    }
};

// The executable has no desktop entry, so its name is the last component of its path.
TEST_F(AutoActivationTest, RequestCarriesTheEntriesUpToTheFirstAbsentValue) {
    // An empty dictionary is a valid answer without a result entry, so each call returns null
    // promptly and the test can look at the request alone.
    WriteFile(fReplyFile, StreamBytes().Dictionary(0));
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
    std::string bundleText;
    {
        zel::ReleaseScope scope;
        // The text is copied out inside the scope, so nothing later depends on the URL object.
        bundleText = URLText(ZelApplicationGetMainBundleURL());
    }
    // Both checks guard the expected body below, which is built from this text. A wrong bundle URL
    // would otherwise appear on both sides and match.
    ASSERT_EQ(bundleText.rfind("file://", 0), 0u) << bundleText;
    ASSERT_TRUE(bundleText.ends_with("/" + executable.filename().string())) << bundleText;

    struct Case {
        const char* what;
        const __ZelDictionary* request;
        const __ZelArray* candidates;
        Bytes body;
    };
    // The first absent value ends the dictionary. With null candidates the bundle URL and the name
    // are left out too, although both are known, and the count drops from 4 to 1. With a null
    // request the candidates go as well, and the count is 0.
    const Case cases[] = {
        {"all four entries, in order", fRequest.get(), fCandidates.get(),
         StreamBytes()
             .Dictionary(4)
             .Append(RequestEntry())
             .String(kCandidatesKey)
             .Append(Candidates())
             .String(kBundleKey)
             .URL(bundleText)
             .String(kNameKey)
             .String(executable.filename().string())},
        {"null candidates keep the request alone", fRequest.get(), nullptr,
         StreamBytes().Dictionary(1).Append(RequestEntry())},
        {"null request gives an empty request", nullptr, fCandidates.get(),
         StreamBytes().Dictionary(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The agent keeps its records across cases, so each case checks for exactly one message
        // more than before.
        size_t before = fAgent.Messages().size();
        EXPECT_EQ(CopyConfirmedFontsForAutoActivationRequest(c.request, c.candidates, nullptr),
                  nullptr);
        std::vector<AgentRecord> messages = fAgent.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        const AgentRecord& message = messages.back();
        EXPECT_EQ(message.messageID, 1);
        // Compared as hex so that a mismatch prints readable bytes.
        EXPECT_EQ(Hex(message.body), Hex(c.body));
        EXPECT_TRUE(message.wantsReply);
        EXPECT_EQ(message.replyMode, kXTUIAgentReplyModeText);
        // The agent runs in a child process, so its own process ID here would be a mismatch.
        EXPECT_EQ(message.senderPID, getpid());
        EXPECT_EQ(message.senderUID, getuid());
    }
    // The one reference left is the fixture's own.
    EXPECT_EQ(ZelGetRetainCount(fRequest.get()), 1) << "the call borrows its arguments";
    EXPECT_EQ(ZelGetRetainCount(fCandidates.get()), 1);
}

TEST_F(AutoActivationTest, ReplyDecidesTheResultAndTheSuppressFlag) {
    const Bytes firstOnly = StreamBytes().Array(1).URL(kFirstFont);
    // Writes the entries in the order given, with a count taken from the list. Values are appended
    // as raw bytes, so a case can put a value of the wrong kind under a known key.
    auto reply = [](std::initializer_list<std::pair<const char*, Bytes>> entries) {
        StreamBytes bytes;
        bytes.Dictionary(static_cast<int32_t>(entries.size()));
        for (const auto& [key, value] : entries) bytes.String(key).Append(value);
        return bytes.Take();
    };
    const Bytes yes = StreamBytes().Boolean(true);
    const Bytes no = StreamBytes().Boolean(false);
    const Bytes text = StreamBytes().String("yes");
    using URLs = std::vector<std::string>;
    // The candidates come last on purpose: the result and suppress entries before the cut are
    // whole, so a reader that used partial replies would return fonts or set the flag. The case
    // expects null and a flag still false.
    Bytes cutInsideLastURL =
        reply({{kResultKey, yes}, {kSuppressKey, yes}, {kCandidatesKey, Candidates()}});
    cutInsideLastURL.resize(cutInsideLastURL.size() - 3);
    struct Case {
        const char* what;
        Bytes reply;
        // Chosen to tell a write from no write. Where the call must write the flag, this is the
        // opposite of flagAfter; where it must leave the flag alone, the two are equal.
        bool flagBefore;
        std::optional<URLs> result;  // nullopt: null
        bool flagAfter;
    };
    // A reply that cannot be read in full, or whose confirmed list holds something other than a
    // URL, yields null and leaves the flag alone. A readable reply writes the flag even when the
    // result is null, with false for a missing or wrongly typed suppress entry. Numbers count as
    // true unless zero, as -1 and 7 show. Of First and Other, only First was offered, so only
    // First comes back.
    const Case cases[] = {
        {"true result returns the candidates",
         reply({{kResultKey, yes}, {kCandidatesKey, Candidates()}, {kSuppressKey, no}}), true,
         URLs{kFirstFont, kSecondFont}, false},
        {"false result, suppress still read",
         reply({{kResultKey, no}, {kCandidatesKey, firstOnly}, {kSuppressKey, yes}}), false,
         std::nullopt, true},
        {"-1 reads as true",
         reply({{kResultKey, StreamBytes().Int(-1)},
                {kCandidatesKey, firstOnly},
                {kSuppressKey, StreamBytes().Int(0)}}),
         true, URLs{kFirstFont}, false},
        {"0 reads as false",
         reply({{kResultKey, StreamBytes().Int(0)},
                {kCandidatesKey, firstOnly},
                {kSuppressKey, StreamBytes().Int(7)}}),
         false, std::nullopt, true},
        {"true result without candidates", reply({{kResultKey, yes}, {kSuppressKey, yes}}), false,
         std::nullopt, true},
        {"missing suppress writes false", reply({{kResultKey, yes}, {kCandidatesKey, firstOnly}}),
         true, URLs{kFirstFont}, false},
        {"other entries are ignored",
         reply({{"Unrelated", text}, {kResultKey, yes}, {kCandidatesKey, firstOnly}}), true,
         URLs{kFirstFont}, false},
        // Fault pinned: a reply that the reader could not read in full was taken as a partial
        // answer ("yes" with the fonts it held, suppress set); it is no answer at all.
        {"undecodable reply", StreamBytes().Int32(0x7fff0001).Int32(0), true, std::nullopt, true},
        {"empty reply block", Bytes{}, true, std::nullopt, true},
        {"reply cut short after a key", StreamBytes().Dictionary(2).String(kResultKey), true,
         std::nullopt, true},
        {"reply cut inside its last URL", cutInsideLastURL, false, std::nullopt, false},
        // Fault pinned: the confirmed list was returned unchecked.
        {"a confirmed member that is not a URL is no answer",
         reply({{kResultKey, yes},
                {kCandidatesKey, StreamBytes().Array(2).URL(kFirstFont).String("x")},
                {kSuppressKey, yes}}),
         false, std::nullopt, false},
        {"a URL never offered is dropped",
         reply({{kResultKey, yes},
                {kCandidatesKey, StreamBytes().Array(2).URL(kFirstFont).URL(kElsewhere)},
                {kSuppressKey, yes}}),
         false, URLs{kFirstFont}, true},
        // Each of these pins the use of a reply entry as a kind it is not.
        {"reply that is not a dictionary",
         StreamBytes().Array(3).String(kResultKey).Boolean(true).Append(firstOnly), true,
         std::nullopt, false},
        {"result of another kind reads as false",
         reply({{kResultKey, text}, {kCandidatesKey, firstOnly}, {kSuppressKey, yes}}), false,
         std::nullopt, true},
        {"suppress of another kind reads as false",
         reply({{kResultKey, yes}, {kCandidatesKey, firstOnly}, {kSuppressKey, text}}), true,
         URLs{kFirstFont}, false},
        {"candidates of another kind give null",
         reply({{kResultKey, yes},
                {kCandidatesKey, StreamBytes().URL(kFirstFont)},
                {kSuppressKey, yes}}),
         false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the reply for the running agent, which therefore needs no restart between
        // cases.
        WriteFile(fReplyFile, c.reply);
        // Every reply is used twice, with a flag pointer and with null, because the caller may
        // pass null and must get the same list.
        for (bool withFlag : {true, false}) {
            bool flag = c.flagBefore;
            const __ZelArray* result = CopyConfirmedFontsForAutoActivationRequest(
                fRequest.get(), fCandidates.get(), withFlag ? &flag : nullptr);
            EXPECT_EQ(flag, withFlag ? c.flagAfter : c.flagBefore);
            if (!c.result) {
                EXPECT_EQ(result, nullptr);
                // Moves on to the next pointer variant, as a null result leaves nothing to inspect
                // or release.
                continue;
            }
            ASSERT_NE(result, nullptr);
            // Confirms the kind before the array functions are used on the object.
            ASSERT_EQ(ZelGetTypeID(result), ZelArrayGetTypeID());
            URLs texts;
            for (ZelIndex i = 0; i < ZelArrayGetCount(result); ++i)
                texts.push_back(
                    URLText(static_cast<const __ZelURL*>(ZelArrayGetValueAtIndex(result, i))));
            EXPECT_EQ(texts, *c.result);
            EXPECT_EQ(ZelGetRetainCount(result), 1) << "the caller's one release frees the result";
            ZelRelease(result);
        }
    }
    // Each call sends exactly one request, even after an unreadable reply: 17 cases with two calls
    // each make 34 messages. A silent retry would show up here.
    EXPECT_EQ(fAgent.Messages().size(), std::size(cases) * 2);
}

}  // namespace
