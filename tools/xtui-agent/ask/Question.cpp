#include "Question.h"

#include <zel/ZelDictionary.h>
#include <zel/ZelProgramEntry.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "DisplayText.h"
#include "Wording.h"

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
    return "no-prompt";
}

bool IsFromUser(AnswerSource source) {
    return source == AnswerSource::Terminal || source == AnswerSource::Dialog;
}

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
    return question.claim == ClaimCheck::Mismatch || question.claim == ClaimCheck::Unverified ||
           question.peer.executable.empty();
}

bool OffersRemember(const Question& question) { return !IsRisky(question); }

std::vector<bool> InitialChoice(const Question& question) {
    std::vector<bool> checked(question.content.fonts.size(), !IsRisky(question));
    for (size_t i = 0; i < checked.size() && i < question.recalled.size(); ++i)
        if (question.recalled[i]) checked[i] = *question.recalled[i];
    return checked;
}

bool IsNewFont(const Question& question, size_t index) {
    return index < question.recalled.size() && !question.recalled[index];
}

std::string ApplicationName(const Question& question) {
    const std::string& program = question.peer.executable;
    if (std::optional<zel::ProgramEntry> entry = zel::FindProgramEntry(program);
        entry && !entry->name.empty())
        return SafeForDisplay(entry->name, 80);
    if (!IsRisky(question) && question.content.hasClaimedName &&
        !question.content.claimedName.empty())
        return SafeForDisplay(question.content.claimedName, 80);
    if (!program.empty()) return SafeForDisplay(program.substr(program.rfind('/') + 1), 80);
    return {};
}

std::string DocumentName(const Question& question) {
    const void* request = question.content.requestDictionary;
    if (!request || ZelGetTypeID(request) != ZelDictionaryGetTypeID()) return {};
    const void* document = ZelDictionaryGetValue(static_cast<const __ZelDictionary*>(request),
                                                 ZelStringGetConstant("Document"));
    if (!document) return {};
    std::string text;
    if (ZelGetTypeID(document) == ZelStringGetTypeID()) {
        text = TextOfString(static_cast<const __ZelString*>(document));
    } else if (ZelGetTypeID(document) == ZelURLGetTypeID()) {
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
    return "unverified";
}
