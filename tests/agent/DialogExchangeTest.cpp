// SPDX-License-Identifier: MIT
// What the agent and xtui-dialog say to each other: a question and an answer survive the trip
// through their JSON forms whatever text they carry, and what is not an answer is read as none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DialogExchange.h"

namespace {

// Sends questions and answers through their JSON writers and back through the readers, then gives
// the readers hand-written text. A reader returns an empty optional for text it can't take as a
// message, and otherwise a value from which unusable list members have been dropped.
// ReadDialogAnswer also takes the number of fonts in the question, since an answer names fonts by
// index. The tests share no state and can run in any order.
TEST(DialogExchange, QuestionRoundTripKeepsEveryMember) {
    DialogQuestion sent;
    // This is 2^64 - 1. A double has 53 bits of precision and would round it to 2^64, so the
    // number must not pass through one on the way.
    sent.number = 18446744073709551615u;  // the largest question number still comes back
    // The quote and the backslash need escapes in JSON, and the last two characters take several
    // bytes each in UTF-8.
    sent.application = "Text \"Editor\" \\ 文字";
    sent.claimedName = "Claimed\tName\n";
    sent.claimedBundle = "file:///usr/share/applications/editor.desktop";
    sent.program = "/usr/bin/editor";
    sent.icon = "org.example.Editor";
    sent.pid = 4242;
    sent.claim = "mismatch";
    sent.document = "Quarterly report.odt";
    // JSON forbids raw control characters such as 0x01 in a string, while 0x7f may stand as it is;
    // both must come back unchanged.
    sent.request = "Document: \"report\"\nPages: 3\n\x01\x7f";
    // The two differ in every member, and one path is empty, so a mixed-up index or a lost flag
    // shows.
    sent.fonts = {{"file:///usr/share/fonts/A.otf", "/usr/share/fonts/A.otf", true},
                  {"https://fonts.example.org/B.ttf", "", false}};
    sent.offerRemember = true;
    sent.timeoutSeconds = 60;

    std::string json = DialogQuestionJSON(sent);
    ASSERT_EQ(json.back(), '\n') << "one question is one line";
    // The first newline is also the last byte, so those inside `claimedName` and `request` were
    // escaped. A raw one would end the line early for a reader that takes a line at a time.
    EXPECT_EQ(json.find('\n'), json.size() - 1);
    std::string error;
    std::optional<DialogQuestion> read = ReadDialogQuestion(json, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->number, sent.number);
    EXPECT_EQ(read->application, sent.application);
    EXPECT_EQ(read->claimedName, sent.claimedName);
    EXPECT_EQ(read->claimedBundle, sent.claimedBundle);
    EXPECT_EQ(read->program, sent.program);
    EXPECT_EQ(read->icon, sent.icon);
    EXPECT_EQ(read->pid, sent.pid);
    EXPECT_EQ(read->claim, sent.claim);
    EXPECT_EQ(read->document, sent.document);
    EXPECT_EQ(read->request, sent.request);
    // An assertion that ends the test, because the loop below indexes both lists up to 2.
    ASSERT_EQ(read->fonts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read->fonts[i].url, sent.fonts[i].url);
        EXPECT_EQ(read->fonts[i].path, sent.fonts[i].path);
        EXPECT_EQ(read->fonts[i].checked, sent.fonts[i].checked);
    }
    EXPECT_EQ(read->offerRemember, sent.offerRemember);
    EXPECT_EQ(read->timeoutSeconds, sent.timeoutSeconds);
}

TEST(DialogExchange, QuestionsThatAreNotQuestions) {
    struct Case {
        const char* what;
        std::string text;
        bool read;
        // Compared when the text was read; for a rejected text it has no meaning. In the mixed
        // list below, one of four members is an object, so 1 is expected.
        size_t fonts;
    };
    const Case cases[] = {
        {"not JSON", "question 1", false, 0},
        {"a list", "[1, 2]", false, 0},
        {"empty", "", false, 0},
        {"an empty object: every member has its default", "{}", true, 0},
        {"fonts that are not objects are skipped",
         R"({"question": 1, "fonts": [{"url": "file:///a"}, 3, "b", []]})", true, 1},
        {"fonts not a list", R"({"question": 1, "fonts": {"url": "file:///a"}})", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        std::optional<DialogQuestion> read = ReadDialogQuestion(c.text, &error);
        EXPECT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(read->fonts.size(), c.fonts);
        } else {
            EXPECT_FALSE(error.empty()) << "a reason is given";
        }
    }
}

TEST(DialogExchange, AnswerRoundTrip) {
    using Kind = DialogAnswer::Kind;
    // The indexes 0 and 2 leave a gap, which a bare count of fonts would lose. Allow with an empty
    // list must stay Allow and not turn into Deny.
    const DialogAnswer answers[] = {
        {Kind::Allow, {0, 2}, true},
        {Kind::Allow, {}, false},
        {Kind::Deny, {}, true},
        {Kind::Timeout, {}, false},
    };
    for (const DialogAnswer& sent : answers) {
        std::string json = DialogAnswerJSON(sent);
        SCOPED_TRACE(json);
        // With three fonts the valid indexes are 0 to 2, so none of those sent above is dropped.
        std::optional<DialogAnswer> read = ReadDialogAnswer(json, 3);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->kind, sent.kind);
        EXPECT_EQ(read->fonts, sent.fonts);
        EXPECT_EQ(read->remember, sent.remember);
    }
}

TEST(DialogExchange, AnswersReadAgainstTheQuestionsFonts) {
    struct Case {
        const char* what;
        std::string text;
        bool read;
        std::vector<size_t> fonts;
    };
    // All cases are read against three fonts. In the first, 3 is one past the end, -1 would be
    // huge as an unsigned index, "1" is a string and 99999999999 doesn't fit in 32 bits, which
    // leaves 0 and 2. A bad index costs that index alone, but a missing, unknown or cut-off answer
    // gives no answer at all, so half a line saying allow is never taken as consent.
    const Case cases[] = {
        {"indexes past the fonts, negative or not numbers are dropped",
         R"({"answer": "allow", "fonts": [0, 3, -1, "1", 2, 99999999999]})", true, {0, 2}},
        {"no fonts member", R"({"answer": "allow"})", true, {}},
        {"an unknown answer", R"({"answer": "maybe", "fonts": [0]})", false, {}},
        {"no answer member", R"({"fonts": [0]})", false, {}},
        {"the answer not a string", R"({"answer": true})", false, {}},
        {"not JSON: a dialog that crashed mid-line", R"({"answer": "allow", "fon)", false, {}},
        {"nothing at all", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<DialogAnswer> read = ReadDialogAnswer(c.text, 3);
        ASSERT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(read->fonts, c.fonts);
        }
    }
}

}  // namespace
