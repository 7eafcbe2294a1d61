// xtui: the three calls of libxtui from the command line, and whether an agent is there.
// `xtui --help` and xtui(1) describe the commands and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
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
#include <xtui/XTUI.h>

#include "FontArgument.h"
#include "tools/i18n/Translation.h"
#include "protocol/XTUIProtocol.h"
#include "json/ZelJSON.h"
#include "json/ZelJSONText.h"

namespace {

constexpr int kExitConfirmed = 0;
constexpr int kExitDeclined = 1;
constexpr int kExitNoAgent = 2;
constexpr int kExitUsage = 64;

const char* const kUsage = N_(
    "Usage: xtui COMMAND [ARGUMENT]...\n"
    "Puts font questions to this user's UI agent (xtui-agent) through libxtui.\n"
    "\n"
    "Commands:\n"
    "  confirm [--request JSON] [--json] FONT...\n"
    "      asks the agent to confirm the automatic activation of the FONTs and waits for the\n"
    "      answer (up to 1000 s); prints the confirmed font URLs, one a line, then\n"
    "      'suppress: yes' or 'suppress: no' (the user's choice to stop further questions).\n"
    "      --request JSON  the request dictionary, a JSON object in zelstream's JSON form\n"
    "      --json          print {\"confirmed\": [URL, ...] or null, \"suppress\": BOOL} instead\n"
    "  override NAME FONT\n"
    "      tells the agent that the protected font NAME at FONT is about to be overridden\n"
    "  warn ID NAME...\n"
    "      warns the user, under message identifier ID (a 32-bit integer), not to modify the\n"
    "      guarded fonts NAME...\n"
    "  status\n"
    "      says whether an agent is registered for this user, where its socket is, its pid\n"
    "\n"
    "A FONT is a URL (it starts with a scheme such as file: or https:) or a file path, which is\n"
    "made into a file URL (relative paths against the current directory).\n"
    "\n"
    "Exit status:\n"
    "  0   confirm: the fonts were confirmed; override, warn: handed to the agent;\n"
    "      status: an agent is running\n"
    "  1   confirm: declined, or no answer came\n"
    "  2   no agent is running for this user (nothing was sent)\n"
    "  64  usage error: unknown command or option, invalid URL, non-numeric ID, malformed JSON\n"
    "      (nothing was sent)\n");

zel::MutableRef<__ZelArray> NewMutableArray() {
    return zel::MutableRef<__ZelArray>::Adopt(ZelArrayCreateMutable(kZelAllocatorDefault, 0, nullptr));
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "xtui: %s\n", message.c_str());
    std::fputs(_("Try 'xtui --help'.\n"), stderr);
    return kExitUsage;
}

std::string Text(const __ZelString* string) {
    ZelIndex length = 0;
    const char* bytes = string ? ZelStringGetUTF8Ptr(string, &length) : nullptr;
    return bytes ? std::string(bytes, length) : std::string();
}

std::string SocketPath() {
    auto path = zel::Ref<__ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
    return path ? Text(path.get()) : std::string();
}

// Looks the agent up before anything is built, so that "no agent" is told apart from "no
// answer". The library looks it up again for the call itself.
bool AgentIsRunning() {
    auto remote = zel::Ref<__ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    return bool(remote);
}

int NoAgent() {
    std::string path = SocketPath();
    std::fprintf(stderr, "xtui: no agent is running for this user%s%s%s; nothing was sent\n",
                 path.empty() ? "" : " (socket ", path.c_str(), path.empty() ? "" : ")");
    return kExitNoAgent;
}

