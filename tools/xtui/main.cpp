// SPDX-License-Identifier: MIT
// xtui: the three calls of libxtui from the command line, and whether an agent is there.
// `xtui --help`, `xtui COMMAND --help` and xtui(1) describe the commands and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <zel/ZelApplication.h>
#include <zel/ZelArray.h>
#include <zel/ZelDictionary.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>
#include <zel/ZelReleaseScope.h>
#include <zel/ZelString.h>
#include <zel/ZelURL.h>

#include "FontArgument.h"
#include "Translation.h"
#include "XTUIClientExchange.h"
#include "XTUIProtocol.h"
#include "ZelJSON.h"
#include "ZelJSONText.h"

namespace {

// What scripts test: a decline is told apart from no answer and from no agent.
constexpr int kExitConfirmed = 0;
constexpr int kExitDeclined = 1;
constexpr int kExitNoAnswer = 3;
constexpr int kExitAgentDeclined = 4;  // no, but nobody was asked
constexpr int kExitUsage = 64;    // EX_USAGE
constexpr int kExitNoAgent = 69;  // EX_UNAVAILABLE

// N_ only marks the text for translation. These constants are set up before main calls
// XTUIInitTranslations, so PrintHelp does the lookup with _ when it prints them.
const char* const kUsage = N_(
    "Usage: xtui COMMAND [OPTION]... [--] [ARGUMENT]...\n"
    "Puts font questions to this user's UI agent (xtui-agent), as applications do through\n"
    "libxtui.\n"
    "\n"
    "Commands:\n"
    "  confirm FONT...     ask the user to confirm the activation of the FONTs; prints the\n"
    "                      confirmed ones\n"
    "  override NAME FONT  tell the user that the protected font NAME is about to be overridden\n"
    "  warn ID NAME...     warn the user not to modify the guarded fonts NAME...\n"
    "  status              whether an agent is running for this user\n"
    "\n"
    "'xtui COMMAND --help' describes a command and its options. Every command takes --json\n"
    "(one JSON object on standard output) and '--', after which nothing is an option.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n");

const char* const kFontHelp =
    N_("A FONT is a file path, made into a file URL (relative paths against the current\n"
       "directory), or a file:, http: or https: URL. A path or file: URL must name an existing\n"
       "regular file unless --allow-missing is given.\n");

// These numbers repeat the kExit constants above; a change to one needs the same change to the
// other.
const char* const kExitHelp =
    N_("Exit status:\n"
       "  0   confirmed (confirm), handed to the agent (override, warn), running (status)\n"
       "  1   the user declined (confirm), now or in an answer the agent remembers\n"
       "  3   no answer: the question timed out, the agent went away or its answer was unusable\n"
       "  4   declined by the agent without asking anyone (confirm): there was no way to ask,\n"
       "      the dialog could not be shown, or the agent could not read the request\n"
       "  64  usage error: unknown command or option, a missing or unusable argument (nothing\n"
       "      was sent)\n"
       "  69  no agent is running for this user (nothing was sent)\n");

const char* const kConfirmUsage =
    N_("Usage: xtui confirm [OPTION]... [--] FONT...\n"
       "Asks the agent to confirm the automatic activation of the FONTs and waits for the answer\n"
       "(up to 1000 s). Prints the confirmed font URLs, one a line, then 'suppress: yes' or\n"
       "'suppress: no' (the user's choice that the application stop asking).\n"
       "\n"
       "  --request JSON       the request dictionary, a JSON object in zelstream's JSON form\n"
       "                       (default: empty)\n"
       "  --fonts-from FILE    read more FONTs from FILE, one a line ('-': standard input);\n"
       "                       empty lines and lines starting with '#' are skipped\n"
       "  --allow-missing      send paths and file: URLs that name no regular file\n"
       "  --json               print {\"confirmed\": [URL, ...] or null, \"suppress\": BOOL,\n"
       "                       \"outcome\": \"confirmed\", \"declined\", \"no answer\" or\n"
       "                       \"no agent\"} instead, with \"reason\": WORD after it when the\n"
       "                       agent said why nobody answered (\"no-way-to-ask\", \"timeout\",\n"
       "                       ...)\n"
       "  --help               print this help and exit\n");

const char* const kOverrideUsage = N_(
    "Usage: xtui override [OPTION]... [--] NAME FONT\n"
    "Tells the agent that the protected font NAME at FONT is about to be overridden. Returns\n"
    "once the agent has the notice.\n"
    "\n"
    "  --allow-missing      send a FONT that names no regular file\n"
    "  --json               print {\"outcome\": \"handed over\", \"no answer\" or \"no agent\"}\n"
    "  --help               print this help and exit\n");

const char* const kWarnUsage = N_(
    "Usage: xtui warn [OPTION]... [--] ID NAME...\n"
    "Warns the user, under the message identifier ID (a decimal 32-bit integer, negative\n"
    "allowed), not to modify the guarded fonts NAME.... Returns once the agent has the notice.\n"
    "\n"
    "  --json               print {\"outcome\": \"handed over\", \"no answer\" or \"no agent\"}\n"
    "  --help               print this help and exit\n");

const char* const kStatusUsage =
    N_("Usage: xtui status [OPTION]...\n"
       "Says whether an agent is running for this user, where its socket is, its pid and program.\n"
       "\n"
       "  --json               print {\"running\": BOOL, \"pid\": N, \"socket\": PATH,\n"
       "                       \"program\": PATH} (null where unknown)\n"
       "  --help               print this help and exit\n");

// `usage` must be the untranslated constant, as _ looks it up by that text. `fonts` adds the FONT
// paragraph for commands that take one; the exit status table ends each help text.
void PrintHelp(const char* usage, bool fonts) {
    std::fputs(_(usage), stdout);
    if (fonts) {
        std::fputs("\n", stdout);
        std::fputs(_(kFontHelp), stdout);
    }
    std::fputs("\n", stdout);
    std::fputs(_(kExitHelp), stdout);
}

// Returns the exit status so that a caller can report and leave in one statement. Without
// `command` the hint points to the general help. The message must already be translated, and goes
// to standard error so that standard output stays free for results.
int UsageError(const std::string& message, const char* command = nullptr) {
    std::fprintf(stderr, "xtui: %s\n", message.c_str());
    if (command) std::fprintf(stderr, _("Try 'xtui %s --help'.\n"), command);
    else std::fputs(_("Try 'xtui --help'.\n"), stderr);
    return kExitUsage;
}

// Copies the characters, so the result does not depend on the string's lifetime. A null string, or
// one without UTF-8 bytes, gives an empty text.
std::string Text(const __ZelString* string) {
    ZelIndex length = 0;
    const char* bytes = string ? ZelStringGetUTF8Ptr(string, &length) : nullptr;
    return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

// Empty when there is no path to give; NoAgent and Status both test for that before they print it.
std::string SocketPath() {
    auto path =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
    return path ? Text(path.get()) : std::string();
}

zel::Ref<__ZelArray> NewMutableArray() {
    return zel::Ref<__ZelArray>::Adopt(ZelArrayCreateMutable(kZelAllocatorDefault, 0, nullptr));
}

// The options of one command, read up to "--" or the end. An argument that is "-" alone, or (for
// warn) a negative number, is an operand.
struct Arguments {
    std::vector<std::string> operands;
    bool help = false;
    bool json = false;
    bool allowMissing = false;
    // Stays unset without the option, which ConfirmRequest tells apart from an empty value such as
    // "--request=". When the option is repeated, the last one counts.
    std::optional<std::string> request;
    // Repeating --fonts-from adds a source, and CollectFonts reads them in this order.
    std::vector<std::string> fontsFrom;
};

// What a command accepts beyond --json and --help. An option whose flag is false here ends up in
// the unknown option branch of ParseArguments.
struct OptionSet {
    bool fonts = false;    // --allow-missing
    bool confirm = false;  // --request, --fonts-from
    bool negativeOperands = false;
};

// "-5" is one; "-" is too short, and "--5" and "-5a" have a character after the first '-' that is
// no digit. The range is not looked at here: ParseMessageID does that.
bool IsNegativeNumber(const std::string& argument) {
    return argument.size() > 1 && argument[0] == '-' &&
           argument.find_first_not_of("0123456789", 1) == std::string::npos;
}

std::optional<Arguments> ParseArguments(const char* command, const std::vector<std::string>& list,
                                        OptionSet allowed, int* status) {
    // On failure the error is already printed, `status` holds the exit status and nothing is
    // returned. On success `status` is left alone. Callers must look at `help` before the
    // operands, because the help path returns without collecting them.
    Arguments parsed;
    // --help wins over whatever else is on the line, up to "--".
    for (const std::string& argument : list) {
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            return parsed;
        }
    }
    // Counts by index because `value` below moves `i` on when it takes the next argument as an
    // option's value.
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& argument = list[i];
        if (argument == "--") {
            // Starts one past the "--", so a second "--" further on is an ordinary operand.
            auto rest = list.begin() + static_cast<std::ptrdiff_t>(i) + 1;
            parsed.operands.insert(parsed.operands.end(), rest, list.end());
            break;
        }
        // The size test lets "" and "-" through as operands. With negativeOperands "-12" is one
        // too; for the other commands it is an unknown option.
        if (argument.size() < 2 || argument[0] != '-' ||
            (allowed.negativeOperands && IsNegativeNumber(argument))) {
            parsed.operands.push_back(argument);
            continue;
        }
        // Splits at the first '=' only: "--fonts-from=a=b" gives the name "--fonts-from" and the
        // value "a=b". Without '=' the name is the whole argument, and the equal sizes show that
        // there is no inline value.
        std::string name = argument.substr(0, argument.find('='));
        bool inlineValue = name.size() != argument.size();
        // Takes the text after '=' or else the next argument, whatever that looks like. This is
        // how "--fonts-from -" reaches standard input, and it also means that "--fonts-from --"
        // takes "--" as the file name.
        auto value = [&](std::string* out) {
            if (inlineValue) {
                *out = argument.substr(name.size() + 1);
                return true;
            }
            // The option is the last argument, so there is no value to take.
            if (i + 1 == list.size()) return false;
            *out = list[++i];
            return true;
        };
        std::string text;
        // A flag takes no value: "--json=yes" fails this test and is reported as an unknown
        // option.
        if (name == "--json" && !inlineValue) {
            parsed.json = true;
        } else if (name == "--allow-missing" && allowed.fonts && !inlineValue) {
            parsed.allowMissing = true;
        } else if (name == "--request" && allowed.confirm) {
            // An empty value passes here and is left to the JSON reader in ConfirmRequest; only a
            // missing one is an error at this point.
            if (!value(&text)) {
                *status = UsageError(_("--request needs a JSON object"), command);
                return std::nullopt;
            }
            parsed.request = text;
        } else if (name == "--fonts-from" && allowed.confirm) {
            // An empty file name is refused as well as a missing one, so CollectFonts has a name
            // to open or "-".
            if (!value(&text) || text.empty()) {
                *status =
                    UsageError(_("--fonts-from needs a file ('-' for standard input)"), command);
                return std::nullopt;
            }
            parsed.fontsFrom.push_back(text);
        } else {
            *status = UsageError(
                XTUIFormat(_("%s: unknown option '%s'"), command, argument.c_str()), command);
            return std::nullopt;
        }
    }
    return parsed;
}

