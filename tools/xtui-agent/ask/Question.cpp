// SPDX-License-Identifier: MIT
#include "Question.h"

#include <cstdlib>

#include <zel/ZelDictionary.h>
#include <zel/ZelProgramEntry.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "DisplayText.h"
#include "Wording.h"

// Derives from a question what a front end shows and preselects, and gives answer sources and
// claim checks their fixed words. IsRisky is the base for both the remember offer and the starting
// check marks, so the two cannot disagree about a sender. QuestionHeadline joins ApplicationName
// and DocumentName, which pass the text they return through SafeForDisplay. Nothing is cached:
// names are looked up again at each call.
const char* AnswerSourceName(AnswerSource source) {
    switch (source) {
        case AnswerSource::Terminal: return "terminal";
        case AnswerSource::TerminalClosed: return "terminal-closed";
        case AnswerSource::Dialog: return "dialog";
        case AnswerSource::DialogFailed: return "dialog-failed";
        case AnswerSource::Timeout: return "timeout";
        case AnswerSource::Fixed: return "fixed";
        case AnswerSource::Remembered: return "remembered";
        case AnswerSource::Undecodable: return "undecodable";
        case AnswerSource::NoPrompt: return "no-prompt";
        case AnswerSource::DialogUnavailable: return "dialog-unavailable";
    }
    // Reached just for a value outside the enum; the switch has no default, so a compiler can warn
    // when a new source is left out.
    return "no-prompt";
}

bool IsFromUser(AnswerSource source) {
    return source == AnswerSource::Terminal || source == AnswerSource::Dialog;
}

// Null tells the caller that a person decided, so it must be tested before use as a string.
const char* DeclineReason(AnswerSource source) {
    switch (source) {
        case AnswerSource::Terminal:
        case AnswerSource::Dialog: return nullptr;
        case AnswerSource::NoPrompt: return "no-way-to-ask";
        case AnswerSource::Timeout: return "timeout";
        case AnswerSource::TerminalClosed:
        case AnswerSource::DialogFailed:
        case AnswerSource::DialogUnavailable: return "could-not-ask";
        case AnswerSource::Undecodable: return "undecodable";
        case AnswerSource::Fixed: return "fixed-answer";
        case AnswerSource::Remembered: return "remembered";
    }
    return "could-not-ask";
}

bool IsRisky(const Question& question) {
    // An empty executable is risky even if the claim check says Matches, because there is no
    // program to tie a remembered answer to.
    return question.claim != ClaimCheck::Matches || question.peer.executable.empty();
}

bool OffersRemember(const Question& question) { return !IsRisky(question); }

// Kept decisions override the default in both directions. For a risky question with recalled yes,
// nothing, no, the result is checked, unchecked, unchecked; for one that is not risky it is
// checked, checked, unchecked.
std::vector<bool> InitialChoice(const Question& question) {
    std::vector<bool> checked(question.content.fonts.size(), !IsRisky(question));
    for (size_t i = 0; i < checked.size() && i < question.recalled.size(); ++i)
        if (question.recalled[i]) checked[i] = *question.recalled[i];
    return checked;
}

// With nothing remembered `recalled` is empty and no font counts as new, so a first question
// carries no marks.
bool IsNewFont(const Question& question, size_t index) {
    return index < question.recalled.size() && !question.recalled[index];
}

namespace {

// The user's own data directory: any program the user runs can write an entry there, so an entry
// found there names a program only in that program's own words.
bool IsUsersOwnDataDirectory(const std::string& directory) {
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and HOME decides
    // instead.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string own;
    if (data && data[0] == '/') own = data;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        own = std::string(home) + "/.local/share";
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    std::string found = directory;
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    // Both sides have lost their trailing slashes, so "/home/u/.local/share/" equals
    // "/home/u/.local/share". With neither variable usable `own` is empty and nothing matches.
    return !own.empty() && found == own;
}

}  // namespace

std::string ApplicationName(const Question& question) {
    // Only what the system verified heads the question: the program, by the entry that starts it
    // where that entry is the system's or an installed package's, else by its file name. A name
    // the request claims is shown only in the warning.
    const std::string& program = question.peer.executable;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as the
    // file name.
    std::string file = program.substr(program.rfind('/') + 1);
    if (std::optional<zel::ProgramEntry> entry = zel::FindProgramEntry(program);
        entry && !entry->name.empty()) {
        // An entry from outside the user's directory may name the program alone. One from inside
        // it gets the file name in front, so that it cannot pass for another program unnoticed.
        if (!IsUsersOwnDataDirectory(entry->dataDirectory)) return SafeForDisplay(entry->name, 80);
        // TRANSLATORS: a program's file name, then the name its own desktop entry gives it.
        return SafeForDisplay(file, 60) + " (" + SafeForDisplay(entry->name, 60) + ")";
    }
    if (!program.empty()) return SafeForDisplay(file, 80);
    return {};
}

std::string DocumentName(const Question& question) {
    const void* request = question.content.requestDictionary;
    // The request may be missing or hold another type, so its type is checked before the cast to a
    // dictionary.
    if (!request || ZelGetTypeID(request) != ZelDictionaryGetTypeID()) return {};
    const void* document = ZelDictionaryGetValue(static_cast<const __ZelDictionary*>(request),
                                                 ZelStringGetConstant("Document"));
    if (!document) return {};
    std::string text;
    // A value that is neither a string nor a URL leaves the text empty, which reads as no
    // document.
    if (ZelGetTypeID(document) == ZelStringGetTypeID()) {
        text = TextOfString(static_cast<const __ZelString*>(document));
    } else if (ZelGetTypeID(document) == ZelURLGetTypeID()) {
        // For a URL ending in "/reports/May.pdf" the name is "May.pdf".
        auto last = zel::Ref<const __ZelString>::Adopt(
            ZelURLCopyLastPathComponent(static_cast<const __ZelURL*>(document)));
        text = TextOfString(last.get());
    }
    return text.empty() ? std::string() : SafeForDisplay(text, 120);
}

std::string QuestionHeadline(const Question& question) {
    return Headline(ApplicationName(question), question.content.fonts.size(),
                    DocumentName(question));
}

const char* ClaimName(ClaimCheck check) {
    switch (check) {
        case ClaimCheck::Matches: return "matches";
        case ClaimCheck::Mismatch: return "mismatch";
        case ClaimCheck::NotAFileURL: return "not-a-file";
        case ClaimCheck::Unverified: return "unverified";
    }
    // A value outside the enum falls back to the word that vouches for nothing.
    return "unverified";
}