int Confirm(const std::vector<std::string>& arguments) {
    std::string requestJSON;
    bool haveRequest = false, json = false;
    std::vector<std::string> fonts;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--json") {
            json = true;
        } else if (argument == "--request" || argument.rfind("--request=", 0) == 0) {
            if (argument == "--request") {
                if (++i == arguments.size()) return UsageError("--request needs a JSON object");
                requestJSON = arguments[i];
            } else {
                requestJSON = argument.substr(10);
            }
            haveRequest = true;
        } else if (argument == "--") {
            fonts.insert(fonts.end(), arguments.begin() + i + 1, arguments.end());
            break;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return UsageError("confirm: unknown option '" + argument + "'");
        } else {
            fonts.push_back(argument);
        }
    }
    if (fonts.empty()) return UsageError("confirm needs at least one FONT");

    // Without --request the request is an empty dictionary: a null one would end the library's
    // request at its first entry, and the agent would not see the fonts.
    auto request = zel::Ref<void>::Adopt(
        ZelDictionaryCreate(kZelAllocatorDefault, nullptr, nullptr, 0, nullptr, nullptr));
    if (haveRequest) {
        std::string error;
        request = zel::Ref<void>::Adopt(ZelJSONCreateValue(requestJSON, &error));
        if (!request) return UsageError("--request: malformed JSON: " + error);
        if (ZelGetTypeID(request.get()) != ZelDictionaryGetTypeID())
            return UsageError("--request: the request must be a JSON object");
    }
    auto candidates = NewMutableArray();
    for (const std::string& font : fonts) {
        std::string error;
        zel::Ref<__ZelURL> url = FontURLFromArgument(font, &error);
        if (!url) return UsageError(error);
        ZelArrayAppendValue(candidates.get(), url.get());
    }
    if (!AgentIsRunning()) return NoAgent();

    bool suppress = false;
    auto confirmed = zel::Ref<__ZelArray>::Adopt(CopyConfirmedFontsForAutoActivationRequest(
        static_cast<const __ZelDictionary*>(request.get()), candidates.get(), &suppress));
    bool isArray = confirmed && ZelGetTypeID(confirmed.get()) == ZelArrayGetTypeID();
    std::vector<std::string> lines;  // the confirmed URLs; another kind in its JSON form
    if (isArray) {
        for (ZelIndex i = 0; i < ZelArrayGetCount(confirmed.get()); ++i) {
            const void* value = ZelArrayGetValueAtIndex(confirmed.get(), i);
            if (value && ZelGetTypeID(value) == ZelURLGetTypeID()) {
                auto absolute = zel::Ref<__ZelURL>::Adopt(
                    ZelURLCopyAbsoluteURL(static_cast<const __ZelURL*>(value)));
                lines.push_back(json ? ZelJSONQuoted(Text(ZelURLGetString(absolute.get())))
                                     : Text(ZelURLGetString(absolute.get())));
            } else {
                lines.push_back(ZelJSONCopyText(value, false));
            }
        }
    }
    if (json) {
        std::string text = ZelJSONObject()
                               .Raw("confirmed", isArray ? ZelJSONList(lines) : "null")
                               .Boolean("suppress", suppress)
                               .Take();
        std::printf("%s\n", text.c_str());
    } else {
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        std::printf("suppress: %s\n", suppress ? "yes" : "no");
    }
    if (!isArray) {
        if (!json) std::fprintf(stderr, "xtui: declined, or no answer came\n");
        return kExitDeclined;
    }
    return kExitConfirmed;
}

int Override(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return UsageError("override takes NAME and FONT");
    auto name = zel::Ref<__ZelString>::Adopt(ZelStringCreateWithCString(
        kZelAllocatorDefault, arguments[0].c_str(), kZelStringEncodingUTF8));
    if (!name) return UsageError("override: the NAME is not valid UTF-8");
    if (arguments[0].empty()) return UsageError("override: the NAME is empty");
    std::string error;
    zel::Ref<__ZelURL> url = FontURLFromArgument(arguments[1], &error);
    if (!url) return UsageError(error);
    if (!AgentIsRunning()) return NoAgent();
    XTUIConfirmAllowOverrideOfProtectedFont(name.get(), url.get());
    return 0;
}

int Warn(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return UsageError("warn takes ID and at least one NAME");
    int32_t id = 0;
    if (!ParseMessageID(arguments[0], &id))
        return UsageError("warn: the ID '" + arguments[0] + "' is not a 32-bit integer");
    auto names = NewMutableArray();
    for (size_t i = 1; i < arguments.size(); ++i) {
        auto name = zel::Ref<__ZelString>::Adopt(ZelStringCreateWithCString(
            kZelAllocatorDefault, arguments[i].c_str(), kZelStringEncodingUTF8));
        if (!name) return UsageError("warn: the NAME '" + arguments[i] + "' is not valid UTF-8");
        ZelArrayAppendValue(names.get(), name.get());
    }
    if (!AgentIsRunning()) return NoAgent();
    XTUIWarnUserNotToModifyGuardedFonts(id, names.get());
    return 0;
}

int Status(const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return UsageError("status takes no arguments");
    std::string path = SocketPath();
    auto remote = zel::Ref<__ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    if (!remote) {
        struct stat info;
        bool leftOver = !path.empty() && ::lstat(path.c_str(), &info) == 0;
        std::printf("agent: not running\n");
        std::printf("socket: %s%s\n", path.empty() ? "(no per-user directory)" : path.c_str(),
                    leftOver ? " (left over; the next agent replaces it)" : "");
        return kExitNoAgent;
    }
    pid_t pid = ZelMessagePortGetPeerPID(remote.get());
    char executable[PATH_MAX] = "";
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = pid > 0 ? ::readlink(link.c_str(), executable, sizeof executable - 1) : -1;
    if (length > 0) executable[length] = '\0';
    std::printf("agent: running\n");
    std::printf("socket: %s\n", path.c_str());
    std::printf("pid: %d%s%s%s\n", static_cast<int>(pid), length > 0 ? " (" : "",
                length > 0 ? executable : "", length > 0 ? ")" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    XTUIInitTranslations();
    if (argc < 2) return UsageError("no command given");
    std::string command = argv[1];
    std::vector<std::string> arguments(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(_(kUsage), stdout);
        return 0;
    }
    if (command == "--version") {
        std::puts("xtui " XTUI_VERSION);
        return 0;
    }
    ZelApplicationLoad();
    zel::ReleaseScope scope;
    int status;
    if (command == "confirm") status = Confirm(arguments);
    else if (command == "override") status = Override(arguments);
    else if (command == "warn") status = Warn(arguments);
    else if (command == "status") status = Status(arguments);
    else status = UsageError("unknown command '" + command + "'");
    return status;
}
