// SPDX-License-Identifier: MIT
// The running application's identity: making the framework usable, the main bundle URL, the
// localized name from desktop entries and the last-path-component fallback.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelProgramEntry.h>
#include <zel/ZelRef.h>
#include <zel/ZelReleaseScope.h>

namespace {

using zel::Ref;

// A null string becomes "(null)", which differs from "", so an expectation can tell an absent
// string from an empty one. The copy uses the reported length rather than a terminator, and the
// result no longer depends on the framework string's lifetime.
std::string Text(const __ZelString* string) {
    if (!string) return "(null)";
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(string, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

// Both Create results are adopted, so the path string is released on return while the caller holds
// the URL through its Ref.
Ref<const __ZelURL> FileURL(const std::string& path) {
    Ref<const __ZelString> string = Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, path.c_str(), kZelStringEncodingUTF8));
    return Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithFileSystemPath(kZelAllocatorDefault, string.get(), false));
}

TEST(Application, LoadIsIdempotentFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the vector never reallocates and each thread writes an
    // element of its own without a lock. The -1 marks a slot that no call has filled, which is
    // neither success nor a plain 0.
    std::vector<int> results(8, -1);
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { results[i] = ZelApplicationLoad(); });
    // The joins must come before the results are read, and a thread that is still joinable when
    // destroyed would terminate the process.
    for (auto& thread : threads) thread.join();
    for (int result : results) EXPECT_EQ(result, 1);
    EXPECT_TRUE(ZelApplicationLoad());
}

TEST(Application, MainBundleURLIsTheRunningExecutable) {
    zel::ReleaseScope scope;
    const __ZelURL* url = ZelApplicationGetMainBundleURL();
    ASSERT_NE(url, nullptr);
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back and the end is set by
    // hand at path[n]. With n at most PATH_MAX - 1, that write stays inside the array.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    path[n] = 0;
    // Results of the Copy calls are adopted and so released by their Ref, while those of the Get
    // calls are only borrowed and must not be.
    Ref<const __ZelString> fsPath = Ref<const __ZelString>::Adopt(ZelURLCopyFileSystemPath(url));
    EXPECT_EQ(Text(fsPath.get()), path);
    Ref<const __ZelString> scheme = Ref<const __ZelString>::Adopt(ZelURLCopyScheme(url));
    EXPECT_EQ(Text(scheme.get()), "file");
    EXPECT_EQ(Text(ZelURLGetLastPathComponent(url)),
              std::filesystem::path(path).filename().string());
}

TEST(Application, LastPathComponent) {
    zel::ReleaseScope scope;
    // The rows fix four rules: a trailing slash does not count, percent escapes are decoded
    // ("My%20Tool" gives "My Tool"), the root has an empty component, and the scheme need not be
    // file.
    const struct {
        const char* url;
        const char* component;
    } cases[] = {
        {"file:///opt/Tool", "Tool"},         {"file:///opt/Tool/", "Tool"},
        {"file:///opt/My%20Tool", "My Tool"}, {"file:///", ""},
        {"http://example.org/a/b", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Ref<const __ZelURL> url = Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
            kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(c.url),
            static_cast<ZelIndex>(strlen(c.url)), kZelStringEncodingUTF8, nullptr));
        ASSERT_TRUE(url);
        EXPECT_EQ(Text(ZelURLGetLastPathComponent(url.get())), c.component);
    }
    // A null URL yields an empty string and not a null one, for which Text would have returned
    // "(null)".
    EXPECT_EQ(Text(ZelURLGetLastPathComponent(nullptr)), "");
}