// The words go to standard error and the object to standard output, so --json output can be read
// on its own. ConfirmOutcome passes false because it has already printed an object with more
// members.
int NoAgent(bool json) {
    std::string path = SocketPath();
    if (path.empty())
        std::fputs(_("xtui: no agent is running for this user; nothing was sent\n"), stderr);
    else
        std::fprintf(stderr,
                     _("xtui: no agent is running for this user (socket %s); nothing was sent\n"),
                     path.c_str());
    if (json) std::printf("%s\n", ZelJSONObject().Text("outcome", "no agent").Take().c_str());
    return kExitNoAgent;
}

// The FONT arguments and the lines of --fonts-from, in that order, as URLs. Reports up to a few
// unusable ones, then how many more there were.
bool CollectFonts(const Arguments& arguments, size_t firstFont, __ZelArray* fonts) {
    // `firstFont` is the index of the first operand that is a font; those before it are skipped.
    std::vector<std::string> texts(
        arguments.operands.begin() + static_cast<std::ptrdiff_t>(firstFont),
        arguments.operands.end());
    for (const std::string& source : arguments.fontsFrom) {
        std::ifstream file;
        // Standard input unless a file is opened below. If "-" is given twice, the second pass
        // finds the stream at its end and adds nothing.
        std::istream* in = &std::cin;
        if (source != "-") {
            file.open(source);
            // Ends the whole command at the first unreadable source, before any font is checked.
            if (!file) {
                UsageError(XTUIFormat(_("--fonts-from: cannot read '%s': %s"), source.c_str(),
                                      std::strerror(errno)),
                           "confirm");
                return false;
            }
            in = &file;
        }
        std::string line;
        // A last line without a newline is read as well.
        while (std::getline(*in, line)) {
            // Empty lines and comments ('#' first, after any blanks) name no font; a path that
            // starts with '#' is written "./#...".
            size_t first = line.find_first_not_of(" \t");
            // The line is kept whole: the blanks skipped to find `first` are still part of the
            // font text.
            if (first != std::string::npos && line[first] != '#') texts.push_back(line);
        }
    }
    // Tested after the sources are read, so a file of nothing but comments is reported in the same
    // way as no FONT at all.
    if (texts.empty()) {
        UsageError(_("confirm needs at least one FONT"), "confirm");
        return false;
    }
    constexpr size_t kReported = 5;
    size_t bad = 0;
    // Goes through all the texts instead of stopping at the first bad one, so one run shows
    // several mistakes. `fonts` may then be partly filled when this returns false, and the caller
    // must not send it.
    for (const std::string& text : texts) {
        std::string error;
        zel::Ref<const __ZelURL> url = FontURLFromArgument(text, arguments.allowMissing, &error);
        if (url) {
            // Good fonts keep the order of the texts, operands first.
            ZelArrayAppendValue(fonts, url.get());
        } else if (++bad <= kReported) {
            std::fprintf(stderr, "xtui: %s\n", error.c_str());
        }
    }
    if (bad == 0) return true;
    if (bad > kReported) {
        // With 7 unusable fonts, 5 were printed in the loop and this is 2. P_ needs the number to
        // choose the singular or plural form, and the format needs it again to print it.
        unsigned long more = bad - kReported;
        std::fprintf(stderr,
                     P_("xtui: … and %lu more unusable font\n",
                        "xtui: … and %lu more unusable fonts\n", more),
                     more);
    }
    // Only the hint is printed here, as the loop has already given the messages; Confirm supplies
    // the usage exit status.
    std::fputs(_("Try 'xtui confirm --help'.\n"), stderr);
    return false;
}

