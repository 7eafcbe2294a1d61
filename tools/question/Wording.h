// SPDX-License-Identifier: MIT
// The words a person reads in a question, in one place for the dialog, the zenity dialog and the
// terminal prompt, so that all three say the same thing. Plain sentences first; the technical
// details go under "Details". Every text a person reads is returned from here, ready to be put
// through the translation catalogue.
#ifndef XTUI_AGENT_WORDING_H
#define XTUI_AGENT_WORDING_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "DialogExchange.h"

// How the names an application gives (its name, its document, a path) are set into a sentence.
// Plain: as they are, for a terminal, which lays text out in the order it comes. Isolated: each
// name between U+2068 and U+2069, and the sentence begun with the mark of its language's
// direction (U+200E, or U+200F for a language written right to left), for a window that lays
// text out by direction: a Hebrew name inside an English sentence then leaves the sentence in
// its order, and the sentence's direction is its language's, not its first name's.
enum class NameSetting { Plain, Isolated };

// "“Text Editor” wants to use 4 fonts to show “Quarterly report.odt”", or without a document
// "“Text Editor” wants to use 4 fonts"; an empty name reads "An application".
std::string Headline(const std::string& application, size_t fontCount, const std::string& document,
                     NameSetting setting = NameSetting::Plain);
std::string ExplanationText();
std::string CountdownText(int64_t secondsLeft);

// Claims are "matches", "mismatch", "not-a-file" or "unverified".
bool IsRiskyClaim(const std::string& claim);
std::string ClaimText(const std::string& claim);
// The warning's sentence for a risky claim.
std::string RiskText(const std::string& claim, const std::string& claimedName,
                     const std::string& claimedBundle, const std::string& program,
                     NameSetting setting = NameSetting::Plain);

std::string FontNotLocalText();
// The heading in Details of the fonts' names that were cut on their check boxes.
std::string FontNamesInFullText();
// What allowing a font that is no file on this computer does.
std::string FontRemoteEffectText();
// One line for a list of fonts that marks the remote ones in words only: what the mark means.
std::string RemoteFontNoteText();
// A font the program's remembered answers do not cover: it is asked about now.
std::string FontNewText();
std::string FontUnreadableText();

std::string WindowTitle();
std::string WarningWord();
std::string FontsListName();
// Labels with mnemonics ('_' before the key that Alt reaches).
std::string SelectAllLabel();
std::string SelectNoneLabel();
std::string RememberLabel();
// What remembering does and how to undo it, for `program` (the program's file name).
std::string RememberMeaningText(const std::string& program);
std::string DetailsLabel();
std::string DenyLabel();
std::string AllowLabel();

std::string DetailLine(const std::string& key, const std::string& value);
// Who asks, as Details show it: the verified program, its process, the name and bundle it claims
// and the result of comparing them, one DetailLine each.
std::string AskerDetails(const DialogQuestion& question);
// AskerDetails, then the request as readable text, indented.
std::string DetailsText(const DialogQuestion& question);
std::string DetailProgram();
std::string DetailProcess();
std::string DetailClaimedName();
std::string DetailClaimedBundle();
std::string DetailCheck();
std::string DetailRequest();
std::string UnknownText();
std::string NoneGivenText();

#endif
