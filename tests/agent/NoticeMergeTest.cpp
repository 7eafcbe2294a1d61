// SPDX-License-Identifier: MIT
// The notices' notifications against a recording sender and a clock the test moves: one
// notification per program, updated in place while it keeps sending, a bound on the calls under
// way, and floods that cost a handful of calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentTestParts.h"
#include "Console.h"
#include "NoticePresenter.h"

namespace {

// Checks how notices turn into calls to the desktop's notification service. A test passes a notice
// and its sender to NoticePresenter::Show, and the resulting calls collect in RecordingSender,
// where each stays under way until Answer gives it an id or a failure. Answering can itself set
// off the next call, so the order of Show, Answer and steps of `fNow` is what the tests turn on.
// Calls are numbered from 0 through a whole test.
NoticeContent Override(const std::string& fontName) {
    NoticeContent notice;
    notice.kind = NoticeContent::Kind::Override;
    notice.messageID = 4;
    notice.title = "Protected font about to be overridden";
    notice.text = "font " + fontName;
    notice.fontName = fontName;
    return notice;
}

NoticeContent GuardedFonts(std::vector<std::string> names) {
    NoticeContent notice;
    notice.kind = NoticeContent::Kind::GuardedFonts;
    notice.messageID = 5;
    notice.title = "Guarded fonts must not be modified (warning 5)";
    // Has to come before the move below, which takes the contents of `names` away.
    notice.totalNames = names.size();
    notice.names = std::move(names);
    return notice;
}

// Programs that no desktop entry knows: the notification names them by their file name.
PeerIdentity Program(const std::string& name, pid_t pid = 42) {
    // The path depends on the name alone, so notices with one name and different pids come from
    // the same program.
    return {pid, 1000, "/nonexistent/xtui-test/" + name};
}

class NoticeMergeTest : public ::testing::Test {
protected:
    Console fConsole;
    RecordingSender fSender;
    NoticePresenter::Clock::time_point fNow = NoticePresenter::Clock::now();
    // Declared last because it uses the three members above. The clock reads `fNow` through `this`
    // whenever it is called, so adding to `fNow` moves the presenter's time.
    NoticePresenter fPresenter{fConsole, &fSender, [this] { return fNow; }};

