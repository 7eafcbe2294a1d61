// SPDX-License-Identifier: MIT
#include "ZenityPrompt.h"

#include <sys/wait.h>

#include <cstdlib>

#include "DialogPrompt.h"
#include "DisplayText.h"
#include "Wording.h"

namespace {
// zenity prints only an extra button's label, never the checked rows, so remembering an allow is
// a row of the list that goes out with the checked fonts: the answer stays exactly the checked
// fonts. A denial needs no fonts, so it can have a button of its own.
constexpr char kRememberRow[] = "remember";
constexpr char kAlwaysDeny[] = "Always deny";
constexpr int kZenityTimedOut = 5;
// What zenity (through its toolkit) writes to standard error when it has no display to show on,
// before it exits 1 as its Deny button does.
constexpr char kCannotOpenDisplay[] = "cannot open display";

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
}  // namespace

ChildPrompt::Command ZenityPrompt::CommandFor(const Question& question) {
    std::string text = "<b>" + EscapedForMarkup(QuestionHeadline(question)) + "</b>\n" +
                       EscapedForMarkup(ExplanationText()) + "\n\n";
    if (IsRisky(question))
        text += "⚠ <b>" + EscapedForMarkup(WarningWord()) + ":</b> " +
                EscapedForMarkup(RiskText(ClaimName(question.claim),
                                          SafeForDisplay(question.content.claimedName, 80),
                                          SafeForDisplay(question.content.claimedBundleURL),
                                          SafeForDisplay(question.peer.executable, 1000))) +
                "\n\n";
    bool anyRemote = false;
    for (const std::string& font : question.content.fontTexts)
        anyRemote |= font.rfind("file:", 0) != 0;
    if (anyRemote) text += EscapedForMarkup(RemoteFontNoteText()) + "\n\n";
    text += EscapedForMarkup(AskerDetails(DialogPrompt::Describe(question, {})));
    std::vector<std::string> entries = ReadableLines(question.content.requestDictionary, 12);
    if (!entries.empty()) text += "\n" + EscapedForMarkup(DetailRequest()) + "\n";
    for (const std::string& line : entries) text += "  " + EscapedForMarkup(line) + "\n";

    std::vector<std::string> argv = {"zenity",
                                     "--list",
                                     "--checklist",
                                     "--title=" + WindowTitle(),
                                     "--width=760",
                                     "--height=520",
                                     "--text=" + text,
                                     "--ok-label=Allow",
                                     "--cancel-label=Deny",
                                     "--column=Use",
                                     "--column=No.",
                                     "--column=Font",
                                     "--print-column=2",
                                     "--separator=,",
                                     "--timeout=" + std::to_string(fTimeout.count())};
    bool remember = OffersRemember(question);
    if (remember) argv.push_back(std::string("--extra-button=") + kAlwaysDeny);
    argv.push_back("--");  // what follows is list data, even when it starts with '-'
    std::vector<bool> checked = InitialChoice(question);
    for (size_t i = 0; i < question.content.fontTexts.size(); ++i) {
        argv.push_back(checked[i] ? "TRUE" : "FALSE");
        argv.push_back(std::to_string(i + 1));
        // A font from the network is marked in words, as in the dialog.
        bool remote = question.content.fontTexts[i].rfind("file:", 0) != 0;
        argv.push_back((IsNewFont(question, i) ? "(new) " : "") +
                       SafeForDisplay(question.content.fontTexts[i], 2000) +
                       (remote ? " (" + FontNotLocalText() + ")" : ""));
    }
    if (remember) {
        argv.push_back("FALSE");
        argv.push_back(kRememberRow);
        argv.push_back("Remember these choices for " +
                       SafeForDisplay(question.peer.executable, 1000) +
                       ": next time only fonts not listed here are asked about; a Deny is kept "
                       "for every font (xtui-agent --forget undoes it)");
    }
    return {argv, {}};
}

Answer ZenityPrompt::Interpret(const Question& question, int status, const std::string& text,
                               const std::string& errors) {
    return Read(question.content.fonts.size(), status, text, errors);
}

Answer ZenityPrompt::Read(size_t fonts, int status, const std::string& text,
                          const std::string& errors) {
    Answer answer;
    answer.chosen.assign(fonts, false);
    std::string output = Trimmed(text);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.by = AnswerSource::Dialog;
    if (code == 0) {
        answer.allow = true;
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find(',', start);
            if (end == std::string::npos) end = output.size();
            std::string item = output.substr(start, end - start);
            start = end + 1;
            if (item == kRememberRow) {
                answer.remember = true;
                continue;
            }
            long number = std::strtol(item.c_str(), nullptr, 10);
            if (number >= 1 && static_cast<size_t>(number) <= answer.chosen.size())
                answer.chosen[static_cast<size_t>(number - 1)] = true;
        }
    } else if (code == 1 && output.empty() &&
               errors.find(kCannotOpenDisplay) != std::string::npos) {
        answer.by = AnswerSource::DialogUnavailable;  // nobody saw a window: not a "no"
    } else if (code == 1 && output == kAlwaysDeny) {
        answer.remember = true;
    } else if (code == kZenityTimedOut) {
        answer.by = AnswerSource::Timeout;
    } else if (code != 1) {
        answer.by = AnswerSource::DialogFailed;
    }
    return answer;
}
