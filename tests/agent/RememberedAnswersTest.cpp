// SPDX-License-Identifier: MIT
// The remembered-answers file: its lines as another agent or a person may have left them, the
// escapes that keep any path on one line, --forget by path or by name, the lock that keeps two
// writers from losing each other's changes, and where the file lives.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <zel/ZelFd.h>

#include "AgentTestParts.h"
#include "RememberedAnswers.h"

namespace {

// The `<TAB>` here is literal text inside a comment line, not a tab. WritesEveryPathOnOneLine
// compares the whole file, so this must match what the store writes byte for byte.
constexpr char kHeader[] =
    "# xtui-agent remembered answers: deny|fonts|allow<TAB>executable; under fonts\n"
    "# allow-font|deny-font<TAB>executable<TAB>font URL for each font it was given for\n";

// Replaces whatever the file held. The directories are made first because the fixture's path lies
// two levels below a scratch directory that starts without them, and a stream does not create
// directories.
void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// the same to the caller.
std::string Read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class RememberedAnswersTest : public ::testing::Test {
protected:
    ScratchDirectory fDirectory;
    // Neither `state` nor `state/xtui` exists at the start, so a test that calls Remember first
    // also has the store make them.
    std::filesystem::path fPath = fDirectory.Path("state/xtui/remembered-answers");
    RememberedAnswers fStore{fPath.string()};
};

TEST_F(RememberedAnswersTest, ReadsTheLinesOfTheFormAndSkipsTheRest) {
    struct Case {
        const char* what;
        std::string text;
        // The value is true for an allow and false for a deny.
        std::map<std::string, bool> entries;
    };
    // A line is taken whole or not at all: an unknown escape or a lone backslash at the end drops
    // it, and the lines around it still count. The words are matched exactly, so "Allow" is not
    // "allow". In the escapes row the file holds backslash and t, which is read back as a tab in
    // the path.
    const Case cases[] = {
        {"allow and deny", "allow\t/usr/bin/a\ndeny\t/usr/bin/b\n",
         {{"/usr/bin/a", true}, {"/usr/bin/b", false}}},
        {"comments and blank lines", "# a comment\n\nallow\t/usr/bin/a\n", {{"/usr/bin/a", true}}},
        {"no tab", "allow /usr/bin/a\n", {}},
        {"an answer of another word", "maybe\t/usr/bin/a\nAllow\t/usr/bin/b\n", {}},
        {"no executable", "allow\t\n", {}},
        {"escapes", "allow\t/opt/we\\tird\\nname\\\\x\n", {{"/opt/we\tird\nname\\x", true}}},
        {"an unknown escape", "allow\t/usr/bin/\\x41\n", {}},
        {"a backslash at the end", "allow\t/usr/bin/a\\\n", {}},
        {"the later line wins", "allow\t/usr/bin/a\ndeny\t/usr/bin/a\n", {{"/usr/bin/a", false}}},
        {"no newline at the end", "deny\t/usr/bin/a", {{"/usr/bin/a", false}}},
        {"bad lines among good ones", "allow\t/usr/bin/a\ngarbage\ndeny\t/usr/bin/b\n",
         {{"/usr/bin/a", true}, {"/usr/bin/b", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same store serves all the cases, so each rewrite must also be noticed by a store
        // that has already read the file before.
        Write(fPath, c.text);
        EXPECT_EQ(fStore.All(), c.entries);
    }
}

// What can be planted at the file's path: none of it is read (no hang on a FIFO, no endless
// read of /dev/zero), nothing is remembered, and no change is written over it.
TEST_F(RememberedAnswersTest, AFileNotSafeToReadRemembersNothingAndIsNotWrittenOver) {
    // A valid answer, so if a case did read the file, Find would return it and the check below
    // would fail.
    const std::string good = "allow\t/usr/bin/a\n";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
        const char* problem;
    };
    const Case cases[] = {
        {"a symbolic link to /dev/zero",
         [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "symbolic link"},
        {"a symbolic link to a good file",
         [&](const auto& path) {
             // The target is a file that would be read without complaint at the path itself, so
             // the link alone is the reason for refusing it.
             Write(path.string() + ".real", good);
             std::filesystem::create_symlink(path.string() + ".real", path);
         },
         "symbolic link"},
        {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"a directory", [](const auto& path) { std::filesystem::create_directory(path); },
         "not a regular file"},
        {"writable by others",
         [&](const auto& path) {
             Write(path, good);
             ::chmod(path.c_str(), 0622);
         },
         "writable by group or others"},
        {"over 1 MiB",
         [&](const auto& path) {
             // One valid line of 17 bytes and then the full limit in `#` characters: the file is
             // 17 bytes too long, although its first line could be used.
             Write(path, good + std::string(RememberedAnswers::kMaxFileLength, '#'));
         },
         "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what the last case planted, since a link, a FIFO or a directory cannot be
        // made where something already exists. The parent is made again because most of the
        // planting functions do not do so.
        std::filesystem::remove_all(fPath.parent_path());
        std::filesystem::create_directories(fPath.parent_path());
        c.plant(fPath);
        // symlink_status does not follow links, so a planted link is seen as a link and not as its
        // target.
        std::filesystem::file_type planted = std::filesystem::symlink_status(fPath).type();
        // Only a regular file is read here: opening the FIFO would wait for a writer, and the link
        // to /dev/zero would never come to an end.
        std::string before =
            planted == std::filesystem::file_type::regular ? Read(fPath) : std::string();
        // A new store for each case, so no answers held from an earlier file can hide or cause a
        // failure.
        RememberedAnswers store(fPath.string());
        std::string problem;
        EXPECT_TRUE(store.All(&problem).empty());
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_FALSE(store.Find("/usr/bin/a"));
        std::string error;
        EXPECT_FALSE(store.Remember("/usr/bin/b", true, &error));
        EXPECT_FALSE(error.empty());
        // A store that wrote a new file and renamed it over the path would leave a regular file
        // where the link, FIFO or directory was.
        EXPECT_EQ(std::filesystem::symlink_status(fPath).type(), planted) << "replaced";
        // For a regular file the type is the same before and after a rewrite, so the text has to
        // be compared as well.
        if (planted == std::filesystem::file_type::regular) {
            EXPECT_EQ(Read(fPath), before);
        }
    }
}

// Kept in memory between look-ups, and read again as soon as the file is another.
TEST_F(RememberedAnswersTest, AChangedFileIsReadAgain) {
    Write(fPath, "allow\t/usr/bin/a\n");
    // Besides checking the answer, this look-up makes fStore hold it in memory, which the next
    // steps then make out of date.
    EXPECT_EQ(fStore.Find("/usr/bin/a"), true);
    RememberedAnswers other(fPath.string());  // another agent, or --forget
    std::string error;
    ASSERT_TRUE(other.Remember("/usr/bin/a", false, &error)) << error;
    EXPECT_EQ(fStore.Find("/usr/bin/a"), false);
    // A file that has gone is a change too: the deny read a moment ago must not outlive it.
    ASSERT_TRUE(std::filesystem::remove(fPath));
    EXPECT_FALSE(fStore.Find("/usr/bin/a"));
}

TEST_F(RememberedAnswersTest, NoFileIsNoAnswers) {
    EXPECT_TRUE(fStore.All().empty());
    EXPECT_FALSE(fStore.Find("/usr/bin/a"));
    EXPECT_FALSE(fStore.Find("")) << "a program whose executable is unknown has no answer";
}

TEST_F(RememberedAnswersTest, WritesEveryPathOnOneLine) {
    std::string error;
    ASSERT_TRUE(fStore.Remember("/opt/we\tird\nname\\x", true, &error)) << error;
    ASSERT_TRUE(fStore.Remember("/usr/bin/b", false, &error)) << error;
    // An allow is written as `fonts` and not as `allow`, here with no font lines below it because
    // none were given. The tab, line break and backslash in the path become two characters each,
    // so the only real tab in the line is the one that separates the fields.
    EXPECT_EQ(Read(fPath),
              std::string(kHeader) + "fonts\t/opt/we\\tird\\nname\\\\x\ndeny\t/usr/bin/b\n");
    EXPECT_EQ(fStore.Find("/opt/we\tird\nname\\x"), std::optional<bool>(true));
    EXPECT_EQ(fStore.Find("/usr/bin/b"), std::optional<bool>(false));
}

TEST_F(RememberedAnswersTest, TheDirectoriesItMakesAreTheUsersAlone) {
    std::string error;
    ASSERT_TRUE(fStore.Remember("/usr/bin/a", true, &error)) << error;
    // These are `state/xtui` and `state`, both made by the Remember above.
    for (const auto& directory : {fPath.parent_path(), fPath.parent_path().parent_path()}) {
        struct stat info;
        ASSERT_EQ(::stat(directory.c_str(), &info), 0) << directory;
        // The mask leaves out the file type bits. The comparison is exact, so any right for group
        // or others would fail it.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << directory;
    }
}

TEST_F(RememberedAnswersTest, ForgetsByPathOrByAFileNameOnlyOneHas) {
    struct Case {
        const char* what;
        std::string application;
        bool forgotten;
        // The path that was removed when `forgotten` is true, and otherwise the full error text.
        std::string removedOrError;
    };
    // A name without a slash is compared with the whole last part of each path: "viewer" finds
    // /opt/tools/viewer, but "edit" does not find editor. "app" fits both /a/app and /b/app, and
    // then nothing is removed. Anything with a slash has to match in full.
    const Case cases[] = {
        {"a full path", "/usr/bin/editor", true, "/usr/bin/editor"},
        {"a file name only one entry has", "viewer", true, "/opt/tools/viewer"},
        {"a file name two entries have", "app", false,
         "more than one remembered program is called app; give the full path"},
        {"a path nothing is remembered for", "/usr/bin/other", false,
         "nothing is remembered for /usr/bin/other"},
        {"a path is never matched by its file name", "/elsewhere/viewer", false,
         "nothing is remembered for /elsewhere/viewer"},
        {"a name nothing ends in", "edit", false, "nothing is remembered for edit"},
    };
    const std::string start =
        "allow\t/usr/bin/editor\ndeny\t/opt/tools/viewer\nallow\t/a/app\nallow\t/b/app\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four entries are put back for each case, so the count goes from 4 to 3 after a
        // success and stays at 4 after a refusal.
        Write(fPath, start);
        size_t before = fStore.All().size();
        std::string removed, error;
        bool forgotten = fStore.Forget(c.application, &removed, &error);
        EXPECT_EQ(forgotten, c.forgotten);
        EXPECT_EQ(forgotten ? removed : error, c.removedOrError);
        EXPECT_EQ(fStore.All().size(), forgotten ? before - 1 : before);
        if (forgotten) {
            EXPECT_FALSE(fStore.Find(removed));
        }
    }
}

TEST_F(RememberedAnswersTest, AChangeByAnotherProcessIsSeenAtTheNextLookUp) {
    std::string error;
    ASSERT_TRUE(fStore.Remember("/usr/bin/a", true, &error)) << error;
    EXPECT_EQ(fStore.Find("/usr/bin/a"), std::optional<bool>(true));
    // `xtui-agent --forget` while this agent runs.
    RememberedAnswers other(fPath.string());
    // fStore looked the program up just before and holds the allow in memory, so both the removal
    // and the opposite answer that follows have to reach it through the file.
    std::string removed;
    ASSERT_TRUE(other.Forget("/usr/bin/a", &removed, &error)) << error;
    EXPECT_FALSE(fStore.Find("/usr/bin/a"));
    ASSERT_TRUE(other.Remember("/usr/bin/a", false, &error)) << error;
    EXPECT_EQ(fStore.Find("/usr/bin/a"), std::optional<bool>(false));
}

TEST_F(RememberedAnswersTest, AChangeWaitsForTheLockAndGivesUpWhenItIsKept) {
    std::string error;
    // This first change also creates the lock file, which the open below relies on, as it does not
    // pass O_CREAT.
    ASSERT_TRUE(fStore.Remember("/usr/bin/a", true, &error)) << error;
    std::string lockPath = fPath.string() + ".lock";
    zel::Fd holder(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    // A flock lock belongs to the open file and not to the process, so a lock taken through this
    // separate open shuts out the store even within one process.
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    EXPECT_FALSE(fStore.Remember("/usr/bin/b", false, &error));
    EXPECT_EQ(error, lockPath + " is held by another process");
    std::string removed;
    EXPECT_FALSE(fStore.Forget("/usr/bin/a", &removed, &error));
    // Neither the refused Remember nor the refused Forget left a trace: b was not added and a is
    // still there.
    EXPECT_EQ(fStore.All(), (std::map<std::string, bool>{{"/usr/bin/a", true}}))
        << "nothing changed while another writer held the lock";
    EXPECT_EQ(fStore.Find("/usr/bin/a"), std::optional<bool>(true)) << "look-ups need no lock";

    ::flock(holder.get(), LOCK_UN);
    // The same call that failed above now succeeds, so a refusal does not leave the store unable
    // to write.
    EXPECT_TRUE(fStore.Remember("/usr/bin/b", false, &error)) << error;
}

TEST_F(RememberedAnswersTest, ALockFilePlantedAsALinkIsNotFollowed) {
    std::filesystem::create_directories(fPath.parent_path());
    std::filesystem::path target = fDirectory.Path("elsewhere");
    // The target does not exist. Opening the lock file with permission to create it, and following
    // the link, would make a file at a place that someone else chose.
    std::filesystem::create_symlink(target, fPath.string() + ".lock");
    std::string error;
    EXPECT_FALSE(fStore.Remember("/usr/bin/a", true, &error));
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was not created";
    EXPECT_TRUE(fStore.All().empty());
}

TEST(RememberedAnswersPath, FromTheStateDirectoryElseHome) {
    struct Case {
        const char* what;
        const char* state;
        const char* home;
        std::optional<std::string> path;
    };
    // A relative or empty XDG_STATE_HOME counts as unset and HOME is tried next, with .local/state
    // put in between. A relative HOME is refused as well, and then there is no path at all.
    const Case cases[] = {
        {"XDG_STATE_HOME", "/state", "/home/me", "/state/xtui/remembered-answers"},
        {"HOME when XDG_STATE_HOME is unset", nullptr, "/home/me",
         "/home/me/.local/state/xtui/remembered-answers"},
        {"HOME when XDG_STATE_HOME is relative", "state", "/home/me",
         "/home/me/.local/state/xtui/remembered-answers"},
        {"HOME when XDG_STATE_HOME is empty", "", "/home/me",
         "/home/me/.local/state/xtui/remembered-answers"},
        {"nothing when HOME is relative too", "state", "me", std::nullopt},
        {"nothing when neither is set", nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null value takes the variable out of the environment, which the table keeps apart from
        // an empty one.
        ScopedVariable state("XDG_STATE_HOME", c.state), home("HOME", c.home);
        EXPECT_EQ(RememberedAnswers::DefaultPath(), c.path);
    }
}

// A remembered answer is the answer given: an allow keeps each font as it was checked, and covers
// no other font; a deny is for every font of the program.
TEST_F(RememberedAnswersTest, AnAllowIsKeptFontByFont) {
    using Fonts = std::map<std::string, bool>;
    // The third URL holds a tab and a line break, so the font lines need the same escapes as the
    // program's path to come back whole.
    const std::string a = "/usr/bin/a", one = "file:///f/One.otf", two = "file:///f/Two.otf",
                      odd = "file:///f/we\tird\nname.otf";
    struct Step {
        const char* what;
        bool allow;
        Fonts given;
        std::optional<bool> program;
        Fonts kept;
    };
    // The steps share one file. After the first it has one=true and two=false; the second gives
    // two and odd, so `two` turns true and `one` stays. The deny drops them all, and the last
    // allow brings back only `odd`, not the fonts allowed earlier.
    const Step steps[] = {
        {"one checked, one not", true, {{one, true}, {two, false}}, true,
         {{one, true}, {two, false}}},
        {"a later answer adds its fonts and changes only those", true, {{two, true}, {odd, true}},
         true, {{one, true}, {two, true}, {odd, true}}},
        {"a deny is for every font", false, {}, false, {}},
        {"an allow after a deny covers only its own fonts", true, {{odd, false}}, true,
         {{odd, false}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::string error;
        ASSERT_TRUE(fStore.Remember(a, step.allow, &error, step.given)) << error;
        // This tells whether the program has an allow, not whether any font was ticked: in the
        // last step it is true although the only font is refused.
        EXPECT_EQ(fStore.Find(a), step.program);
        EXPECT_EQ(fStore.FontsOf(a), step.kept);
        // A new store has nothing in memory, so this reads back what was really written, while the
        // line above could be met from memory.
        EXPECT_EQ(RememberedAnswers(fPath.string()).FontsOf(a), step.kept) << "as written";
        EXPECT_EQ(fStore.KeptByFont(a), step.allow) << "an allow now is always kept by font";
    }
}

TEST_F(RememberedAnswersTest, FontLinesCountOnlyUnderTheirProgramsFontsLine) {
    struct Case {
        const char* what;
        std::string text;
        std::map<std::string, bool> fonts;
    };
    // A font line counts only if its program has a `fonts` line. Under `allow` or `deny`, which
    // already speak for all fonts, it is ignored, and so is a line with an empty URL or an extra
    // field.
    const Case cases[] = {
        {"under its fonts line", "fonts\t/usr/bin/a\nallow-font\t/usr/bin/a\tfile:///x.otf\n"
                                 "deny-font\t/usr/bin/a\tfile:///y.otf\n",
         {{"file:///x.otf", true}, {"file:///y.otf", false}}},
        {"under an allow of the older form, which is for every font",
         "allow\t/usr/bin/a\nallow-font\t/usr/bin/a\tfile:///x.otf\n", {}},
        {"under a deny: the deny is for every font",
         "deny\t/usr/bin/a\nallow-font\t/usr/bin/a\tfile:///x.otf\n", {}},
        {"without the program's line", "allow-font\t/usr/bin/a\tfile:///x.otf\n", {}},
        {"no URL", "fonts\t/usr/bin/a\nallow-font\t/usr/bin/a\t\n", {}},
        {"a field too many", "fonts\t/usr/bin/a\nallow-font\t/usr/bin/a\tfile:///x\tmore\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(fPath, c.text);
        RememberedAnswers store(fPath.string());
        EXPECT_EQ(store.FontsOf("/usr/bin/a"), c.fonts);
    }
    // What each form of the program's line means for a later question.
    struct Form {
        const char* text;
        std::optional<bool> program;
        bool byFont;
    };
    // `allow` and `fonts` both give true from Find, so a caller needs KeptByFont to tell an allow
    // for all fonts from one that covers only those listed.
    const Form forms[] = {{"allow\t/usr/bin/a\n", true, false},
                          {"fonts\t/usr/bin/a\n", true, true},
                          {"deny\t/usr/bin/a\n", false, false}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.text);
        Write(fPath, form.text);
        RememberedAnswers store(fPath.string());
        EXPECT_EQ(store.Find("/usr/bin/a"), form.program);
        EXPECT_EQ(store.KeptByFont("/usr/bin/a"), form.byFont);
    }
}

TEST_F(RememberedAnswersTest, OneFontsDecisionIsTakenBack) {
    std::string error, removed;
    ASSERT_TRUE(fStore.Remember("/usr/bin/a", true, &error,
                                {{"file:///x.otf", true}, {"file:///y.otf", false}}))
        << error;
    // The URL narrows the call to one font's decision instead of the whole program. The program
    // may still be given by its file name, and `removed` reports the full path it was matched to.
    ASSERT_TRUE(fStore.Forget("a", &removed, &error, "file:///y.otf")) << error;
    EXPECT_EQ(removed, "/usr/bin/a");
    EXPECT_EQ(fStore.FontsOf("/usr/bin/a"), (std::map<std::string, bool>{{"file:///x.otf", true}}));
    // Taking back one font leaves the program's own allow in place.
    EXPECT_EQ(fStore.Find("/usr/bin/a"), true);
    // The decision is gone by now, so asking again is an error, and its text names both the font
    // and the full path that "a" stood for.
    EXPECT_FALSE(fStore.Forget("a", &removed, &error, "file:///y.otf"));
    EXPECT_EQ(error, "no answer is remembered for file:///y.otf in /usr/bin/a");
}

}  // namespace
