// SPDX-License-Identifier: MIT
// xtui-check: conformance kit for the agent protocol, in both directions. `agent` runs
// docs/protocol.md's cases against a running agent; `client` runs a program against a recording
// agent and checks what it sends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zel/ZelLog.h>

#include "AgentCheck.h"
#include "ClientCheck.h"

namespace {

// Turns the command line into an options struct for one of two checks and hands it to
// RunAgentCheck or RunClientCheck, whose result becomes the exit status. The first argument picks
// the check, and each check has its own loop over the arguments after it, sharing one way to fetch
// a value and one way to parse seconds. Parsing ends at the first argument it refuses by returning
// through Usage, so neither check starts on a partly valid command line.
const char kUsage[] =
    "Usage: xtui-check agent [OPTION]...\n"
    "       xtui-check client [OPTION]... -- PROGRAM [ARGUMENT]...\n"
    "Checks an implementation of the xtui agent protocol against docs/protocol.md: one line per\n"
    "case (ok, or FAIL: what the docs say; what came back), then a summary.\n"
    "\n"
    "agent: runs the cases against the agent that serves this user.\n"
    "  --socket PATH          the agent's socket instead of this user's agent port\n"
    "  --answer allow|deny    what the agent was started to answer; checked in every reply\n"
    "  --answer remembered    the agent remembers an allow for this program and declines what\n"
    "                         it would have to ask: the exec'd process of identity.exec must get\n"
    "                         a no\n"
    "  --interactive          a person answers the questions; the kit says what to choose\n"
    "  --reply-wait SECONDS   how long a reply may take (default 10; 900 with --interactive)\n"
    "  --frame-deadline SECONDS, --silent-deadline SECONDS\n"
    "                         the agent's deadlines for an unfinished frame and for a connection\n"
    "                         that sends nothing (default 5 and 30, the documented ones)\n"
    "  --slack SECONDS        time allowed past each deadline (default 3)\n"
    "\n"
    "client: runs PROGRAM with XDG_RUNTIME_DIR set to a private directory where the kit is the\n"
    "agent, checks every frame PROGRAM sends and answers each message 1 as told.\n"
    "  --reply SHAPE[,SHAPE]...  the shape of each reply in turn, the last one repeating\n"
    "                         (default yes): yes some no suppress number-result not-offered\n"
    "                         non-url cut trailing not-dictionary empty-body bad-magic\n"
    "                         wrong-sequence wrong-id close none\n"
    "  --hold SECONDS         hold each reply back this long (default 0.2)\n"
    "  --timeout SECONDS      stop PROGRAM after this long (default 60)\n"
    "  --expect-exit STATUS   PROGRAM's exit status, checked as a case\n"
    "\n"
    "Both: --json prints one JSON document instead of the lines.\n"
    "Exit status: 0 every case passed; 1 a case failed; 2 the kit could not run; 64 usage.\n";

// Serves both help and errors, and main returns its result directly. With null the text goes to
// stdout and the status is 0; with a problem, that line and then the text go to stderr and the
// status is 64.
int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "xtui-check: %s\n", problem);
    std::fputs(kUsage, problem ? stderr : stdout);
    return problem ? 64 : 0;
}

// Accepts a number above 0 and up to 100000, and writes *value only on success, so a refused text
// leaves the option's default in place. "0.5" passes; "0", "5s" and "inf" do not.
bool Seconds(const char* text, double* value) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // The test is !(v > 0) rather than v <= 0 because strtod also reads "nan", for which both
    // comparisons are false. *end catches text left after the number.
    if (!*text || *end || !(v > 0) || v > 100000) return false;
    *value = v;
    return true;
}