// These words are part of the --json output that the help texts list, so they do not go through _.
// `notice` changes only the word for Answered.
const char* OutcomeName(XTUIExchangeOutcome outcome, bool notice) {
    switch (outcome) {
        case XTUIExchangeOutcome::Answered: return notice ? "handed over" : "confirmed";
        case XTUIExchangeOutcome::Declined: return "declined";
        case XTUIExchangeOutcome::NoAnswer: return "no answer";
        case XTUIExchangeOutcome::NoAgent: return "no agent";
    }
    // Reached only by a value that no case names.
    return "no answer";
}

// Why no answer came, for the person at the terminal.
std::string NoAnswerWords(XTUINoAnswerReason reason) {
    switch (reason) {
        case XTUINoAnswerReason::NotTakenInTime:
            return _("the agent did not take the request in time");
        case XTUINoAnswerReason::NotAnsweredInTime: return _("the agent did not answer in time");
        case XTUINoAnswerReason::AgentWentAway: return _("the agent went away before it answered");
        case XTUINoAnswerReason::AnswerNotUnderstood:
            return _("the agent's answer could not be understood");
        case XTUINoAnswerReason::None:
        case XTUINoAnswerReason::NotSent: break;
    }
    // None and NotSent leave the switch and share this general wording.
    return _("the request could not be sent");
}

