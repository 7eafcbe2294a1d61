// SPDX-License-Identifier: MIT
// The kept index of a data directory's desktop entries: the next lookup reads it instead of every
// entry, a change of the directories makes it scan again, and a damaged or planted file is never
// read beyond its bounds nor followed, hung on or trusted when it is not the user's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ZelDesktopEntryIndexFile.h"

namespace {

using zel::DirectoryIndex;

class KeptIndex : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/xtui-entry-index-XXXXXX";
        fRoot = mkdtemp(pattern);
        fProgram = fRoot + "/bin/Tool";
        fData = fRoot + "/data";
        Write(fProgram, "#!/bin/sh\n");
        chmod(fProgram.c_str(), 0755);
        for (int i = 0; i < 5; i++)
            Write(fData + "/applications/other" + std::to_string(i) + ".desktop",
                  "[Desktop Entry]\nName=Other\nExec=/bin/true\n");
        Write(fData + "/applications/vendor/tool.desktop",
              "[Desktop Entry]\nName=Tool\nExec=" + fProgram + " %U\n");
        const char* cache = getenv("XDG_CACHE_HOME");
        if (cache) fSavedCache = cache;
        setenv("XDG_CACHE_HOME", (fRoot + "/cache").c_str(), 1);
        InstalledLongAgo();
    }
    void TearDown() override {
        if (fSavedCache) setenv("XDG_CACHE_HOME", fSavedCache->c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        std::filesystem::remove_all(fRoot);
    }

    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The index trusts no time within a second of its scan, as a fresh install would have.
    void InstalledLongAgo() {
        const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& item : std::filesystem::recursive_directory_iterator(fData))
            std::filesystem::last_write_time(item.path(), hourAgo);
        std::filesystem::last_write_time(fData, hourAgo);
    }
    std::unique_ptr<DirectoryIndex> Open() { return DirectoryIndex::Open(fData, "/usr/bin"); }
    // The desktop-file ID of the first candidate for the program, or "(none)".
    static std::string FirstCandidate(const DirectoryIndex& index, const std::string& program) {
        struct stat st;
        if (stat(program.c_str(), &st) != 0) return "(no program)";
        for (uint32_t position : index.Candidates(program, st)) {
            std::string id, path;
            if (index.Entry(position, &id, &path)) return id;
        }
        return "(none)";
    }
    std::string File() const { return DirectoryIndex::FilePath(fData); }

    std::string fRoot, fProgram, fData;
    std::optional<std::string> fSavedCache;
};

TEST_F(KeptIndex, NextLookupReadsTheFileUntilADirectoryChanges) {
    std::unique_ptr<DirectoryIndex> scanned = Open();
    EXPECT_FALSE(scanned->FromFile());
    EXPECT_TRUE(scanned->Kept());
    ASSERT_TRUE(std::filesystem::is_regular_file(File()));
    EXPECT_EQ(std::filesystem::status(File()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::unique_ptr<DirectoryIndex> kept = Open();
    EXPECT_TRUE(kept->FromFile());
    EXPECT_EQ(FirstCandidate(*kept, fProgram), "vendor-tool.desktop");
    EXPECT_EQ(FirstCandidate(*kept, "/bin/sh"), "(none)");
    EXPECT_TRUE(kept->HasID("other3.desktop"));
    EXPECT_FALSE(kept->HasID("other9.desktop"));
    EXPECT_EQ(DirectoryIndex::Open(fData, "/bin")->FromFile(), false) << "built for another PATH";

    Write(fData + "/applications/vendor/added.desktop", "[Desktop Entry]\nExec=/bin/true\n");
    InstalledLongAgo();  // the directory's times differ from the kept ones all the same
    std::unique_ptr<DirectoryIndex> rescanned = Open();
    EXPECT_FALSE(rescanned->FromFile());
    EXPECT_TRUE(rescanned->HasID("vendor-added.desktop"));
    EXPECT_TRUE(Open()->FromFile());
}

TEST_F(KeptIndex, FreshTimesAreNotKept) {
    Write(fData + "/applications/new.desktop", "[Desktop Entry]\nExec=/bin/true\n");
    std::unique_ptr<DirectoryIndex> scanned = Open();
    EXPECT_FALSE(scanned->Trusted());
    EXPECT_FALSE(scanned->Kept());
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// The cache does not keep an index for every data directory there ever was: writing one removes
// those of directories that are gone and files that are no index.
TEST_F(KeptIndex, WritingAnIndexRemovesThoseOfDataDirectoriesThatAreGone) {
    const std::string gone = fRoot + "/gone-data";
    Write(gone + "/applications/a.desktop", "[Desktop Entry]\nExec=/bin/true\n");
    const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& item : std::filesystem::recursive_directory_iterator(gone))
        std::filesystem::last_write_time(item.path(), hourAgo);
    ASSERT_TRUE(DirectoryIndex::Open(gone, "/usr/bin")->Kept());
    const std::string goneFile = DirectoryIndex::FilePath(gone);
    const std::string directory = std::filesystem::path(goneFile).parent_path();
    Write(directory + "/planted.index", "not an index");
    std::filesystem::remove_all(gone);

    ASSERT_TRUE(Open()->Kept());
    EXPECT_TRUE(std::filesystem::exists(File()));
    EXPECT_FALSE(std::filesystem::exists(goneFile));
    EXPECT_FALSE(std::filesystem::exists(directory + "/planted.index"));
}

// Every byte of the file changed in turn, and the file cut short or made longer: a lookup reads
// within the file or scans again, and a scan puts a good file back.
TEST_F(KeptIndex, DamagedFileIsReadWithinItsBoundsOrScannedAgain) {
    Open();
    const std::string good = Read(File());
    ASSERT_GT(good.size(), 200u);
    std::vector<std::string> damaged = {"", good.substr(0, 100), good.substr(0, good.size() - 1),
                                        good + "x"};
    for (size_t i = 0; i < good.size(); i++) {
        damaged.push_back(good);
        damaged.back()[i] = static_cast<char>(damaged.back()[i] ^ 0x5a);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
        SCOPED_TRACE("variant " + std::to_string(i));
        Write(File(), damaged[i]);
        std::unique_ptr<DirectoryIndex> index = Open();
        ASSERT_TRUE(index);
        // Whatever a damaged file claims, asking it stays in bounds (the sanitizer builds check).
        FirstCandidate(*index, fProgram);
        index->HasID("vendor-tool.desktop");
        if (i < 4) {
            EXPECT_FALSE(index->FromFile());
            EXPECT_EQ(Read(File()), good);
        }
    }
}

TEST_F(KeptIndex, PlantedFilesAreNotFollowedNorWaitedOn) {
    Open();
    const std::string good = Read(File());
    const std::string elsewhere = fRoot + "/elsewhere.index";
    Write(elsewhere, good);
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a symlink to a good index", [&] { symlink(elsewhere.c_str(), File().c_str()); }},
        {"a FIFO", [&] { mkfifo(File().c_str(), 0600); }},
        {"a directory", [&] { std::filesystem::create_directory(File()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(File());
        c.plant();
        std::unique_ptr<DirectoryIndex> index = Open();
        EXPECT_FALSE(index->FromFile());
        EXPECT_EQ(FirstCandidate(*index, fProgram), "vendor-tool.desktop");
    }
    // A cache directory others may write to is not used at all.
    std::filesystem::remove_all(File());
    const std::string directory = std::filesystem::path(File()).parent_path();
    chmod(directory.c_str(), 0770);
    EXPECT_FALSE(Open()->Kept());
    EXPECT_FALSE(std::filesystem::exists(File()));
}

}  // namespace
