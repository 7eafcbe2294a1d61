// SPDX-License-Identifier: MIT
// The terminal prompt's keys, typed into a pipe in place of the terminal and read by the agent's
// own event loop: answers, font numbers and ranges, editing, arrow keys that must answer
// nothing, "remember", the terminal going away and the deadline.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelFd.h>

#include "AgentTestParts.h"
#include "Console.h"
#include "EventLoop.h"
#include "TerminalPrompt.h"
#include "Wording.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kThreeFonts = {"file:///fonts/One.otf", "file:///fonts/Two.otf",
                                              "file:///fonts/Three.otf"};

class TerminalPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        fKeys.Reset(fds[0]);
        fTyping.Reset(fds[1]);
    }

    // Asks `question` with a prompt of `timeout`, types `keys`, and returns the answer, or
    // nothing when the keys gave none within the test's own deadline.
    std::optional<Answer> AnswerWith(const Question& question, const std::string& keys,
                                     std::chrono::seconds timeout = 600s, bool closeAfter = false) {
        TerminalPrompt prompt(fLoop, fConsole, fKeys.get(), timeout);
        std::optional<Answer> answer;
        prompt.Ask(question, [&](Answer given) {
            answer = std::move(given);
            fLoop.Stop();
        });
        EXPECT_EQ(::write(fTyping.get(), keys.data(), keys.size()),
                  static_cast<ssize_t>(keys.size()));
        if (closeAfter) fTyping.Reset();
        EventLoop::TimerID guard =
            fLoop.AddTimer(EventLoop::Clock::now() + 20s, [this] { fLoop.Stop(); });
        fLoop.Run();
        fLoop.CancelTimer(guard);
        if (!answer) prompt.Withdraw("the test is over");
        return answer;
    }

    EventLoop fLoop;
    Console fConsole;
    zel::Fd fKeys, fTyping;
};