void Quiet(int32_t, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("which check: agent or client");
    std::string command = argv[1];
    if (command == "--help" || command == "-h") return Usage(nullptr);
    // The kit reads damaged streams on purpose; it reports what the reader found in its own words.
    ZelLogSetSink(Quiet, nullptr);

    // Takes i by reference: a fetched value moves the calling loop past it, so it is not read
    // again as an option. At the last argument it returns null and leaves i alone.
    auto value = [&](int& i) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (command == "agent") {
        kit::AgentCheckOptions options;
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            const char* v = nullptr;
            // Options without a value must be tested before the branch that calls value(i), which
            // takes the next argument for everything below it. An unknown option therefore gets
            // "needs a value, or is no option" when it comes last, and "unknown option" otherwise.
            if (a == "--json") options.json = true;
            else if (a == "--interactive") options.interactive = true;
            else if (a == "--help") return Usage(nullptr);
            else if (!(v = value(i))) return Usage((a + " needs a value, or is no option").c_str());
            else if (a == "--socket") options.socket = v;
            else if (a == "--answer") {
                if (std::strcmp(v, "remembered") == 0) {
                    // A remembered answer is also an allow, so both fields are set.
                    options.remembered = true;
                    options.answer = true;
                } else if (std::strcmp(v, "allow") != 0 && std::strcmp(v, "deny") != 0) {
                    return Usage("--answer takes allow, deny or remembered");
                } else {
                    options.answer = std::strcmp(v, "allow") == 0;
                }
            } else if (a == "--reply-wait") {
                if (!Seconds(v, &options.replyWait)) return Usage("--reply-wait takes seconds");
            } else if (a == "--frame-deadline") {
                if (!Seconds(v, &options.frameDeadline))
                    return Usage("--frame-deadline takes seconds");
            } else if (a == "--silent-deadline") {
                if (!Seconds(v, &options.silentDeadline))
                    return Usage("--silent-deadline takes seconds");
            } else if (a == "--slack") {
                if (!Seconds(v, &options.slack)) return Usage("--slack takes seconds");
            } else return Usage(("unknown option " + a).c_str());
        }
        // Tested after the loop, so the order of the two options does not matter.
        if (options.interactive && options.answer)
            return Usage("--interactive and --answer exclude each other");
        return kit::RunAgentCheck(options);
    }
    if (command == "client") {
        kit::ClientCheckOptions options;
        // Declared outside the loop because PROGRAM's arguments are copied from where the loop
        // stops.
        int i = 2;
        for (; i < argc; ++i) {
            std::string a = argv[i];
            const char* v = nullptr;
            // Steps over the separator and stops, so options after it, even --json or --help, go
            // to PROGRAM.
            if (a == "--") {
                ++i;
                break;
            }
            if (a == "--json") options.json = true;
            else if (a == "--help") return Usage(nullptr);
            else if (!(v = value(i))) return Usage((a + " needs a value, or is no option").c_str());
            else if (a == "--reply") {
                std::string list = v;
                size_t at = 0;
                // With <=, a trailing comma still yields a last, empty shape for IsReplyShape to
                // judge: in "yes," at becomes 4, the list's size, where substr is still valid.
                while (at <= list.size()) {
                    size_t comma = list.find(',', at);
                    std::string shape = list.substr(
                        at, comma == std::string::npos ? std::string::npos : comma - at);
                    if (!kit::IsReplyShape(shape))
                        return Usage(("no reply shape " + shape).c_str());
                    // Appends, so a second --reply continues the sequence.
                    options.replies.push_back(shape);
                    if (comma == std::string::npos) break;
                    at = comma + 1;
                }
            } else if (a == "--hold") {
                if (!Seconds(v, &options.hold)) return Usage("--hold takes seconds");
            } else if (a == "--timeout") {
                if (!Seconds(v, &options.timeout)) return Usage("--timeout takes seconds");
            } else if (a == "--expect-exit") {
                char* end = nullptr;
                long status = std::strtol(v, &end, 10);
                // A number too large for long comes back from strtol as LONG_MAX, which the upper
                // bound refuses, so errno need not be read.
                if (!*v || *end || status < 0 || status > 255)
                    return Usage("--expect-exit takes a status from 0 to 255");
                options.expectExit = static_cast<int>(status);
            } else return Usage(("unknown option " + a).c_str());
        }
        // Copies nothing when "--" was absent or last, which the next test reports.
        for (; i < argc; ++i) options.program.push_back(argv[i]);
        if (options.program.empty()) return Usage("client needs -- PROGRAM");
        return kit::RunClientCheck(options);
    }
    return Usage(("no check " + command + ": agent or client").c_str());
}
