// SPDX-License-Identifier: MIT
#include "AgentOptions.h"

#include <cstdlib>
#include <cstring>

#include "Translation.h"

// Turns the command line into an AgentOptions and holds the help text. ParseAgentOptions walks the
// arguments once: plain flags are stored directly, while an option with a value is recognised by
// ValueOptionOf, has its text fetched by TakeValue, and is checked and stored by ReadValue. The
// first bad argument ends the parse with a reason in *error and no options. Nothing is carried out
// here; even --help only sets the action for the caller. The limits quoted in the text are
// enforced by the readers below, so the two must change together.
const char* const kAgentUsage = N_(
    "Usage: xtui-agent [OPTION]...\n"
    "The per-user UI agent that answers the font questions of applications using libxtui.\n"
    "\n"
    "Answering questions (an application asking to activate fonts):\n"
    "  --answer allow|deny   answer every question at once, without asking (headless machines,\n"
    "                        CI, scripts); remembered answers are then neither used nor kept\n"
    "  --ask auto|terminal|dialog\n"
    "                        how to ask the user (default auto: for each question, xtui-dialog\n"
    "                        when a display is there and it is installed, else zenity, else the\n"
    "                        terminal when the agent runs on one; with none of them the question\n"
    "                        is declined and a desktop notification says why; dialog: the two\n"
    "                        dialogs only; terminal: the terminal only)\n"
    "  --timeout SECONDS     a question not answered within this time is declined (default 60,\n"
    "                        at most 900: clients wait 1000 s for an answer)\n"
    "\n"
    "Notices (protected-font overrides, guarded-font warnings):\n"
    "  --notify auto|terminal\n"
    "                        auto (default): a line on standard error, and, in a graphical\n"
    "                        session, a notification through the desktop's notification service\n"
    "                        (D-Bus); terminal: the line only\n"
    "\n"
    "Running:\n"
    "  --log FILE            append one JSON line per message to FILE ('-': standard output)\n"
    "  --replace             ask a running agent to stop (SIGTERM) and take over its port\n"
    "  --client-deadlines FRAME,SILENT\n"
    "                        close a client whose frame is not complete after FRAME seconds, or\n"
    "                        that has sent nothing after SILENT seconds (default 5,30; shorter\n"
    "                        ones let a conformance check run fast)\n"
    "\n"
    "Remembered answers (kept per program, by the executable the system reports for the client's\n"
    "process, in $XDG_STATE_HOME/xtui/remembered-answers, default ~/.local/state; a remembered\n"
    "deny declines every font of that program, a remembered allow answers only for the fonts it\n"
    "was given for, each as it was checked; a question with other fonts is asked):\n"
    "  --list-remembered     print the remembered answers, font by font, and exit\n"
    "  --forget APP          forget the answer for APP (its executable's path, or its file name\n"
    "                        when only one remembered program has it) and exit\n"
    "  --font URL            with --forget: forget only the decision for that font\n"
    "\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Each question shows the name and bundle URL that the application claims, beside the\n"
    "executable that the system reports for its process (MISMATCH when they differ), the\n"
    "request's entries and the candidate fonts. When the application goes away first, the\n"
    "question is withdrawn. Log lines hold: time, pid, uid, executable, id, the decoded request\n"
    "(zelstream's JSON form) and the answer.\n"
    "\n"
    "The terminal prompt: a allows the checked fonts, d denies, font numbers ended with Enter\n"
    "(10, or a list such as 2 4-6) check or uncheck those fonts, + checks all, - none, r switches\n"
    "'remember for this program' on and off.\n"
    "The agent stops on SIGTERM, SIGINT or SIGHUP and removes its socket.\n"
    "\n"
    "Exit status: 0 stopped normally; 1 an error (the port could not be registered, ...);\n"
    "2 another agent is running (without --replace) or would not stop; 64 a usage error;\n"
    "for --forget, 1 when nothing was remembered for APP.\n");

