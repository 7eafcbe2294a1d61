/*
 * Turns a question into the text that describes its asker and into the defaults offered with it.
 * IsRisky is the one test behind those defaults: OffersRemember and InitialChoice both negate it,
 * so a risky question starts with no font checked and without the offer to remember.
 */
#include "Question.h"

#include "DisplayText.h"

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
    }
    return "no-prompt";
}

// A timeout, a closed terminal, a failed dialog and a fixed or remembered answer all count as not
// from the user.
bool IsFromUser(AnswerSource source) {
    return source == AnswerSource::Terminal || source == AnswerSource::Dialog;
}

std::vector<std::string> DescribeAsker(const Question& question) {
    const AutoActivationRequest& content = question.content;
    std::vector<std::string> lines;
    lines.push_back("Application (claimed): " +
                    (content.hasClaimedName ? SafeForDisplay(content.claimedName) : "(none given)"));
    lines.push_back("Bundle (claimed):      " +
                    (content.hasClaimedBundle ? SafeForDisplay(content.claimedBundleURL)
                                              : "(none given)"));
    std::string verified = question.peer.executable.empty()
                               ? "(unknown)"
                               : SafeForDisplay(question.peer.executable, 1000);
    lines.push_back("Program (verified):    " + verified + ", pid " +
                    std::to_string(question.peer.pid) + ", uid " +
                    std::to_string(question.peer.uid));
    lines.push_back("                       " + std::string(DescribeClaimCheck(question.claim)));
    return lines;
}

// NotAFileURL alone is not risky: the program is known and there is merely no file to compare it
// with.
bool IsRisky(const Question& question) {
    return question.claim == ClaimCheck::Mismatch || question.claim == ClaimCheck::Unverified ||
           question.peer.executable.empty();
}

bool OffersRemember(const Question& question) { return !IsRisky(question); }

// One flag per font, all equal: three fonts give three true values, or three false ones when the
// question is risky.
std::vector<bool> InitialChoice(const Question& question) {
    return std::vector<bool>(question.content.fonts.size(), !IsRisky(question));
}