// Desktop-entry fixtures in a temporary XDG data home and data directory, for a program at
// <root>/app dir/Tool (a space in the path, so quoting in Exec matters).
class LocalizedName : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/xtui-framework-XXXXXX";
        fRoot = mkdtemp(pattern);
        fProgram = fRoot + "/app dir/Tool";
        std::filesystem::create_directories(fRoot + "/app dir");
        Write(fProgram, "#!/bin/sh\n");
        chmod(fProgram.c_str(), 0755);
        // A second path to the same program, used by the case whose Exec names the symlink.
        symlink(fProgram.c_str(), (fRoot + "/Tool-link").c_str());
        // The saving has to come before the first setenv below. An unset variable is kept as
        // nullopt and not as "", so that TearDown can unset it again. PATH is in the list because
        // single tests change it.
        for (const char* variable :
             {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CACHE_HOME", "PATH", "LC_ALL", "LC_MESSAGES",
              "LANG"}) {
            const char* value = getenv(variable);
            fSaved.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // From here on lookups see only the fixture's entries, and the cache directory lies under
        // the same root, so the user's own cache stays out of the test and TearDown removes
        // everything together.
        setenv("XDG_DATA_HOME", (fRoot + "/home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (fRoot + "/system").c_str(), 1);
        setenv("XDG_CACHE_HOME", (fRoot + "/cache").c_str(), 1);
        // With all three locale variables unset, a test that sets none of them expects the plain
        // Name= value.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    void TearDown() override {
        for (auto& [variable, value] : fSaved) {
            if (value) setenv(variable.c_str(), value->c_str(), 1);
            else unsetenv(variable.c_str());
        }
        std::filesystem::remove_all(fRoot);
    }

    // Missing parent directories are created, so a test can name a nested file directly. An
    // existing file is truncated and rewritten in place, not replaced by a new one. The stream is
    // a temporary, so the file is closed before the function returns.
    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    // The folder is "home" or "system", matching the two XDG variables set in SetUp. The file may
    // contain a subdirectory, as in "vendor/tool.desktop".
    void Entry(const std::string& where, const std::string& file, const std::string& body) {
        Write(fRoot + "/" + where + "/applications/" + file, body);
    }
    // The quotes keep the path one word. Without them Exec would be split at the space and name
    // "<root>/app" as the program.
    std::string Quoted() const { return "\"" + fProgram + "\""; }

    // The lookup's answer for the program: "(none)" when it reports failure.
    std::string Lookup() {
        // The scope covers the whole lookup, and Text copies the name into the returned
        // std::string before the scope closes.
        zel::ReleaseScope scope;
        const __ZelString* name = nullptr;
        // Three outcomes stay distinct for the callers: "(none)" when no entry matches, "(null)"
        // when one matches but has no name, and the name otherwise.
        if (!ZelURLGetLocalizedName(FileURL(fProgram).get(), &name)) return "(none)";
        return Text(name);
    }

    std::string fRoot, fProgram;
    std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};

TEST_F(LocalizedName, NameFollowsTheLocale) {
    // The action group at the end has a Name of its own, which must not replace the one from the
    // main group. The comment line and the %U field code are there to be skipped.
    Entry("system", "tool.desktop",
          "# a comment\n[Desktop Entry]\nType=Application\nName=Tool Deluxe\nName[de]=Werkzeug\n"
          "Name[de_AT]=Werkzeug (AT)\nName[sr@latin]=Alatka\nExec=" +
              Quoted() +
              " %U\n"
              "[Desktop Action New]\nName=Not this one\n");
    // LC_ALL goes before LC_MESSAGES, and that before LANG. The codeset is ignored, and a
    // territory without its own name falls back to the language: with LC_ALL=de_DE.UTF-8 and
    // French in the other two, there is no Name[de_DE], so Name[de] gives "Werkzeug".
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "Tool Deluxe"},
        {nullptr, nullptr, "de_AT.UTF-8", "Werkzeug (AT)"},
        {nullptr, nullptr, "de_DE.UTF-8", "Werkzeug"},
        {nullptr, nullptr, "de", "Werkzeug"},
        {nullptr, nullptr, "fr_FR.UTF-8", "Tool Deluxe"},
        {nullptr, nullptr, "C", "Tool Deluxe"},
        {nullptr, nullptr, "sr_RS@latin", "Alatka"},
        {nullptr, "de_AT.UTF-8", "fr_FR.UTF-8", "Werkzeug (AT)"},
        {"de_DE.UTF-8", "fr_FR.UTF-8", "fr_FR.UTF-8", "Werkzeug"},
        {"", "", "de_AT", "Werkzeug (AT)"},  // empty variables do not count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang ? c.lang : "-") + " / " +
                     (c.lcMessages ? c.lcMessages : "-") + " / " + (c.lcAll ? c.lcAll : "-"));
        // A null field unsets the variable while "" sets it to empty, so the last row really tests
        // variables that are present but empty. Setting all three every time keeps one row from
        // leaking into the next.
        c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
        c.lcMessages ? setenv("LC_MESSAGES", c.lcMessages, 1) : unsetenv("LC_MESSAGES");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        EXPECT_EQ(Lookup(), c.expected);
    }
}