// What a no that nobody gave means, for the person at the terminal, from the agent's word.
std::string AgentDeclineWords(const std::string& reason) {
    // The agent's words are compared exactly. One that is not known here still reaches the user,
    // inside the last message, and DeclineOutcome gives it the same exit status as the known ones.
    if (reason == "no-way-to-ask")
        return _("there is no way to ask here (no display, no terminal); run 'xtui-agent --ask "
                 "terminal' in a terminal to answer there");
    if (reason == "could-not-ask")
        return _("the question could not be shown (the dialog failed to open); see the agent's "
                 "log");
    if (reason == "undecodable") return _("the agent could not read the request");
    if (reason == "fixed-answer") return _("it answers every question no (xtui-agent --answer deny)");
    return XTUIFormat(_("nobody was asked (reason: %s)"), reason.c_str());
}

// The exit status and words of a decline: a person's no (now or remembered), no answer in time,
// or the agent's own no. Words go to standard error unless `json`.
int DeclineOutcome(const std::string& reason, bool json) {
    // An empty reason means a person said no just now. "remembered" is that person's earlier no,
    // so both exit with 1.
    if (reason.empty() || reason == "remembered") {
        if (!json)
            std::fputs(reason.empty() ? _("xtui: the user declined\n")
                                      : _("xtui: the user declined (an answer remembered for this "
                                          "program; xtui-agent --forget takes it back)\n"),
                       stderr);
        return kExitDeclined;
    }
    // A question that expired arrives as a decline, but nobody said no. It exits with 3, matching
    // the "no answer" that ConfirmOutcome prints for it as JSON.
    if (reason == "timeout") {
        if (!json)
            std::fputs(_("xtui: no answer in time: nobody answered the question before it "
                         "expired\n"),
                       stderr);
        return kExitNoAnswer;
    }
    if (!json)
        std::fprintf(stderr, _("xtui: declined by the agent: %s\n"),
                     AgentDeclineWords(reason).c_str());
    // Any other reason, known or not, counts as the agent's own no and exits with 4.
    return kExitAgentDeclined;
}

