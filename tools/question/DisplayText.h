// SPDX-License-Identifier: MIT
// Text that a client sent, made safe to show: on a terminal a control character or escape
// sequence could rewrite the screen (and so fake a question or hide one), and bidirectional
// overrides could make a name read as another. Such characters are shown as visible escapes.
#ifndef XTUI_AGENT_DISPLAY_TEXT_H
#define XTUI_AGENT_DISPLAY_TEXT_H

#include <string>
#include <string_view>

#include <zel/ZelBase.h>

// The UTF-8 text of a string (unconvertible characters as '?'); empty for null.
std::string TextOfString(const __ZelString* string);
// The absolute text of a URL; empty for null.
std::string TextOfURL(const __ZelURL* url);

// `text` (UTF-8) with control characters, DEL, C1 controls and bidirectional formatting
// characters spelled as \xNN or \u{NNNN}, cut after `maxCharacters` code points with "…".
std::string SafeForDisplay(std::string_view text, size_t maxCharacters = 300);

// For the dialog's label, which takes markup and backslash escapes; `backslashes` false for a
// notification's body, which takes markup only.
std::string EscapedForMarkup(std::string_view text, bool backslashes = true);

#endif
