// SPDX-License-Identifier: MIT
#include "Wording.h"

#include "Translation.h"

namespace {
// The marks must go in after SafeForDisplay has run on the name. It spells U+2066 to U+2069 as
// escapes, so over a finished sentence it would make these marks visible, and before them it keeps
// a name from closing its own isolation.
std::string Name(const std::string& text, NameSetting setting) {
    return setting == NameSetting::Isolated ? "\u2068" + text + "\u2069" : text;
}

// TRANSLATORS: the quotation marks around a name the user reads, as the language writes them.
std::string Quoted(const std::string& text, NameSetting setting) {
    // The isolation marks go inside the quotation marks, which leaves the quotation marks to the
    // direction of the sentence.
    return XTUIFormat(_("\u201C%s\u201D"), Name(text, setting).c_str());
}

// The sentence's own direction, ahead of it.
std::string Begun(const std::string& sentence, NameSetting setting) {
    // A terminal gets no marks at all, so the sentence stays as the catalogue gives it.
    if (setting == NameSetting::Plain) return sentence;
    // TRANSLATORS: "default:RTL" for a language written right to left; otherwise keep
    // "default:LTR". It is not shown: it tells which way the dialog's sentences run.
    bool rightToLeft = std::string(_("default:LTR")) == "default:RTL";
    // Only the exact translation "default:RTL" gives U+200F. Without a catalogue dgettext returns
    // "default:LTR" itself, so English sentences begin with U+200E.
    return (rightToLeft ? "\u200F" : "\u200E") + sentence;
}
}  // namespace

// Four whole sentences, one for each mix of known and unknown names, rather than one put together
// from pieces: a translation can then order its words freely. The count goes in twice, to P_ to
// choose the plural form and as the argument for %zu. With "Text Editor", 1 font and no document
// the result is “Text Editor” wants to use 1 font.
std::string Headline(const std::string& application, size_t fontCount, const std::string& document,
                     NameSetting setting) {
    std::string text;
    if (application.empty() && document.empty())
        text = XTUIFormat(P_("An application wants to use %zu font",
                             "An application wants to use %zu fonts", fontCount),
                          fontCount);
    else if (application.empty())
        text = XTUIFormat(P_("An application wants to use %zu font to show %s",
                             "An application wants to use %zu fonts to show %s", fontCount),
                          fontCount, Quoted(document, setting).c_str());
    else if (document.empty())
        text = XTUIFormat(P_("%s wants to use %zu font", "%s wants to use %zu fonts", fontCount),
                          Quoted(application, setting).c_str(), fontCount);
    else
        text = XTUIFormat(P_("%s wants to use %zu font to show %s",
                             "%s wants to use %zu fonts to show %s", fontCount),
                          Quoted(application, setting).c_str(), fontCount,
                          Quoted(document, setting).c_str());
    return Begun(text, setting);
}

// The compiler joins the adjacent literals before dgettext sees them, so the catalogue holds this
// as one entry; changing a word in either piece loses the existing translation.
std::string ExplanationText() {
    return _(
        "The fonts you allow are made available to this application. Uncheck any font you "
        "do not expect it to need.");
}

// For 1 the text ends in "1 second", for 30 in "30 seconds". The cast is needed because %lld takes
// a long long, while int64_t is a plain long on some platforms.
std::string CountdownText(int64_t secondsLeft) {
    return XTUIFormat(P_("Declined automatically in %lld second",
                         "Declined automatically in %lld seconds", secondsLeft),
                      static_cast<long long>(secondsLeft));
}

// A request that names no program file to check (no bundle, or not a file URL) is as unproven as
// one that names another program: whatever name it gives is only its word.
bool IsRiskyClaim(const std::string& claim) {
    // A new claim word has to be added here, in ClaimText and in RiskText together; each compares
    // the plain strings on its own.
    return claim == "mismatch" || claim == "unverified" || claim == "not-a-file";
}

// One line for the details, after the "Check" key, while RiskText words the same result as a full
// warning. "not-a-file" has no test of its own and is served by the last return.
std::string ClaimText(const std::string& claim) {
    if (claim == "matches") return _("the program is the one it says it is");
    if (claim == "mismatch") return _("the program is NOT the one it says it is");
    if (claim == "unverified") return _("the program could not be verified");
    return _("it names no program file, so there is nothing to compare");
}