// The --request dictionary, an empty one without the option: a null one would end the library's
// request at its first entry, and the agent would not see the fonts. Null after a usage error,
// whose exit status goes to `status`.
zel::Ref<const void> ConfirmRequest(const Arguments& arguments, int* status) {
    if (!arguments.request)
        return zel::Ref<const void>::Adopt(
            ZelDictionaryCreate(kZelAllocatorDefault, nullptr, nullptr, 0, nullptr, nullptr));
    std::string error;
    // The reader accepts more than objects, hence the type test below: "[1]" is well-formed JSON
    // but is turned down there.
    auto request = zel::Ref<const void>::Adopt(ZelJSONCreateValue(*arguments.request, &error));
    if (!request) {
        *status =
            UsageError(XTUIFormat(_("--request: malformed JSON: %s"), error.c_str()), "confirm");
    } else if (ZelGetTypeID(request.get()) != ZelDictionaryGetTypeID()) {
        *status = UsageError(_("--request: the request must be a JSON object"), "confirm");
        // Dropping the value makes the caller's null test stop the command. Confirm casts a
        // non-null result to a dictionary without looking at its type again.
        request = {};
    }
    return request;
}

// The confirmed fonts, one a line, as their absolute URLs (quoted for --json).
std::vector<std::string> ConfirmedLines(const __ZelArray* confirmed, bool json) {
    std::vector<std::string> lines;
    // A null list counts as empty, so a decline gives no lines.
    const ZelIndex count = confirmed ? ZelArrayGetCount(confirmed) : 0;
    for (ZelIndex i = 0; i < count; ++i) {
        auto absolute = zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(
            static_cast<const __ZelURL*>(ZelArrayGetValueAtIndex(confirmed, i))));
        // Text copies the characters out before `absolute` is released at the end of this pass.
        std::string text = Text(ZelURLGetString(absolute.get()));
        lines.push_back(json ? ZelJSONQuoted(text) : text);
    }
    return lines;
}

