// SPDX-License-Identifier: MIT
// Who asks, as the question names it: only what the system verified heads it. A desktop entry
// names the program when a package installed it; one in the user's own data directory, which any
// program of the user's can write, names it only beside its file name; a claimed name never does.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AgentTestParts.h"
#include "Question.h"

namespace {

// Checks what a question calls the asking program, and what it offers, for different places of a
// desktop entry and results of the claim check. The fixture points HOME and the XDG variables into
// a scratch directory, so that a lookup through them finds what the test wrote. A case writes its
// entry with Entry, builds the question with Asking and hands it to the functions under test.
class AskerNameTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and destruction runs
    // backwards, so the variables are restored before the directory goes.
    ScratchDirectory fDirectory;
    std::filesystem::path fProgram = fDirectory.Path("bin/report-writer");
    std::filesystem::path fOwnData = fDirectory.Path("home/.local/share");
    std::filesystem::path fSystemData = fDirectory.Path("usr/share");
    ScopedVariable fHome{"HOME", fDirectory.Path("home").c_str()};
    // With this unset, the XDG rules fall back to .local/share under HOME, which is the directory
    // `fOwnData` names.
    ScopedVariable fDataHome{"XDG_DATA_HOME", nullptr};
    ScopedVariable fDataDirs{"XDG_DATA_DIRS", fSystemData.c_str()};
    ScopedVariable fCache{"XDG_CACHE_HOME", fDirectory.Path("cache").c_str()};

    void SetUp() override {
        std::filesystem::create_directories(fProgram.parent_path());
        // The temporary stream closes at the end of this statement, so the script is written out
        // before its mode changes.
        std::ofstream(fProgram) << "#!/bin/sh\n";
        ::chmod(fProgram.c_str(), 0755);
    }

    void Entry(const std::filesystem::path& dataDirectory, const std::string& name) {
        std::filesystem::create_directories(dataDirectory / "applications");
        // The file name is fixed, so a second entry in the same directory replaces the first. Exec
        // carries the full path of `fProgram`, which ties the entry to the program that asks.
        std::ofstream(dataDirectory / "applications" / "org.example.Writer.desktop")
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << fProgram.string()
            << " %F\n";
    }

    Question Asking(ClaimCheck claim, const char* claimedName) {
        Question question = MakeQuestion({"file:///fonts/One.otf"}, claim, fProgram.string());
        question.content.hasClaimedName = true;
        question.content.claimedName = claimedName;
        return question;
    }
};

TEST_F(AskerNameTest, OnlyWhatWasVerifiedHeadsTheQuestion) {
    struct Case {
        const char* what;
        const std::filesystem::path* entryIn;  // null: no entry
        ClaimCheck claim;
        const char* name;
        // Also settles the last two checks: a question that is not risky offers to remember and
        // starts with its font chosen, a risky one does neither.
        bool risky;
    };
    const Case cases[] = {
        {"an installed entry names it", &fSystemData, ClaimCheck::Matches, "Text Editor", false},
        {"an entry of the user's own: beside the file name", &fOwnData, ClaimCheck::Matches,
         "report-writer (Text Editor)", false},
        {"no entry: the file name, never the claimed name", nullptr, ClaimCheck::Matches,
         "report-writer", false},
        {"no bundle to check: the file name, and a warning", nullptr, ClaimCheck::NotAFileURL,
         "report-writer", true},
        {"another program's bundle: the file name", nullptr, ClaimCheck::Mismatch,
         "report-writer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without clearing both places, the entry from an earlier case would still name the
        // program in the cases that expect its file name.
        std::filesystem::remove_all(fOwnData);
        std::filesystem::remove_all(fSystemData);
        if (c.entryIn) Entry(*c.entryIn, "Text Editor");
        Question question = Asking(c.claim, "Firefox");
        EXPECT_EQ(ApplicationName(question), c.name);
        // Neither the entry's name nor the program's file name contains this word, so finding it
        // would mean the claimed name got in.
        EXPECT_EQ(QuestionHeadline(question).find("Firefox"), std::string::npos)
            << QuestionHeadline(question);
        EXPECT_EQ(IsRisky(question), c.risky);
        EXPECT_EQ(OffersRemember(question), !c.risky);
        // One element, because Asking gives the question a single font.
        EXPECT_EQ(InitialChoice(question), std::vector<bool>{!c.risky});
    }
}

}  // namespace
