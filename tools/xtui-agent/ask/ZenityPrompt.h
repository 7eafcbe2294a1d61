// SPDX-License-Identifier: MIT
// The question as a zenity list dialog, when xtui-dialog is not installed: the fonts with check
// boxes; "Allow" confirms the checked fonts, "Deny" declines. For a verified program a last row
// "Remember this answer" keeps an allow, and "Always deny" declines and remembers.
#ifndef XTUI_AGENT_ZENITY_PROMPT_H
#define XTUI_AGENT_ZENITY_PROMPT_H

#include "ChildPrompt.h"

class ZenityPrompt : public ChildPrompt {
public:
    using ChildPrompt::ChildPrompt;
    const char* Name() const override { return "zenity"; }

private:
    Command CommandFor(const Question& question) override;
    Answer Interpret(const Question& question, int status, const std::string& text,
                     const std::string& errors) override;

public:
    // How zenity's end reads, for a question of `fonts` fonts: exit 1 is its Deny button and also
    // its failure to open the display, told apart by what it said on standard error.
    static Answer Read(size_t fonts, int status, const std::string& text, const std::string& errors);
};

#endif