// Meant for claims that IsRiskyClaim accepts; "matches" has no sentence here and would fall into
// the last branch, which says the program cannot be verified.
std::string RiskText(const std::string& claim, const std::string& claimedName,
                     const std::string& claimedBundle, const std::string& program,
                     NameSetting setting) {
    std::string bundle = Name(claimedBundle, setting);
    std::string said = claimedName.empty()     ? bundle
                       : claimedBundle.empty() ? Quoted(claimedName, setting)
                                               : Quoted(claimedName, setting) + " (" + bundle + ")";
    std::string text;
    if (claim == "mismatch")
        text = XTUIFormat(
            _("This request says it comes from %s, but the program that sent it is %s."),
            said.c_str(), Name(program, setting).c_str());
    else if (claim == "not-a-file" && !said.empty())
        text = XTUIFormat(_("This request says it comes from %s, but names no program file to "
                            "check that; the program that sent it is %s."),
                          said.c_str(), Name(program, setting).c_str());
    else if (claim == "not-a-file")
        text = XTUIFormat(_("This request does not say which program it comes from; the program "
                            "that sent it is %s."),
                          Name(program, setting).c_str());
    else
        text = _("The program that sent this request cannot be verified; it may have ended "
                 "already.");
    // Added to every variant, before Begun, so that the direction mark comes once, at the very
    // start. The sentence only states this: DialogFont::checked and DialogQuestion::offerRemember
    // carry it out, and whoever fills in the question must set both to false for it to be true.
    return Begun(text + " " + _("Its fonts start unchecked, and this answer cannot be remembered."),
                 setting);
}

std::string FontNotLocalText() { return _("Not a file on this computer"); }
std::string FontNamesInFullText() { return _("Font names in full:"); }
std::string FontRemoteEffectText() {
    return _("allowing it lets the application fetch it from the network");
}
// Built from the same two texts that are used on their own, so the note's wording cannot drift
// from the mark it explains. The brackets and the colon are not in the catalogue.
std::string RemoteFontNoteText() {
    return "(" + FontNotLocalText() + "): " + FontRemoteEffectText();
}
std::string FontNewText() { return _("New: not among the answers remembered for this program"); }
std::string FontUnreadableText() { return _("This file cannot be read as a font"); }

// These texts are looked up on each call and must not be turned into static strings: those would
// be set before main() has called XTUIInitTranslations() and would stay English.
std::string WindowTitle() { return _("Allow fonts?"); }
std::string WarningWord() { return _("Warning"); }
std::string FontsListName() { return _("Fonts"); }
// The mnemonic keys of these labels are l, n, r, t, d and a, each used once. A new or changed
// label in the same window needs a letter of its own, and so do the labels of a translation.
std::string SelectAllLabel() { return _("Select a_ll"); }
std::string SelectNoneLabel() { return _("Select _none"); }
std::string RememberLabel() { return _("_Remember these choices for this program"); }
// The command is part of the translated sentence, so renaming the option means changing this text
// and each translation of it.
std::string RememberMeaningText(const std::string& program) {
    return XTUIFormat(_("Next time this program asks, the fonts decided now are answered without "
                        "asking, as checked now; only fonts not in this list are asked about. A "
                        "Deny is kept for every font. To undo it: xtui-agent --forget %s"),
                      program.c_str());
}
std::string DetailsLabel() { return _("De_tails"); }
std::string DenyLabel() { return _("_Deny"); }
std::string AllowLabel() { return _("_Allow"); }

// `key` has to be translated already, as the Detail... functions return it; only the way key and
// value are joined is looked up here. The line break stays outside the catalogue, so a translation
// cannot lose it.
std::string DetailLine(const std::string& key, const std::string& value) {
    // TRANSLATORS: one line of the details: what, then its value.
    return XTUIFormat(_("%s: %s"), key.c_str(), value.c_str()) + "\n";
}
// The values go in as they stand in the question, neither escaped for markup nor shortened; that
// is left to whoever shows the text. An empty program, name or bundle is replaced by words, so
// that no key is left without a value.
std::string AskerDetails(const DialogQuestion& q) {
    std::string text;
    text += DetailLine(DetailProgram(), q.program.empty() ? UnknownText() : q.program);
    text += DetailLine(DetailProcess(), std::to_string(q.pid));
    text +=
        DetailLine(DetailClaimedName(), q.claimedName.empty() ? NoneGivenText() : q.claimedName);
    text += DetailLine(DetailClaimedBundle(),
                       q.claimedBundle.empty() ? NoneGivenText() : q.claimedBundle);
    text += DetailLine(DetailCheck(), ClaimText(q.claim));
    return text;
}

// DetailRequest() brings its own colon and so does not go through DetailLine. An empty request
// leaves just that heading.
std::string DetailsText(const DialogQuestion& q) {
    std::string text = AskerDetails(q) + DetailRequest() + "\n";
    size_t start = 0;
    while (start < q.request.size()) {
        size_t end = q.request.find('\n', start);
        // The last line may lack its line break. Without this, `end + 1` would wrap from npos to 0
        // and the loop would start over for ever.
        if (end == std::string::npos) end = q.request.size();
        // "a\nb" gives two indented lines, and so does "a\nb\n": a final line break adds no empty
        // line, though an empty line in the middle is kept.
        text += "    " + q.request.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return text;
}

std::string DetailProgram() { return _("Program (verified)"); }
std::string DetailProcess() { return _("Process ID"); }
std::string DetailClaimedName() { return _("Name (as it says)"); }
std::string DetailClaimedBundle() { return _("Bundle (as it says)"); }
std::string DetailCheck() { return _("Check"); }
std::string DetailRequest() { return _("Request:"); }
std::string UnknownText() { return _("unknown"); }
std::string NoneGivenText() { return _("none given"); }