// Prints what the agent answered and returns the exit status for it.
int ConfirmOutcome(const XTUIExchangeResult& result, bool json) {
    // An answer that carries no choice is shown as "no".
    const bool suppress = result.suppress.value_or(false);
    // Handled before the rest because it prints its own object with the same three members.
    // NoAgent then gets false, so that standard output holds one object and not two.
    if (result.outcome == XTUIExchangeOutcome::NoAgent) {
        if (json)
            std::printf("%s\n", ZelJSONObject()
                                    .Null("confirmed")
                                    .Boolean("suppress", false)
                                    .Text("outcome", "no agent")
                                    .Take()
                                    .c_str());
        return NoAgent(false);
    }
    std::vector<std::string> lines = ConfirmedLines(result.confirmed.get(), json);
    if (json) {
        // "outcome" comes after the first two members, those xtui has always printed; "reason"
        // only when the agent said why nobody answered.
        ZelJSONObject object;
        // A missing list prints null and an empty one a list without members, so a reader can tell
        // "nothing confirmed" from "confirmed, but no fonts". A decline with the reason "timeout"
        // is named "no answer" here, in step with its exit status of 3.
        object.Raw("confirmed", result.confirmed ? ZelJSONList(lines) : "null")
            .Boolean("suppress", suppress)
            .Text("outcome", result.declineReason == "timeout"
                                 ? "no answer"
                                 : OutcomeName(result.outcome, false));
        if (!result.declineReason.empty()) object.Text("reason", result.declineReason);
        std::printf("%s\n", object.Take().c_str());
    } else {
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        // Printed for a decline or a missing answer too; the words that explain those go to
        // standard error.
        std::printf("suppress: %s\n", suppress ? "yes" : "no");
    }
    switch (result.outcome) {
        case XTUIExchangeOutcome::Answered: return kExitConfirmed;
        case XTUIExchangeOutcome::Declined: return DeclineOutcome(result.declineReason, json);
        // NoAgent has already returned, so this is the branch for NoAnswer. Its message goes to
        // standard error with --json as well, which leaves the object on standard output intact.
        default:
            std::fprintf(stderr, _("xtui: no answer: %s\n"), NoAnswerWords(result.reason).c_str());
            return kExitNoAnswer;
    }
}

// The request and all fonts are checked before the exchange starts, so every usage error leaves
// the agent untouched.
int Confirm(const std::vector<std::string>& list) {
    int status = 0;
    std::optional<Arguments> arguments =
        ParseArguments("confirm", list, {.fonts = true, .confirm = true}, &status);
    if (!arguments) return status;
    if (arguments->help) {
        PrintHelp(kConfirmUsage, true);
        return 0;
    }
    // Comes before CollectFonts, so malformed JSON is reported without first waiting for fonts
    // from standard input.
    zel::Ref<const void> request = ConfirmRequest(*arguments, &status);
    if (!request) return status;
    auto candidates = NewMutableArray();
    if (!CollectFonts(*arguments, 0, candidates.get())) return kExitUsage;
    return ConfirmOutcome(
        XTUIExchangeConfirm(static_cast<const __ZelDictionary*>(request.get()), candidates.get()),
        arguments->json);
}

