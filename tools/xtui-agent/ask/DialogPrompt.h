// SPDX-License-Identifier: MIT
// The question in xtui-dialog, the agent's own desktop dialog: the question goes to its standard
// input as one JSON object, the answer comes back on its standard output (DialogExchange.h).
#ifndef XTUI_AGENT_DIALOG_PROMPT_H
#define XTUI_AGENT_DIALOG_PROMPT_H

#include "ChildPrompt.h"
#include "DialogExchange.h"

class DialogPrompt : public ChildPrompt {
public:
    using ChildPrompt::ChildPrompt;
    const char* Name() const override { return "dialog"; }

    // What the dialog is told about a question.
    static DialogQuestion Describe(const Question& question, std::chrono::seconds timeout);

    // xtui-dialog's exit status when it finds no display to open: the agent then asks another way.
    static constexpr int kNoDisplay = 3;

    // The program to start: where the way of asking found it (beside the agent, or on PATH).
    void SetProgram(std::string path) { fProgram = std::move(path); }

private:
    std::string fProgram = "xtui-dialog";
    Command CommandFor(const Question& question) override;
    Answer Interpret(const Question& question, int status, const std::string& output,
                     const std::string& errors) override;
};

#endif