TEST_F(TerminalPromptTest, KeysGiveTheAnswer) {
    struct Case {
        const char* what;
        ClaimCheck claim;
        std::string keys;
        bool allow;
        std::vector<bool> chosen;
        bool remember;
    };
    const ClaimCheck verified = ClaimCheck::Matches, risky = ClaimCheck::Mismatch;
    const Case cases[] = {
        {"a allows the checked fonts", verified, "a", true, {1, 1, 1}, false},
        {"y allows", verified, "Y", true, {1, 1, 1}, false},
        {"d denies", verified, "d", false, {1, 1, 1}, false},
        {"n denies", verified, "N", false, {1, 1, 1}, false},
        {"- unchecks all", verified, "-a", true, {0, 0, 0}, false},
        {"+ checks all", risky, "+a", true, {1, 1, 1}, false},
        {"a risky question starts unchecked", risky, "a", true, {0, 0, 0}, false},
        {"a number flips its font", verified, "2\na", true, {1, 0, 1}, false},
        {"a list of numbers", verified, "1 3\ra", true, {0, 1, 0}, false},
        {"commas too", verified, "1,3\na", true, {0, 1, 0}, false},
        {"a range", verified, "-2-3\na", true, {0, 1, 1}, false},
        {"numbers past the fonts change nothing", verified, "4\na", true, {1, 1, 1}, false},
        {"font 0 is no font", verified, "0\na", true, {1, 1, 1}, false},
        {"a range backwards changes nothing", verified, "3-1\na", true, {1, 1, 1}, false},
        {"one bad part spoils the list", verified, "1 9\na", true, {1, 1, 1}, false},
        {"seven digits are not a number", verified, "0000001\na", true, {1, 1, 1}, false},
        {"Enter with nothing typed", verified, "\na", true, {1, 1, 1}, false},
        {"Backspace edits", verified, "2\x7f" "3\na", true, {1, 1, 0}, false},
        {"Escape clears what was typed", verified, "2\x1b" "a", true, {1, 1, 1}, false},
        {"numbers not ended with Enter are dropped", verified, "2 a", true, {1, 1, 1}, false},
        // Without the escape-sequence reading, Up (ESC [ A) allowed and Left (ESC [ D) denied.
        {"Up is no allow", verified, "\x1b[Ad", false, {1, 1, 1}, false},
        {"Left is no deny", verified, "\x1b[Da", true, {1, 1, 1}, false},
        {"application-mode arrows", verified, "\x1bOA\x1bODd", false, {1, 1, 1}, false},
        {"a longer sequence ends at its letter", verified, "\x1b[1;5Ca", true, {1, 1, 1}, false},
        {"r remembers", verified, "ra", true, {1, 1, 1}, true},
        {"r twice forgets again", verified, "rrd", false, {1, 1, 1}, false},
        {"r does nothing for a risky question", risky, "ra", true, {0, 0, 0}, false},
        {"other keys do nothing", verified, "x?\t =d", false, {1, 1, 1}, false},
        {"keys after the answer are not read", verified, "d+a", false, {1, 1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Answer> answer = AnswerWith(MakeQuestion(kThreeFonts, c.claim), c.keys);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->by, AnswerSource::Terminal);
        EXPECT_EQ(answer->allow, c.allow);
        EXPECT_EQ(answer->chosen, c.chosen);
        EXPECT_EQ(answer->remember, c.remember);
        SetUp();  // a fresh pipe: the keys a case left unread stay out of the next one
    }
}

TEST_F(TerminalPromptTest, TheTerminalGoingAwayDeclines) {
    std::optional<Answer> answer =
        AnswerWith(MakeQuestion(kThreeFonts, ClaimCheck::Matches), "r2", 600s, true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->by, AnswerSource::TerminalClosed);
    EXPECT_FALSE(answer->allow);
    EXPECT_FALSE(answer->remember) << "nobody chose to remember a closed terminal's answer";
}

TEST_F(TerminalPromptTest, TheDeadlineDeclinesAndRemembersNothing) {
    std::optional<Answer> answer =
        AnswerWith(MakeQuestion(kThreeFonts, ClaimCheck::Matches), "r", 1s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->by, AnswerSource::Timeout);
    EXPECT_FALSE(answer->allow);
    EXPECT_FALSE(answer->remember);
}

// More fonts than the list shows: those past it start unchecked and "+" leaves them so; one is
// checked only by its number, which also shows it. No key allows a font the person was not shown.
TEST_F(TerminalPromptTest, AFontPastTheListIsNeverAllowedUnseen) {
    std::vector<std::string> fonts;
    for (int i = 1; i <= 60; ++i) fonts.push_back("file:///fonts/F" + std::to_string(i) + ".otf");
    struct Case {
        const char* what;
        ClaimCheck claim;
        std::string keys;
        size_t checked;        // how many end up allowed
        bool fiftyFiveChecked;
    };
    const Case cases[] = {
        {"a at once: the fifty shown", ClaimCheck::Matches, "a", 50, false},
        {"+ then a, risky: still only the shown", ClaimCheck::Mismatch, "+a", 50, false},
        {"its number checks one past the list", ClaimCheck::Matches, "55\na", 51, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Answer> answer = AnswerWith(MakeQuestion(fonts, c.claim), c.keys);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->allow);
        size_t count = 0;
        for (bool chosen : answer->chosen) count += chosen;
        EXPECT_EQ(count, c.checked);
        EXPECT_EQ(answer->chosen[54], c.fiftyFiveChecked);
        EXPECT_FALSE(answer->chosen[59]);
    }
}

// Pins: a font from the network was only marked on the terminal; what allowing it does was said
// only in the dialog. The prompt's words go to standard error, read back here from a file.
TEST_F(TerminalPromptTest, AFontFromTheNetworkSaysWhatAllowingItDoes) {
    struct Case {
        const char* what;
        std::vector<std::string> fonts;
        bool said;
    };
    const Case cases[] = {
        {"a remote font among local ones", {"file:///fonts/One.otf", "https://example.com/A.otf"},
         true},
        {"local fonts only", kThreeFonts, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char path[] = "/tmp/xtui-prompt-words.XXXXXX";
        zel::Fd words(::mkstemp(path));
        ASSERT_TRUE(words.valid());
        ::unlink(path);
        zel::Fd saved(::dup(STDERR_FILENO));
        ASSERT_EQ(::dup2(words.get(), STDERR_FILENO), STDERR_FILENO);
        std::optional<Answer> answer = AnswerWith(MakeQuestion(c.fonts, ClaimCheck::Matches), "d");
        ::dup2(saved.get(), STDERR_FILENO);
        ASSERT_TRUE(answer);
        std::string text(65536, '\0');
        ssize_t n = ::pread(words.get(), text.data(), text.size(), 0);
        ASSERT_GE(n, 0);
        text.resize(static_cast<size_t>(n));
        EXPECT_EQ(text.find(FontRemoteEffectText()) != std::string::npos, c.said) << text;
    }
}

}  // namespace