// Shared by override and warn. A notice brings back no user decision, so Answered means only that
// the agent has it: the exit status is 0 then, 3 without an answer and 69 without an agent.
int NoticeOutcome(const XTUIExchangeResult& result, bool json) {
    if (result.outcome == XTUIExchangeOutcome::NoAgent) return NoAgent(json);
    if (json)
        std::printf(
            "%s\n",
            ZelJSONObject().Text("outcome", OutcomeName(result.outcome, true)).Take().c_str());
    if (result.outcome == XTUIExchangeOutcome::Answered) return kExitConfirmed;
    std::fprintf(stderr, _("xtui: no answer: %s\n"), NoAnswerWords(result.reason).c_str());
    return kExitNoAnswer;
}

int Override(const std::vector<std::string>& list) {
    int status = 0;
    std::optional<Arguments> arguments = ParseArguments("override", list, {.fonts = true}, &status);
    if (!arguments) return status;
    if (arguments->help) {
        PrintHelp(kOverrideUsage, true);
        return 0;
    }
    const std::vector<std::string>& operands = arguments->operands;
    // Exactly two: a NAME with a space that was not quoted arrives as two operands, makes three in
    // all and is refused.
    if (operands.size() != 2) return UsageError(_("override takes NAME and FONT"), "override");
    auto name = zel::Ref<const __ZelString>::Adopt(ZelStringCreateWithCString(
        kZelAllocatorDefault, operands[0].c_str(), kZelStringEncodingUTF8));
    if (!name) return UsageError(_("override: the NAME is not valid UTF-8"), "override");
    if (operands[0].empty()) return UsageError(_("override: the NAME is empty"), "override");
    std::string error;
    zel::Ref<const __ZelURL> url =
        FontURLFromArgument(operands[1], arguments->allowMissing, &error);
    if (!url) return UsageError(error, "override");
    return NoticeOutcome(XTUIExchangeProtectedFontOverride(name.get(), url.get()), arguments->json);
}

// Takes negative operands because an ID may be negative: "xtui warn -3 Name" needs no "--" before
// the -3.
int Warn(const std::vector<std::string>& list) {
    int status = 0;
    std::optional<Arguments> arguments =
        ParseArguments("warn", list, {.negativeOperands = true}, &status);
    if (!arguments) return status;
    if (arguments->help) {
        PrintHelp(kWarnUsage, false);
        return 0;
    }
    const std::vector<std::string>& operands = arguments->operands;
    if (operands.size() < 2) return UsageError(_("warn takes ID and at least one NAME"), "warn");
    int32_t id = 0;
    // Digits with an optional sign that fit 32 bits: "-2147483648" passes, "2147483648" and "7x"
    // do not.
    if (!ParseMessageID(operands[0], &id))
        return UsageError(
            XTUIFormat(_("warn: the ID '%s' is not a 32-bit integer"), operands[0].c_str()),
            "warn");
    auto names = NewMutableArray();
    // Starts at 1, since operand 0 is the ID. One unusable NAME ends the command, and the names
    // gathered before it are not sent.
    for (size_t i = 1; i < operands.size(); ++i) {
        auto name = zel::Ref<const __ZelString>::Adopt(ZelStringCreateWithCString(
            kZelAllocatorDefault, operands[i].c_str(), kZelStringEncodingUTF8));
        if (!name)
            return UsageError(
                XTUIFormat(_("warn: the NAME '%s' is not valid UTF-8"), operands[i].c_str()),
                "warn");
        ZelArrayAppendValue(names.get(), name.get());
    }
    return NoticeOutcome(XTUIExchangeGuardedFontsWarning(id, names.get()), arguments->json);
}

