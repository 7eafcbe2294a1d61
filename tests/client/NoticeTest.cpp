// SPDX-License-Identifier: MIT
// The two one-way calls end to end: what reaches a real agent process, byte for byte.
#include <unistd.h>

#include <functional>

#include "AgentTestSupport.h"
#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {

// Runs the two one-way calls against a separate agent process and compares what arrives with
// bodies spelled out by hand in StreamBytes. Each test walks a table of cases: Deliver runs a
// case's closure, waits until the agent holds one more record than before, and hands that record
// back for the checks. The agent belongs to the fixture, so the cases of one test share it and its
// records pile up. The first test covers bodies that can be flattened, the second those that
// cannot.
constexpr const char* kFontNameKey = kXTUIPropertyFontNameText;
constexpr const char* kFontURLKey = kXTUIPropertyFontURLText;
constexpr const char* kFontNamesKey = kXTUIPropertyFontNamesText;
constexpr char kFontURLText[] = "file:///usr/share/fonts/Protected.ttf";

// A dictionary with no entries still has bytes of its own. It is not the same as the zero-length
// body that the second test expects.
const Bytes kEmptyRequest = StreamBytes().Dictionary(0);

// A kind of its own, which the stream codec does not know.
const void* CreateOpaqueObject() {
    // Both statics are set up on the first call only, so the type is registered once however often
    // objects are made, and the class record outlives every instance. The caller owns the returned
    // reference and must adopt it.
    static const ZelRuntimeClass kOpaqueClass = {"TestOpaque", nullptr, nullptr, nullptr, nullptr};
    static const ZelTypeID kOpaqueType = ZelRuntimeRegisterClass(&kOpaqueClass);
    return ZelRuntimeCreateInstance(kZelAllocatorDefault, kOpaqueType, 8);
}

// Member order matters: fAgent is built from fDirectory, so the directory must come first and, as
// members are destroyed in reverse, outlives the agent.
class NoticeTest : public ::testing::Test {
protected:
    TestDirectory fDirectory;
    TestAgent fAgent{fDirectory, {}};
    zel::Ref<const __ZelString> fName = MakeString("Protected Sans");
    zel::Ref<const __ZelURL> fURL = MakeURL(kFontURLText);
    zel::Ref<const __ZelString> fFirst = MakeString("Guarded One");
    zel::Ref<const __ZelString> fSecond = MakeString("Guarded Two");
    zel::Ref<const __ZelArray> fNames = MakeArray({fFirst.get(), fSecond.get()});

    // Makes the call and returns what the agent received for it.
    AgentRecord Deliver(const std::function<void()>& call) {
        // The count is taken before the call because earlier cases have left their records in the
        // same agent; with three there already, the wait is for a fourth.
        size_t before = fAgent.Messages().size();
        call();
        fAgent.WaitForRecords(before + 1);
        std::vector<AgentRecord> messages = fAgent.Messages();
        EXPECT_EQ(messages.size(), before + 1) << "exactly one message per call";
        return messages.empty() ? AgentRecord{} : messages.back();
    }
};

