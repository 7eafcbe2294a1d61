// SPDX-License-Identifier: MIT
// The family names of a question's font files, for the terminal prompt.
#ifndef XTUI_AGENT_FONT_FAMILIES_H
#define XTUI_AGENT_FONT_FAMILIES_H

#include <chrono>
#include <string>
#include <vector>

// One name per path, as FontFamily gives it ("" for a path that is no readable font, or for all
// of them when the time is up). The files come from the client, so they are read in a child
// process: a damaged font that crashes or hangs the font reader ends that child, never the
// agent. Waits at most `most`.
std::vector<std::string> FontFamilies(const std::vector<std::string>& paths,
                                      std::chrono::milliseconds most);

#endif