// Exits with 0 when an agent runs and with 69 when none does, so a script can test for one without
// reading the output.
int Status(const std::vector<std::string>& list) {
    int status = 0;
    std::optional<Arguments> arguments = ParseArguments("status", list, {}, &status);
    if (!arguments) return status;
    if (arguments->help) {
        PrintHelp(kStatusUsage, false);
        return 0;
    }
    if (!arguments->operands.empty()) return UsageError(_("status takes no arguments"), "status");
    std::string path = SocketPath();
    const XTUIAgentPresence agent = XTUIProbeAgent();
    if (!agent.running) {
        struct stat info;
        // The path is tested first because there may be none. lstat looks at the entry itself, so
        // a symbolic link counts even if its target is gone. Only the text output shows the
        // result.
        bool leftOver = !path.empty() && ::lstat(path.c_str(), &info) == 0;
        if (arguments->json) {
            ZelJSONObject object;
            // The members come in the same order as for a running agent: running, pid, socket,
            // program. Those that are not known are null instead of being left out.
            object.Boolean("running", false).Null("pid");
            if (path.empty()) object.Null("socket");
            else object.Text("socket", path);
            std::printf("%s\n", object.Null("program").Take().c_str());
            return kExitNoAgent;
        }
        std::printf("agent: not running\n");
        std::printf("socket: %s%s\n", path.empty() ? "(no per-user directory)" : path.c_str(),
                    leftOver ? " (left over; the next agent replaces it)" : "");
        return kExitNoAgent;
    }
    const pid_t pid = agent.pid;
    char executable[PATH_MAX] = "";
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminating zero, so one byte is kept back for it and the next line adds
    // it. It is not tried without a positive pid. A length of -1, from here or from a failed call,
    // means that the program is unknown, which does not make the command fail.
    ssize_t length = pid > 0 ? ::readlink(link.c_str(), executable, sizeof executable - 1) : -1;
    if (length > 0) executable[length] = '\0';
    if (arguments->json) {
        ZelJSONObject object;
        object.Boolean("running", true);
        // A pid of 0 or less stands for an unknown one and is printed as null.
        if (pid > 0) object.Integer("pid", pid);
        else object.Null("pid");
        object.Text("socket", path);
        if (length > 0) object.Text("program", executable);
        else object.Null("program");
        std::printf("%s\n", object.Take().c_str());
        return 0;
    }
    std::printf("agent: running\n");
    std::printf("socket: %s\n", path.c_str());
    // The three strings put the program in brackets or print nothing: "pid: 4242
    // (/usr/bin/xtui-agent)" when the link was read, otherwise "pid: 4242".
    std::printf("pid: %d%s%s%s\n", static_cast<int>(pid), length > 0 ? " (" : "",
                length > 0 ? executable : "", length > 0 ? ")" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the first message, since even the "no command given" error below is
    // translated.
    XTUIInitTranslations();
    if (argc < 2) return UsageError(_("no command given"));
    std::string command = argv[1];
    // The test above makes argv + 2 a valid start: with a command and nothing else it equals argv
    // + argc and the list is empty.
    std::vector<std::string> arguments(argv + 2, argv + argc);
    // "xtui help COMMAND" is "xtui COMMAND --help".
    if (command == "help" && !arguments.empty()) {
        // The command must be taken out before the next line replaces the list. An unknown COMMAND
        // still ends in the unknown command error, and "xtui help" alone gets the general help.
        command = arguments.front();
        arguments = {"--help"};
    }
    if (command == "--help" || command == "-h" || command == "help") {
        PrintHelp(kUsage, true);
        return 0;
    }
    if (command == "--version") {
        std::puts("xtui " XTUI_VERSION);
        return 0;
    }
    // Done after the help and version branches, which leave without needing it.
    ZelApplicationLoad();
    // Lives until main returns, so temporaries released into it during a command last as long as
    // that command.
    zel::ReleaseScope scope;
    if (command == "confirm") return Confirm(arguments);
    if (command == "override") return Override(arguments);
    if (command == "warn") return Warn(arguments);
    if (command == "status") return Status(arguments);
    return UsageError(XTUIFormat(_("unknown command '%s'"), command.c_str()));
}