TEST_F(LocalizedName, EntryIsFoundByWhatItStarts) {
    struct Case {
        const char* what;
        std::string entry;  // the [Desktop Entry] lines after Name=
        std::string path;   // PATH for the lookup
        const char* expected;
    };
    const std::string bin = fRoot + "/app dir";
    // Only the program word of Exec counts, so "/bin/true" followed by the quoted path does not
    // match. The doubled backslash puts \s into the file, the entry format's escape for a space.
    // Most rows have no Type line and can still match, but an explicit Type=Link rules the entry
    // out.
    const Case cases[] = {
        {"quoted absolute Exec", "Exec=" + Quoted() + " --new-window %F", "/usr/bin", "Found"},
        {"bare name along PATH", "Exec=Tool %U", "/nonexistent:" + bin, "Found"},
        {"bare name not on PATH", "Exec=Tool %U", "/usr/bin:/bin", "(none)"},
        {"unquoted path with a space names another program", "Exec=" + fProgram, "/usr/bin",
         "(none)"},
        {"escaped space in a quoted Exec", "Exec=\"" + fRoot + "/app\\sdir/Tool\"", "/usr/bin",
         "Found"},
        {"symlink to the program", "Exec=" + fRoot + "/Tool-link", "/usr/bin", "Found"},
        {"TryExec names it", "TryExec=" + fProgram + "\nExec=/bin/true", "/usr/bin", "Found"},
        {"another program", "Exec=/bin/true " + Quoted(), "/usr/bin", "(none)"},
        {"hidden entry counts as deleted", "Exec=" + Quoted() + "\nHidden=true", "/usr/bin",
         "(none)"},
        {"NoDisplay entry still names it", "Exec=" + Quoted() + "\nNoDisplay=true", "/usr/bin",
         "Found"},
        {"not an application", "Exec=" + Quoted() + "\nType=Link", "/usr/bin", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole data directory goes, so that only this row's entry can answer; Entry creates
        // the directories again.
        std::filesystem::remove_all(fRoot + "/system");
        Entry("system", "tool.desktop", "[Desktop Entry]\nName=Found\n" + c.entry + "\n");
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(Lookup(), c.expected);
    }
}

TEST_F(LocalizedName, EarlierDirectoriesShadowLaterOnesByDesktopFileID) {
    const std::string matching = "[Desktop Entry]\nName=System\nExec=" + Quoted() + "\n";
    // The subdirectory becomes part of the ID with a dash for the slash, so vendor/tool.desktop
    // here and vendor-tool.desktop in the data home share one ID.
    Entry("system", "vendor/tool.desktop", matching);
    EXPECT_EQ(Lookup(), "System");  // found in a subdirectory
    // The same ID (vendor-tool.desktop) in the data home, deleted: the system entry is gone too.
    Entry("home", "vendor-tool.desktop", "[Desktop Entry]\nName=Home\nHidden=true\n");
    EXPECT_EQ(Lookup(), "(none)");
    // The data home's own entry for the program wins.
    Entry("home", "vendor-tool.desktop", "[Desktop Entry]\nName=Home\nExec=" + Quoted() + "\n");
    EXPECT_EQ(Lookup(), "Home");
}

// The lookup is kept per process; every change below must reach the next lookup. Before each
// step the fixture's times are moved an hour back, so that the kept index trusts them and only
// the step's own change can tell it that something moved.
TEST_F(LocalizedName, KeptLookupSeesChangedEntriesAndPath) {
    const std::string bin = fRoot + "/app dir";
    const std::string entry = fRoot + "/system/applications/tool.desktop";
    const std::string other = fRoot + "/system/applications/other.desktop";
    // The bare name Tool makes this entry depend on PATH, which the later PATH steps need. The
    // other entry starts /bin/true and so does not match until a step edits it.
    Entry("system", "tool.desktop", "[Desktop Entry]\nName=Old\nExec=Tool %U\n");
    Entry("system", "other.desktop", "[Desktop Entry]\nName=Other\nExec=/bin/true\n");
    // Created up front, so that the step that adds home.desktop changes a directory that already
    // exists.
    std::filesystem::create_directories(fRoot + "/home/applications");
    setenv("PATH", ("/nonexistent:" + bin).c_str(), 1);
    // The steps run in order on the same files, and each expectation builds on those before it:
    // once home.desktop is removed the answer is "Edited" and not "Old", because the earlier edit
    // still stands. A step moved or dropped changes what the later ones should expect.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* expected;
    } steps[] =
        {
            {"nothing changed", [] {}, "Old"},
            {"the entry edited in place",
             [&] { Write(entry, "[Desktop Entry]\nName=Edited\nExec=Tool\n"); }, "Edited"},
            {"an entry added in the data home",
             [&] {
        Entry("home", "home.desktop", "[Desktop Entry]\nName=Home\nExec=" + Quoted() + "\n");
             },
             "Home"},
            {"that entry removed",
             [&] { std::filesystem::remove(fRoot + "/home/applications/home.desktop"); }, "Edited"},
            {"PATH no longer finds the program", [] { setenv("PATH", "/usr/bin:/bin", 1); },
             "(none)"},
            {"PATH finds it again", [&] { setenv("PATH", bin.c_str(), 1); }, "Edited"},
            {"the program replaced by rename",
             [&] {
        // Written beside the program and then renamed over it, so the path stays the same but a
        // different file with a new inode is behind it. The entry must still match.
        Write(bin + "/Tool.new", "#!/bin/sh\n");
        chmod((bin + "/Tool.new").c_str(), 0755);
        std::filesystem::rename(bin + "/Tool.new", fProgram);
             },
             "Edited"},
      // What is kept is the point: another entry edited in place counts once its directory
      // changes, as it does when an entry is installed, replaced or removed.
        {"another entry edited in place to name the program",
         [&] { Write(other, "[Desktop Entry]\nName=Other\nExec=" + Quoted() + "\n"); }, "Edited"},
      {"the entry removed", [&] { std::filesystem::remove(entry); }, "Other"},
      };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& item : std::filesystem::recursive_directory_iterator(fRoot))
            std::filesystem::last_write_time(item.path(), hourAgo);
        // The recursive iterator yields what is below the root but not the root itself, so that
        // one is set separately.
        std::filesystem::last_write_time(fRoot, hourAgo);
        Lookup();  // builds the index that the change must invalidate
        step.change();
        EXPECT_EQ(Lookup(), step.expected);
    }
}