    size_t Calls() const { return fSender.calls.size(); }
    const DesktopNotification& Sent(size_t index) const {
        // The reference points into a vector that grows with new calls, so use it before the next
        // Show or Answer.
        return fSender.calls.at(index).notification;
    }
};

TEST_F(NoticeMergeTest, OneNoticeIsOneNotificationNamingTheProgram) {
    fPresenter.Show(Override("Protected Sans"), Program("editor"));
    ASSERT_EQ(Calls(), 1u);
    EXPECT_EQ(Sent(0).applicationName, "editor");
    // Not the notice's own title, which says "overridden": for a client's notice the presenter
    // writes its own words from the kind and the font name.
    EXPECT_EQ(Sent(0).summary, "Protected font about to be replaced");
    EXPECT_EQ(Sent(0).body,
              "“editor” is about to replace the protected font “Protected Sans”.\n"
              "If you did not expect this, quit “editor”.\n"
              "Sent by /nonexistent/xtui-test/editor (pid 42)");
    // In the desktop notification protocol, 0 asks for a new notification and another value
    // updates the one with that id. Urgency 1 is normal there.
    EXPECT_EQ(Sent(0).replaces, 0u);
    EXPECT_EQ(Sent(0).urgency, 1);
    EXPECT_EQ(Sent(0).expiry, NoticePresenter::kOverrideExpiryMilliseconds);
}

TEST_F(NoticeMergeTest, NoticesWithinTheWindowUpdateTheSameNotification) {
    fPresenter.Show(Override("One"), Program("editor"));
    // Must come before the second Show. Otherwise the first call would still be under way, and the
    // second notice would wait instead of going out as call 1.
    fSender.Answer(0, 11);
    // Has to stay below kMergeWindow for the two notices to merge.
    fNow += std::chrono::seconds(3);
    fPresenter.Show(GuardedFonts({"Two"}), Program("editor", 43));
    ASSERT_EQ(Calls(), 2u);
    EXPECT_EQ(Sent(1).replaces, 11u);
    EXPECT_EQ(Sent(1).summary, "2 notices from “editor”");
    EXPECT_EQ(Sent(1).body,
              "“editor” is about to replace the protected font “One”.\n"
              "“editor” warns that the guarded font “Two” must not be modified.\n"
              "Leave these fonts as they are while “editor” runs.\n"
              "Sent by /nonexistent/xtui-test/editor (pid 43)")
        << "the latest process of the program is named, with what to do about its latest notice";
    EXPECT_EQ(Sent(1).urgency, 1) << "a warning is no critical notification that never goes";
    EXPECT_EQ(Sent(1).expiry, NoticePresenter::kWarningExpiryMilliseconds)
        << "the longest expiry of the merged notices";
}

TEST_F(NoticeMergeTest, AProgramQuietForTheWindowStartsANewNotification) {
    fPresenter.Show(Override("One"), Program("editor"));
    fSender.Answer(0, 11);
    // Exactly the window's length, so this pins the boundary: a gap equal to the window already
    // starts afresh, with neither the old id 11 nor the old count.
    fNow += NoticePresenter::kMergeWindow;
    fPresenter.Show(Override("Two"), Program("editor"));
    ASSERT_EQ(Calls(), 2u);
    EXPECT_EQ(Sent(1).replaces, 0u);
    EXPECT_EQ(Sent(1).summary, "Protected font about to be replaced");
}

TEST_F(NoticeMergeTest, AFloodWhileACallIsUnderWayCostsOneMoreCall) {
    // The first Show starts a call and the other 99 only add to the program's state. The answer
    // then releases one call that covers all 100 notices and carries the id 7 it has just learned.
    for (int i = 0; i < 100; ++i) fPresenter.Show(Override("Font"), Program("flooder"));
    ASSERT_EQ(Calls(), 1u) << "one call under way per program";
    fSender.Answer(0, 7);
    ASSERT_EQ(Calls(), 2u);
    EXPECT_EQ(Sent(1).replaces, 7u);
    EXPECT_EQ(Sent(1).summary, "100 notices from “flooder”");
    std::string sentence = "“flooder” is about to replace the protected font “Font”.\n";
    std::string latest;
    // The text below says 95 earlier notices, so it holds for kSentencesShown equal to 5 (100 - 5
    // = 95); change the two together.
    for (size_t i = 0; i < NoticePresenter::kSentencesShown; ++i) latest += sentence;
    EXPECT_EQ(Sent(1).body, latest + "… and 95 earlier notices\n" +
                                "If you did not expect this, quit “flooder”.\n" +
                                "Sent by /nonexistent/xtui-test/flooder (pid 42)");
    // The second call already told of all 100 notices, so its return must not start a third.
    fSender.Answer(1, 7);
    EXPECT_EQ(Calls(), 2u) << "nothing changed since the last call";
}

TEST_F(NoticeMergeTest, CallsUnderWayAreBoundedAcrossPrograms) {
    // Two programs more than may have a call under way, so two are left waiting. The first answer
    // lets one of them go, and the failure lets the other go, which brings the calls up to
    // `programs`.
    const size_t programs = NoticePresenter::kMaxCallsUnderWay + 2;
    for (size_t i = 0; i < programs; ++i)
        fPresenter.Show(Override("Font"), Program("program" + std::to_string(i)));
    ASSERT_EQ(Calls(), NoticePresenter::kMaxCallsUnderWay);
    fSender.Answer(0, 1);
    EXPECT_EQ(Calls(), NoticePresenter::kMaxCallsUnderWay + 1) << "a returning call lets one wait";
    fSender.Answer(1, std::nullopt);
    EXPECT_EQ(Calls(), programs) << "a failed call frees its place too";
}

TEST_F(NoticeMergeTest, FailedCallsLeaveNoIdBehind) {
    fPresenter.Show(Override("One"), Program("editor"));
    fSender.Answer(0, std::nullopt);
    // Notify now returns false without recording anything, so the count of calls stays at 1
    // although a notice was shown.
    fSender.refuse = true;
    fPresenter.Show(Override("Two"), Program("editor"));
    EXPECT_EQ(Calls(), 1u);
    fSender.refuse = false;
    // A refused call must not leave the program marked under way, or nothing is sent again.
    fPresenter.Show(Override("Three"), Program("editor"));
    ASSERT_EQ(Calls(), 2u);
    EXPECT_EQ(Sent(1).replaces, 0u) << "the failed call gave no id to replace";
    // The clock never moved, so all three notices fall in one window. Those whose calls failed or
    // were refused still count.
    EXPECT_EQ(Sent(1).summary, "3 notices from “editor”");
}

TEST_F(NoticeMergeTest, ProgramsPastTheBoundShareOneNotification) {
    for (size_t i = 0; i < NoticePresenter::kMaxSenders; ++i) {
        fPresenter.Show(Override("Font"), Program("program" + std::to_string(i)));
        // Answered at once, so the limit on calls under way never interferes while the places fill
        // up. The ids start at 1 because 0 means that there is none.
        fSender.Answer(Calls() - 1, static_cast<uint32_t>(i + 1));
    }
    size_t before = Calls();
    // With kMaxSenders programs already holding a place, this one and the next go into the shared
    // notification. It gets id 900, which the second must then replace.
    fPresenter.Show(Override("Font"), Program("late-one"));
    fSender.Answer(Calls() - 1, 900);
    fPresenter.Show(Override("Font"), Program("late-two"));
    ASSERT_EQ(Calls(), before + 2);
    EXPECT_EQ(Sent(before).applicationName, "several programs");
    EXPECT_EQ(Sent(before + 1).replaces, 900u);
    // Two programs stand behind this body, so it ends without a pid or the advice to quit one of
    // them.
    EXPECT_EQ(Sent(before + 1).body,
              "“late-one” is about to replace the protected font “Font”.\n"
              "“late-two” is about to replace the protected font “Font”.\n"
              "Sent by several programs")
        << "each sentence still names its program";
}

// Regression: with the places held by programs that keep sending, a program's single notice went
// into the shared notification and was pushed out of view there.
TEST_F(NoticeMergeTest, AtTheBoundTheLoudestProgramMakesRoomForOneWithASingleNotice) {
    for (size_t i = 0; i < NoticePresenter::kMaxSenders; ++i) {
        std::string name = "program" + std::to_string(i);
        // `n` runs from 0 to 3 for program7, which makes four notices, and from 0 to 1 for the
        // others, which makes two. So one program is clearly the loudest, and none of those
        // holding a place has just a single notice.
        for (size_t n = 0; n <= (i == 7 ? 3 : 1); ++n) {
            fPresenter.Show(Override("Font"), Program(name));
            fSender.Answer(Calls() - 1, static_cast<uint32_t>(i + 1));
        }
    }
    size_t before = Calls();
    fPresenter.Show(Override("Font"), Program("quiet"));
    ASSERT_EQ(Calls(), before + 1);
    EXPECT_EQ(Sent(before).applicationName, "quiet") << "a notification of its own";
    // Taking over program7's place must not take over its id, 8, or the new notice would overwrite
    // that program's notification.
    EXPECT_EQ(Sent(before).replaces, 0u);
    fSender.Answer(before, 500);
    fPresenter.Show(Override("Font"), Program("program7"));
    ASSERT_EQ(Calls(), before + 2);
    EXPECT_EQ(Sent(before + 1).applicationName, "several programs")
        << "the program with most notices shares from now on";
    // Goes out while the shared call is still unanswered, as the two are separate notifications.
    // Answering the shared one afterwards starts nothing new, so the last call is still
    // program3's.
    fPresenter.Show(Override("Font"), Program("program3"));
    fSender.Answer(before + 1, 600);
    EXPECT_EQ(Sent(Calls() - 1).applicationName, "program3") << "the others keep their own";
    // Quiet for the merge window, it has a place of its own again.
    fNow += NoticePresenter::kMergeWindow;
    fPresenter.Show(Override("Font"), Program("program7"));
    EXPECT_EQ(Sent(Calls() - 1).applicationName, "program7");
}

TEST_F(NoticeMergeTest, TheAgentsOwnNoticesKeepTheirTitleAndShareTheBound) {
    EXPECT_TRUE(fPresenter.ShowOwn("A font request was declined", "It could not be asked."));
    ASSERT_EQ(Calls(), 1u);
    EXPECT_EQ(Sent(0).applicationName, "xtui-agent");
    // A single notice from the agent keeps the title it was given. Once two have merged, the count
    // takes its place, as for a client.
    EXPECT_EQ(Sent(0).summary, "A font request was declined");
    EXPECT_EQ(Sent(0).body, "It could not be asked.");
    EXPECT_TRUE(fPresenter.ShowOwn("A font request was declined", "Again."));
    EXPECT_EQ(Calls(), 1u) << "merged like a client's notices";
    fSender.Answer(0, 3);
    ASSERT_EQ(Calls(), 2u);
    EXPECT_EQ(Sent(1).summary, "2 notices from “xtui-agent”");
    // The texts stand as they were given, one to a line, with no closing line about the sender.
    EXPECT_EQ(Sent(1).body, "It could not be asked.\nAgain.");
}

// Without a sender, Show must still work, and ShowOwn returns false to tell its caller that no
// desktop notification was made.
TEST(NoticePresenterWithoutDesktop, ShowsOnTheConsoleOnly) {
    Console console;
    NoticePresenter presenter(console, nullptr);
    presenter.Show(Override("Font"), Program("editor"));
    EXPECT_FALSE(presenter.ShowOwn("title", "text"));
}

}  // namespace
