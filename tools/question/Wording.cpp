#include "Wording.h"

#include "Translation.h"

namespace {
// TRANSLATORS: the quotation marks around a name the user reads, as the language writes them.
std::string Quoted(const std::string& text) {
    return XTUIFormat(_("\u201C%s\u201D"), text.c_str());
}
}  // namespace

std::string Headline(const std::string& application, size_t fontCount,
                     const std::string& document) {
    if (application.empty() && document.empty())
        return XTUIFormat(P_("An application wants to use %zu font",
                             "An application wants to use %zu fonts", fontCount),
                          fontCount);
    if (application.empty())
        return XTUIFormat(P_("An application wants to use %zu font to show %s",
                             "An application wants to use %zu fonts to show %s", fontCount),
                          fontCount, Quoted(document).c_str());
    if (document.empty())
        return XTUIFormat(P_("%s wants to use %zu font", "%s wants to use %zu fonts", fontCount),
                          Quoted(application).c_str(), fontCount);
    return XTUIFormat(P_("%s wants to use %zu font to show %s",
                         "%s wants to use %zu fonts to show %s", fontCount),
                      Quoted(application).c_str(), fontCount, Quoted(document).c_str());
}

std::string ExplanationText() {
    return _(
        "The fonts you allow are made available to this application. Uncheck any font you "
        "do not expect it to need.");
}

std::string CountdownText(int64_t secondsLeft) {
    return XTUIFormat(P_("Declined automatically in %lld second",
                         "Declined automatically in %lld seconds", secondsLeft),
                      static_cast<long long>(secondsLeft));
}

bool IsRiskyClaim(const std::string& claim) { return claim == "mismatch" || claim == "unverified"; }

std::string ClaimText(const std::string& claim) {
    if (claim == "matches") return _("the program is the one it says it is");
    if (claim == "mismatch") return _("the program is NOT the one it says it is");
    if (claim == "unverified") return _("the program could not be verified");
    return _("it names no program file, so there is nothing to compare");
}

std::string RiskText(const std::string& claim, const std::string& claimedName,
                     const std::string& claimedBundle, const std::string& program) {
    std::string said = claimedName.empty()     ? claimedBundle
                       : claimedBundle.empty() ? Quoted(claimedName)
                                               : Quoted(claimedName) + " (" + claimedBundle + ")";
    std::string text =
        claim == "mismatch"
            ? XTUIFormat(
                  _("This request says it comes from %s, but the program that sent it is %s."),
                  said.c_str(), program.c_str())
            : std::string(_("The program that sent this request cannot be verified; it may have "
                            "ended already."));
    return text + " " + _("Its fonts start unchecked, and this answer cannot be remembered.");
}

std::string FontNotLocalText() { return _("Not a file on this computer"); }
std::string FontUnreadableText() { return _("This file cannot be read as a font"); }

std::string WindowTitle() { return _("Allow fonts?"); }
std::string WarningWord() { return _("Warning"); }
std::string FontsListName() { return _("Fonts"); }
std::string SelectAllLabel() { return _("Select a_ll"); }
std::string SelectNoneLabel() { return _("Select _none"); }
std::string RememberLabel() { return _("_Remember my answer for this program"); }
std::string DetailsLabel() { return _("De_tails"); }
std::string DenyLabel() { return _("_Deny"); }
std::string AllowLabel() { return _("_Allow"); }

std::string DetailLine(const std::string& key, const std::string& value) {
    // TRANSLATORS: one line of the details: what, then its value.
    return XTUIFormat(_("%s: %s"), key.c_str(), value.c_str()) + "\n";
}
std::string DetailProgram() { return _("Program (verified)"); }
std::string DetailProcess() { return _("Process ID"); }
std::string DetailClaimedName() { return _("Name (as it says)"); }
std::string DetailClaimedBundle() { return _("Bundle (as it says)"); }
std::string DetailCheck() { return _("Check"); }
std::string DetailRequest() { return _("Request:"); }
std::string UnknownText() { return _("unknown"); }
std::string NoneGivenText() { return _("none given"); }
