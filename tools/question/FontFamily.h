// SPDX-License-Identifier: MIT
// The name a person knows a font file by: its family and style, read with fontconfig.
#ifndef XTUI_QUESTION_FONT_FAMILY_H
#define XTUI_QUESTION_FONT_FAMILY_H

#include <string>

// "DejaVu Sans Book" for a font file; empty when the path names no regular file or the file
// cannot be read as a font. Reads the file: call it where a damaged font can do no harm beyond
// the process (the dialog; for the agent, FontFamilies in a child of its own).
std::string FontFamily(const std::string& path);

#endif
