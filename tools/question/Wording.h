// The words a person reads in a question, in one place for the dialog, the zenity dialog and the
// terminal prompt, so that all three say the same thing. Plain sentences first; the technical
// details go under "Details". Every text a person reads is returned from here, ready to be put
// through the translation catalogue.
#ifndef XTUI_AGENT_WORDING_H
#define XTUI_AGENT_WORDING_H

#include <cstddef>
#include <cstdint>
#include <string>

// "“Text Editor” wants to use 4 fonts to show “Quarterly report.odt”", or without a document
// "“Text Editor” wants to use 4 fonts"; an empty name reads "An application".
std::string Headline(const std::string& application, size_t fontCount, const std::string& document);
std::string ExplanationText();
std::string CountdownText(int64_t secondsLeft);

// Claims are "matches", "mismatch", "not-a-file" or "unverified".
bool IsRiskyClaim(const std::string& claim);
std::string ClaimText(const std::string& claim);
// The warning's sentence for a risky claim.
std::string RiskText(const std::string& claim, const std::string& claimedName,
                     const std::string& claimedBundle, const std::string& program);

std::string FontNotLocalText();
std::string FontUnreadableText();

std::string WindowTitle();
std::string WarningWord();
std::string FontsListName();
// Labels with mnemonics ('_' before the key that Alt reaches).
std::string SelectAllLabel();
std::string SelectNoneLabel();
std::string RememberLabel();
std::string DetailsLabel();
std::string DenyLabel();
std::string AllowLabel();

std::string DetailLine(const std::string& key, const std::string& value);
std::string DetailProgram();
std::string DetailProcess();
std::string DetailClaimedName();
std::string DetailClaimedBundle();
std::string DetailCheck();
std::string DetailRequest();
std::string UnknownText();
std::string NoneGivenText();

#endif