TEST_F(LocalizedName, MatchWithoutANameReportsSuccessWithNoName) {
    // There is no Name line, so the call succeeds and leaves a null name, unlike the "(none)" of a
    // failed lookup.
    Entry("home", "tool.desktop", "[Desktop Entry]\nExec=" + Quoted() + "\n");
    EXPECT_EQ(Lookup(), "(null)");
}

TEST_F(LocalizedName, NoEntryReportsFailureSoCallersUseTheLastPathComponent) {
    Entry("system", "other.desktop", "[Desktop Entry]\nName=Other\nExec=/bin/true\n");
    zel::ReleaseScope scope;
    Ref<const __ZelURL> url = FileURL(fProgram);
    // Starts out null so that the check below shows that a failed lookup hands out no name.
    const __ZelString* name = nullptr;
    EXPECT_FALSE(ZelURLGetLocalizedName(url.get(), &name));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(Text(ZelURLGetLastPathComponent(url.get())), "Tool");
    // A URL that is no file has no entry either.
    Ref<const __ZelURL> web = Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>("http://example.org/Tool"), 23,
        kZelStringEncodingUTF8, nullptr));
    EXPECT_FALSE(ZelURLGetLocalizedName(web.get(), &name));
    EXPECT_FALSE(ZelURLGetLocalizedName(nullptr, &name));
}

