// SPDX-License-Identifier: MIT
// A notice's kind and its words from its identifier and body, as a client may send them: the
// override notice, the guarded-fonts warning under any identifier, and bodies that are not what
// they should be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zel/ZelBoolean.h>
#include <zel/ZelReleaseScope.h>

#include "AgentMessage.h"
#include "AgentTestParts.h"
#include "XTUIProtocol.h"

namespace {

using Kind = NoticeContent::Kind;

// Gives DescribeNotice identifiers and bodies as a client may send them and compares every part of
// the result that a case lists. The body weighs more than the identifier: without one the notice
// is unreadable, and with a list of names it is a guarded-fonts warning even under 4. Lacking such
// a list, 4 means an override and the 9 used here a warning. The values are made once, before the
// table, and its cases share them.
constexpr const char* kName = kXTUIPropertyFontNameText;
constexpr const char* kURL = kXTUIPropertyFontURLText;
constexpr const char* kNames = kXTUIPropertyFontNamesText;

std::string Numbered(size_t count) {
    std::string text;
    // For 3 this gives "N1, N2, N3", the form in which a warning lists its fonts.
    for (size_t i = 1; i <= count; ++i) text += (i > 1 ? ", N" : "N") + std::to_string(i);
    return text;
}

TEST(NoticeText, KindAndWordsFromIdentifierAndBody) {
    zel::ReleaseScope scope;
    auto sans = MakeText("Protected Sans");
    auto other = MakeText("Other");
    auto url = MakeFontURL("file:///usr/share/fonts/Protected.otf");
    // Holds the terminal sequence that clears the screen and U+202E, which reverses the direction
    // of the text after it. Both must come out as visible escapes, in `text` as well as in
    // `fontName`.
    auto hostile = MakeText("Evil\x1b[2J\u202eName");
    auto one = MakeList({sans.get()});
    auto empty = MakeList({});
    // The boolean in the middle is not a string. It shows as "(not a name)" in its own position,
    // so the names around it keep their order.
    auto mixed = MakeList({sans.get(), kZelBooleanTrue, other.get()});
    // Owns the strings, while `manyValues` holds bare pointers to them for the array.
    std::vector<zel::Ref<const __ZelString>> many;
    std::vector<const void*> manyValues;
    for (int i = 1; i <= 25; ++i) {
        many.push_back(MakeText(("N" + std::to_string(i)).c_str()));
        manyValues.push_back(many.back().get());
    }
    // Created directly because MakeList takes a braced list, whose length is fixed in the source.
    // The 25 here must match the loop above.
    auto twentyFive = zel::Ref<const __ZelArray>::Adopt(
        ZelArrayCreate(kZelAllocatorDefault, manyValues.data(), 25, nullptr));

    struct Case {
        const char* what;
        int32_t id;
        zel::Ref<const __ZelDictionary> body;  // null: the body did not decode to a dictionary
        Kind kind;
        std::string title, text, fontName;
        // `names` counts the names that were kept and `totalNames` the members of the list as
        // sent. The mixed list gives 2 and 3, and the list of 25 gives 20 and 25, from which "and
        // 5 more" follows.
        size_t names, totalNames;
    };
    const std::string overrideTitle = "Protected font about to be overridden";
    // The identifier goes into the title as it came, so even the negative -3 has to appear there.
    auto warning = [](int id) {
        return "Guarded fonts must not be modified (warning " + std::to_string(id) + ")";
    };
    const Case cases[] = {
        {"override with name and URL", 4, MakeDictionary({{kName, sans.get()}, {kURL, url.get()}}),
         Kind::Override, overrideTitle,
         "font Protected Sans at file:///usr/share/fonts/Protected.otf", "Protected Sans", 0, 0},
        {"override without entries", 4, MakeDictionary({}), Kind::Override, overrideTitle,
         "an unnamed font", "", 0, 0},
        {"override whose name is no string", 4, MakeDictionary({{kName, url.get()}}),
         Kind::Override, overrideTitle, "an unnamed font", "", 0, 0},
        {"override whose names entry is no list", 4, MakeDictionary({{kNames, sans.get()}}),
         Kind::Override, overrideTitle, "an unnamed font", "", 0, 0},
        {"override with control characters in the name", 4,
         MakeDictionary({{kName, hostile.get()}}), Kind::Override, overrideTitle,
         "font Evil\\x1B[2J\\u{202E}Name", "Evil\\x1B[2J\\u{202E}Name", 0, 0},
        {"warning under 4: the list tells it apart", 4, MakeDictionary({{kNames, one.get()}}),
         Kind::GuardedFonts, warning(4), "Protected Sans", "", 1, 1},
        {"warning under 1", 1, MakeDictionary({{kNames, one.get()}}), Kind::GuardedFonts,
         warning(1), "Protected Sans", "", 1, 1},
        {"warning without a list", 9, MakeDictionary({}), Kind::GuardedFonts, warning(9),
         "no font names given", "", 0, 0},
        {"warning with an empty list", 9, MakeDictionary({{kNames, empty.get()}}),
         Kind::GuardedFonts, warning(9), "an empty list of fonts", "", 0, 0},
        {"warning with a member that is no name", 9, MakeDictionary({{kNames, mixed.get()}}),
         Kind::GuardedFonts, warning(9), "Protected Sans, (not a name), Other", "", 2, 3},
        {"warning with more names than shown", -3, MakeDictionary({{kNames, twentyFive.get()}}),
         Kind::GuardedFonts, warning(-3), Numbered(20) + " and 5 more", "", 20, 25},
        {"body that did not decode", 4, {}, Kind::Unreadable, "Notice 4",
         "(the message could not be decoded)", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the last case `body` is an empty Ref and get() passes null, which stands for a
        // message that did not decode. That differs from an empty dictionary, which still gets a
        // kind from its identifier.
        NoticeContent notice = DescribeNotice(c.id, c.body.get());
        EXPECT_EQ(notice.messageID, c.id);
        EXPECT_EQ(notice.kind, c.kind);
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.text, c.text);
        EXPECT_EQ(notice.fontName, c.fontName);
        EXPECT_EQ(notice.names.size(), c.names);
        EXPECT_EQ(notice.totalNames, c.totalNames);
    }
}

}  // namespace
