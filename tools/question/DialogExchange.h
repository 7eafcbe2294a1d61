// SPDX-License-Identifier: MIT
// What the agent and xtui-dialog say to each other: one question as a JSON object on the dialog's
// standard input, one answer as a JSON object on its standard output. docs/agent.md describes the
// members. Both ends read and write it through these functions only, so the two cannot drift.
#ifndef XTUI_AGENT_DIALOG_EXCHANGE_H
#define XTUI_AGENT_DIALOG_EXCHANGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DialogFont {
    std::string url;      // as the application sent it
    std::string path;     // its local file, empty when the URL is not a file URL
    bool checked = true;  // how the check box starts
    bool isNew = false;   // not among the program's remembered answers, which cover others
};

struct DialogQuestion {
    uint64_t number = 0;
    std::string application;    // the name to show: the desktop entry's, else the claimed one
    std::string claimedName;    // empty when none was given
    std::string claimedBundle;  // the claimed bundle URL, empty when none was given
    std::string program;        // the verified executable, empty when it could not be read
    std::string icon;           // its desktop entry's icon (a themed name or a path), or empty
    int64_t pid = 0;
    std::string claim;     // "matches", "mismatch", "not-a-file" or "unverified"
    std::string document;  // the document the fonts are for, when the request names one
    std::string request;   // the request as readable text
    std::vector<DialogFont> fonts;
    bool offerRemember = false;
    int64_t timeoutSeconds = 0;  // 0: no countdown
};

struct DialogAnswer {
    enum class Kind { Allow, Deny, Timeout };
    Kind kind = Kind::Deny;
    std::vector<size_t> fonts;  // indexes into the question's fonts, for Allow
    bool remember = false;
};

std::string DialogQuestionJSON(const DialogQuestion& question);
// Nothing (and a reason in *error) when the text is not a question of this form.
std::optional<DialogQuestion> ReadDialogQuestion(std::string_view text, std::string* error);

std::string DialogAnswerJSON(const DialogAnswer& answer);
// Nothing when the text is not an answer; indexes at or past `fontCount` are dropped.
std::optional<DialogAnswer> ReadDialogAnswer(std::string_view text, size_t fontCount);

#endif