namespace {

// Accepts both spellings and moves `i` only for the separate one: "--timeout=30" gives "30" and
// leaves `i` alone, while "--timeout 30" steps `i` onto "30", so that the caller's loop does not
// read the value as an option.
bool TakeValue(int argc, char** argv, int& i, const char* name, std::string* value,
               std::string* error) {
    std::string argument = argv[i];
    std::string prefix = std::string(name) + "=";
    // A match at position 0 means the argument starts with the prefix. "--log=" yields an empty
    // value and still succeeds; refusing it is left to ReadValue.
    if (argument.rfind(prefix, 0) == 0) {
        *value = argument.substr(prefix.size());
        return true;
    }
    // The name is the last argument, so there is no value to take; reading on would reach the end
    // of argv.
    if (i + 1 >= argc) {
        *error = XTUIFormat(_("%s needs a value"), name);
        return false;
    }
    *value = argv[++i];
    return true;
}

// The "=" belongs to the comparison, so "--ask=terminal" matches "--ask" but "--asking" does not.
bool Matches(const std::string& argument, const char* name) {
    return argument == name || argument.rfind(std::string(name) + "=", 0) == 0;
}

// The options that take a value, as --name VALUE or --name=VALUE.
constexpr const char* kValueOptions[] = {"--forget",  "--font", "--answer", "--ask",
                                         "--notify",  "--timeout", "--log",
                                         "--client-deadlines"};

// Returns the bare name from the table, without any "=value", which is the form ReadValue compares
// against. The pointer is to a string literal and stays valid after `argument` is gone.
const char* ValueOptionOf(const std::string& argument) {
    for (const char* name : kValueOptions)
        if (Matches(argument, name)) return name;
    return nullptr;
}

bool ReadTimeout(const std::string& value, AgentOptions& options, std::string* error) {
    char* end = nullptr;
    long seconds = std::strtol(value.c_str(), &end, 10);
    // `end` must have reached the terminator, so "90s" is refused. A number too large for long
    // comes back as the largest or smallest long and fails the range test, so errno need not be
    // looked at.
    if (value.empty() || *end != '\0' || seconds < 1 || seconds > 900) {
        *error = XTUIFormat(_("--timeout takes a whole number of seconds from 1 to 900, not '%s'"),
                            value.c_str());
        return false;
    }
    // The range test above limits the value to 1 to 900, so the narrowing loses nothing.
    options.timeoutSeconds = static_cast<int>(seconds);
    return true;
}

bool ReadClientDeadlines(const std::string& value, AgentOptions& options, std::string* error) {
    const char* text = value.c_str();
    char* end = nullptr;
    double frame = std::strtod(text, &end);
    double silent = 0;
    // `end` still at `text` means no number was read, as in ",30". The comma is required, since a
    // single number does not set both deadlines.
    bool ok = end != text && *end == ',';
    if (ok) {
        const char* second = end + 1;
        // `end` is reused for the second number, and this time has to land on the end of the
        // string, so trailing text is refused, as is an empty second part.
        silent = std::strtod(second, &end);
        ok = end != second && *end == '\0';
    }
    // The ranges are written as negated "inside" tests because strtod also accepts "nan": every
    // comparison with it is false, so it is refused here, whereas "below or above" tests would let
    // it through. Infinity fails the upper limit.
    if (!ok || !(frame >= 0.01 && frame <= 3600) || !(silent >= 0.01 && silent <= 3600)) {
        *error = XTUIFormat(
            _("--client-deadlines takes two numbers of seconds, FRAME,SILENT, not '%s'"),
            value.c_str());
        return false;
    }
    // Stored only once both numbers have passed, so a refused value changes neither deadline.
    options.frameDeadline = frame;
    options.silentDeadline = silent;
    return true;
}

// Puts the value of option `name` into `options`; false with the reason in *error.
bool ReadValue(const std::string& name, const std::string& value, AgentOptions& options,
               std::string* error) {
    if (name == "--forget") {
        if (value.empty()) {
            *error = _("--forget needs the program to forget");
            return false;
        }
        // Replaces an action set by an earlier argument; the last option that sets one wins.
        options.action = AgentOptions::Action::Forget;
        options.forget = value;
    } else if (name == "--font") {
        // An empty font means "no font given", both in the check after the parsing loop and in
        // Forget, where it would remove the program's whole entry. "--font=" is therefore refused,
        // not stored.
        if (value.empty()) {
            *error = _("--font needs the URL of the font to forget");
            return false;
        }
        options.forgetFont = value;
    } else if (name == "--answer") {
        if (value != "allow" && value != "deny") {
            *error = XTUIFormat(_("--answer takes allow or deny, not '%s'"), value.c_str());
            return false;
        }
        // Only two words get this far, so anything but "allow" is "deny". The same holds for
        // "auto" and "terminal" under --notify.
        options.fixedAnswer = value == "allow";
    } else if (name == "--ask") {
        if (value == "auto") options.ask = AgentOptions::Ask::Auto;
        else if (value == "terminal") options.ask = AgentOptions::Ask::Terminal;
        else if (value == "dialog") options.ask = AgentOptions::Ask::Dialog;
        else {
            *error = XTUIFormat(_("--ask takes auto, terminal or dialog, not '%s'"), value.c_str());
            return false;
        }
    } else if (name == "--notify") {
        if (value != "auto" && value != "terminal") {
            *error = XTUIFormat(_("--notify takes auto or terminal, not '%s'"), value.c_str());
            return false;
        }
        options.desktopNotices = value == "auto";
    } else if (name == "--timeout") {
        return ReadTimeout(value, options, error);
    } else if (name == "--client-deadlines") {
        return ReadClientDeadlines(value, options, error);
    } else if (name == "--log") {
        // "-" is stored like any other name; only an empty value is refused.
        if (value.empty()) {
            *error = _("--log needs a file name, or - for standard output");
            return false;
        }
        options.logPath = value;
    }
    // A name without a branch above would also end here, accepted with its value dropped, so an
    // entry added to kValueOptions needs a branch in this chain.
    return true;
}

}  // namespace

std::optional<AgentOptions> ParseAgentOptions(int argc, char** argv, std::string* error) {
    AgentOptions options;
    // Starts at 1 because argv[0] is the program's name. TakeValue may advance `i` as well, so one
    // pass can use up two arguments.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Parsing goes on after --help, so a bad argument later on the line still gives an error,
        // and "--help --version" ends up as Version.
        if (argument == "--help" || argument == "-h") {
            options.action = AgentOptions::Action::Help;
        } else if (argument == "--version") {
            options.action = AgentOptions::Action::Version;
        } else if (argument == "--replace") {
            options.replace = true;
        } else if (argument == "--list-remembered") {
            options.action = AgentOptions::Action::ListRemembered;
        } else if (const char* name = ValueOptionOf(argument)) {
            std::string value;
            // The order matters: ReadValue runs only when TakeValue has filled `value`. Whichever
            // of them fails has already set *error.
            if (!TakeValue(argc, argv, i, name, &value, error) ||
                !ReadValue(name, value, options, error))
                return std::nullopt;
        } else {
            *error = XTUIFormat(_("unknown argument '%s'"), argument.c_str());
            return std::nullopt;
        }
    }
    // Checked after the loop so that --font may stand before or after --forget. It looks at the
    // final action, so "--forget P --font U --version" is refused too.
    if (!options.forgetFont.empty() && options.action != AgentOptions::Action::Forget) {
        *error = _("--font goes with --forget");
        return std::nullopt;
    }
    return options;
}
