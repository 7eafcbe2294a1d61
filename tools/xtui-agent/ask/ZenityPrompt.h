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
    Answer Interpret(const Question& question, int status, const std::string& text) override;
};

#endif