// What a notice shows for the program: the entry's desktop-file ID and icon, from the same entry
// the name comes from.
TEST_F(LocalizedName, DesktopEntryGivesItsIDAndIcon) {
    struct Case {
        const char* what;
        std::string body;
        const char* expected;  // "id|icon", "(none)" for no entry
    };
    // Spaces around the icon value are trimmed, and a missing icon comes back as a null string,
    // shown as "(null)".
    const Case cases[] = {
        {"themed icon", "Icon= accessories-text-editor \nExec=" + Quoted() + "\n",
         "vendor-tool.desktop|accessories-text-editor"},
        {"no icon", "Exec=" + Quoted() + "\n", "vendor-tool.desktop|(null)"},
        {"not the program", "Icon=x\nExec=/bin/true\n", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row overwrites the same file, so the lookup must also notice an edit in place. In
        // the last row the only entry names another program, and nothing is found.
        Entry("home", "vendor/tool.desktop", "[Desktop Entry]\nName=Tool\n" + c.body);
        zel::ReleaseScope scope;
        const __ZelString* id = nullptr;
        const __ZelString* icon = nullptr;
        // The condition is evaluated before either branch, so id and icon are read only after the
        // call has filled them.
        std::string found = ZelURLGetDesktopEntry(FileURL(fProgram).get(), &id, &icon)
                                ? Text(id) + "|" + Text(icon)
                                : "(none)";
        EXPECT_EQ(found, c.expected);
    }
    // Null is accepted for the URL and for both results, and counts as no entry.
    EXPECT_FALSE(ZelURLGetDesktopEntry(nullptr, nullptr, nullptr));
}

// Who the program is, in one lookup: what the agent's question, its notices and the dialog show,
// and which data directory vouches for it (the user's own or the system's).
TEST_F(LocalizedName, ProgramEntrySaysWhoTheProgramIsAndWhereFrom) {
    struct Case {
        const char* what;
        const char* where;  // the data directory's folder under the root; null: no entry
        std::string body;
        const char* expected;  // "name|id|icon|directory", "(none)" for no entry
    };
    // ProgramEntry holds plain strings, so a missing name or icon is empty here and not "(null)":
    // an entry with neither, in the data home, reads "|vendor-tool.desktop||home".
    const Case cases[] = {
        {"the user's entry", "home", "Name=Tool\nIcon=tool-icon\nExec=" + Quoted() + "\n",
         "Tool|vendor-tool.desktop|tool-icon|home"},
        {"the system's entry, no icon", "system", "Name=Tool\nExec=" + Quoted() + "\n",
         "Tool|vendor-tool.desktop||system"},
        {"an entry without a name", "home", "Exec=" + Quoted() + "\n",
         "|vendor-tool.desktop||home"},
        {"no entry", nullptr, "", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directories are cleared because the rows alternate between them; an entry left in
        // one could answer for the next row, and the last row needs none at all.
        for (const char* where : {"home", "system"})
            std::filesystem::remove_all(fRoot + "/" + where + "/applications");
        if (c.where) Entry(c.where, "vendor/tool.desktop", "[Desktop Entry]\n" + c.body);
        std::optional<zel::ProgramEntry> entry = zel::FindProgramEntry(fProgram);
        std::string found = "(none)";
        if (entry) {
            std::string directory = entry->dataDirectory;
            // Turns "<root>/home" into "home", with the extra 1 for the slash. A directory outside
            // the root stays whole and so fails the comparison visibly.
            if (directory.starts_with(fRoot + "/")) directory.erase(0, fRoot.size() + 1);
            found = entry->name + "|" + entry->desktopFileID + "|" + entry->icon + "|" + directory;
        }
        EXPECT_EQ(found, c.expected);
    }
    // An empty path has no entry, and the URL form likewise returns false for a null URL, even
    // with a null result pointer.
    EXPECT_FALSE(zel::FindProgramEntry(""));
    EXPECT_FALSE(ZelURLGetProgramEntry(nullptr, nullptr));
}

}  // namespace
