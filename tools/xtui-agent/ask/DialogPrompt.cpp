// SPDX-License-Identifier: MIT
#include "DialogPrompt.h"

#include <sys/wait.h>

#include <zel/ZelProgramEntry.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "DisplayText.h"

// Carries a font question to a dialog program as JSON and turns what comes back into an Answer.
// CommandFor pairs the program path with the JSON of the DialogQuestion that Describe builds;
// Interpret later reads the child's output and exit status. The font order links the two halves:
// the dialog answers with font indexes, which are applied to the same question's fonts.
DialogQuestion DialogPrompt::Describe(const Question& question, std::chrono::seconds timeout) {
    const AutoActivationRequest& content = question.content;
    DialogQuestion out;
    out.number = question.number;
    out.application = ApplicationName(question);
    if (content.hasClaimedName) out.claimedName = SafeForDisplay(content.claimedName, 200);
    if (content.hasClaimedBundle)
        out.claimedBundle = SafeForDisplay(content.claimedBundleURL, 1000);
    out.program = SafeForDisplay(question.peer.executable, 1000);
    // The dialog shows the icon of the entry that named the program, found by the one lookup the
    // agent's name and notices use.
    if (std::optional<zel::ProgramEntry> entry = zel::FindProgramEntry(question.peer.executable))
        out.icon = entry->icon;
    out.pid = question.peer.pid;
    out.claim = ClaimName(question.claim);
    out.document = DocumentName(question);
    for (const std::string& line : ReadableLines(content.requestDictionary, 40))
        out.request += line + "\n";
    std::vector<bool> checked = InitialChoice(question);
    for (size_t i = 0; i < content.fonts.size(); ++i) {
        DialogFont font;
        font.url = SafeForDisplay(content.fontTexts[i], 2000);
        // Adopt takes over the reference that the Copy call returns, so it is released at the end
        // of each round. A URL that gives no file system path leaves font.path empty, and the font
        // is still listed by its URL text.
        auto path =
            zel::Ref<const __ZelString>::Adopt(ZelURLCopyFileSystemPath(content.fonts[i].get()));
        if (path) font.path = TextOfString(path.get());
        font.checked = checked[i];
        font.isNew = IsNewFont(question, i);
        out.fonts.push_back(std::move(font));
    }
    out.offerRemember = OffersRemember(question);
    out.timeoutSeconds = timeout.count();
    return out;
}

ChildPrompt::Command DialogPrompt::CommandFor(const Question& question) {
    return {{fProgram}, DialogQuestionJSON(Describe(question, fTimeout))};
}

Answer DialogPrompt::Interpret(const Question& question, int status, const std::string& output,
                               const std::string&) {
    Answer answer;
    // Sized before anything can fail, so even a failed answer has one entry per font, all false.
    answer.chosen.assign(question.content.fonts.size(), false);
    std::optional<DialogAnswer> said = ReadDialogAnswer(output, answer.chosen.size());
    if (!said) {
        // Killed, crashed, or it wrote something else: nobody answered, so nothing is allowed.
        bool noDisplay = WIFEXITED(status) && WEXITSTATUS(status) == kNoDisplay;
        // PromptChain moves on to another way of asking for both of these sources; the split keeps
        // a missing display apart from a crash.
        answer.by = noDisplay ? AnswerSource::DialogUnavailable : AnswerSource::DialogFailed;
        return answer;
    }
    answer.by =
        said->kind == DialogAnswer::Kind::Timeout ? AnswerSource::Timeout : AnswerSource::Dialog;
    answer.allow = said->kind == DialogAnswer::Kind::Allow;
    // Fonts named in a denial or a timeout are ignored, so chosen stays all false unless the
    // answer is an allow.
    if (answer.allow)
        for (size_t index : said->fonts) answer.chosen[index] = true;
    // A denial can be remembered as well as an allow, but a timeout cannot, since nobody decided
    // anything.
    answer.remember = said->kind != DialogAnswer::Kind::Timeout && said->remember;
    return answer;
}