TEST_F(NoticeTest, EachCallSendsItsIdentifierAndRequestBytes) {
    // Only the key and its list, without a dictionary header. Each warning case puts Dictionary(1)
    // in front through Append.
    const Bytes names =
        StreamBytes().String(kFontNamesKey).Array(2).String("Guarded One").String("Guarded Two");
    zel::Ref<const __ZelNumber> number;
    {
        int32_t five = 5;
        number = zel::Ref<const __ZelNumber>::Adopt(
            ZelNumberCreate(kZelAllocatorDefault, kZelNumberIntType, &five));
    }
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t messageID;
        Bytes body;
    };
    const Case cases[] =
        {
            {"name and URL",
             [&] { XTUIConfirmAllowOverrideOfProtectedFont(fName.get(), fURL.get()); }, 4,
             StreamBytes()
                 .Dictionary(2)
                 .String(kFontNameKey)
                 .String("Protected Sans")
                 .String(kFontURLKey)
                 .URL(kFontURLText)},
            {"null name drops the URL too",
             [&] { XTUIConfirmAllowOverrideOfProtectedFont(nullptr, fURL.get()); }, 4,
             kEmptyRequest},
            {"null URL", [&] { XTUIConfirmAllowOverrideOfProtectedFont(fName.get(), nullptr); }, 4,
             StreamBytes().Dictionary(1).String(kFontNameKey).String("Protected Sans")},
            {"both null", [&] { XTUIConfirmAllowOverrideOfProtectedFont(nullptr, nullptr); }, 4,
             kEmptyRequest},
            {"the name's kind is not looked at",
             [&] {
        // A number passed as a string: it must arrive as Int(5) under the name key, which shows
        // that the value is flattened by its real kind and not by the parameter's type.
        XTUIConfirmAllowOverrideOfProtectedFont(reinterpret_cast<const __ZelString*>(number.get()),
                                                nullptr);
             },
             4, StreamBytes().Dictionary(1).String(kFontNameKey).Int(5)},
            {"warning 7", [&] { XTUIWarnUserNotToModifyGuardedFonts(7, fNames.get()); }, 7,
             StreamBytes().Dictionary(1).Append(names)},
            {"warning 4", [&] { XTUIWarnUserNotToModifyGuardedFonts(4, fNames.get()); }, 4,
             StreamBytes().Dictionary(1).Append(names)},
            {"warning 0", [&] { XTUIWarnUserNotToModifyGuardedFonts(0, fNames.get()); }, 0,
             StreamBytes().Dictionary(1).Append(names)},
            {"warning -1", [&] { XTUIWarnUserNotToModifyGuardedFonts(-1, fNames.get()); }, -1,
             StreamBytes().Dictionary(1).Append(names)},
            {"warning with null names", [&] { XTUIWarnUserNotToModifyGuardedFonts(7, nullptr); }, 7,
             kEmptyRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRecord message = Deliver(c.call);
        // The warning's number travels unchanged as the message identifier, zero and negative ones
        // included. A warning 4 therefore shares its identifier with the override, and only the
        // body differs.
        EXPECT_EQ(message.messageID, c.messageID);
        EXPECT_EQ(Hex(message.body), Hex(c.body));
        EXPECT_FALSE(message.wantsReply);
        EXPECT_EQ(message.replyMode, "-");
        EXPECT_EQ(message.senderPID, getpid());
        EXPECT_EQ(message.senderUID, getuid());
    }
    // The one reference left is the fixture's own; a count of 2 would mean that a call had kept
    // one.
    EXPECT_EQ(ZelGetRetainCount(fNames.get()), 1) << "the call borrows its arguments";
    EXPECT_EQ(ZelGetRetainCount(fName.get()), 1);
}

TEST_F(NoticeTest, RequestThatCannotBeFlattenedGoesOutEmpty) {
    zel::Ref<const void> opaque = zel::Ref<const void>::Adopt(CreateOpaqueObject());
    // The good string comes first, so the failure happens after part of the list could be written.
    // The empty body expected below shows that no such part is sent.
    zel::Ref<const __ZelArray> hidesOpaque = MakeArray({fFirst.get(), opaque.get()});
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t messageID;
    };
    const Case cases[] =
        {
            {"unknown kind as the name",
             [&] {
        XTUIConfirmAllowOverrideOfProtectedFont(static_cast<const __ZelString*>(opaque.get()),
                                                fURL.get());
             },
             4},
            {"unknown kind inside the names",
             [&] { XTUIWarnUserNotToModifyGuardedFonts(9, hidesOpaque.get()); }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, started before the call, so that the single line expected
        // below belongs to this call alone.
        LogCapture log;
        AgentRecord message = Deliver(c.call);
        EXPECT_EQ(message.messageID, c.messageID);
        EXPECT_TRUE(message.body.empty()) << Hex(message.body);
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        // With a start position of 0, rfind can match only at the very beginning, so this tests
        // for a prefix.
        EXPECT_EQ(lines[0].rfind("*** don't know how to flatten type", 0), 0u) << lines[0];
    }
}

}  // namespace
