// SPDX-License-Identifier: MIT
#include "RememberedCommands.h"

#include <cstdio>
#include <map>
#include <optional>

#include "DisplayText.h"
#include "ExitStatus.h"
#include "RememberedAnswers.h"
#include "Translation.h"

// Lists and removes kept answers from the command line, each command running once and returning an
// exit status. Both commands first ask for the store's path and stop with kExitError when there is
// none, then work on the file through RememberedAnswers. Results go to standard output and
// failures to standard error, with stored paths and font URLs passed through SafeForDisplay before
// they are printed.
int ListRemembered() {
    std::optional<std::string> path = RememberedAnswers::DefaultPath();
    if (!path) {
        std::fputs(_("xtui-agent: neither XDG_STATE_HOME nor HOME is set\n"), stderr);
        return kExitError;
    }
    std::string problem;
    auto entries = RememberedAnswers(*path).All(&problem);
    // An unusable file and an empty store both give no entries; only the problem text tells them
    // apart, so it is tested before "no remembered answers" can be printed.
    if (!problem.empty()) {
        std::fprintf(stderr, "xtui-agent: not using %s\n", SafeForDisplay(problem, 4096).c_str());
        return kExitError;
    }
    if (entries.empty()) std::printf("no remembered answers (%s)\n", path->c_str());
    RememberedAnswers store(*path);
    for (const auto& [executable, allow] : entries) {
        std::printf("%s\t%s\n", allow ? "allow" : "deny", SafeForDisplay(executable, 4096).c_str());
        std::map<std::string, bool> fonts = store.FontsOf(executable);
        // An allow kept before answers were kept per font is for every font, as it was then.
        if (allow && !store.KeptByFont(executable))
            std::printf("  (every font: kept before answers were kept font by font)\n");
        for (const auto& [font, allowed] : fonts)
            std::printf("  %s\t%s\n", allowed ? "allow-font" : "deny-font",
                        SafeForDisplay(font, 4096).c_str());
    }
    return 0;
}

// An empty `font` forgets the whole program, otherwise one font's decision. `application` may be a
// bare file name, so the messages print `removed`, the full path that was matched.
int Forget(const std::string& application, const std::string& font) {
    std::optional<std::string> path = RememberedAnswers::DefaultPath();
    if (!path) {
        std::fputs(_("xtui-agent: neither XDG_STATE_HOME nor HOME is set\n"), stderr);
        return kExitError;
    }
    std::string removed, error;
    if (!RememberedAnswers(*path).Forget(application, &removed, &error, font)) {
        std::fprintf(stderr, "xtui-agent: %s\n", error.c_str());
        return kExitError;
    }
    if (font.empty()) std::printf("forgot %s\n", SafeForDisplay(removed, 4096).c_str());
    else
        std::printf("forgot %s for %s\n", SafeForDisplay(font, 4096).c_str(),
                    SafeForDisplay(removed, 4096).c_str());
    return 0;
}
