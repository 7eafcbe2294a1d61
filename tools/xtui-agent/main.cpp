// SPDX-License-Identifier: MIT
// xtui-agent: the reference UI agent. Registers the agent port for this user, answers the
// auto-activation questions (fixed answer, remembered answer, terminal prompt or dialog) and
// shows the notices. `xtui-agent --help` and xtui-agent(1) describe the options.
#include <cstdio>
#include <optional>
#include <string>

#include <zel/ZelApplication.h>

#include "AgentOptions.h"
#include "ExitStatus.h"
#include "RememberedCommands.h"
#include "Serve.h"
#include "Translation.h"

int main(int argc, char** argv) {
    XTUIInitTranslations();
    std::string error;
    std::optional<AgentOptions> options = ParseAgentOptions(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "xtui-agent: %s\n", error.c_str());
        std::fputs(_("Try 'xtui-agent --help'.\n"), stderr);
        return kExitUsage;
    }
    switch (options->action) {
        case AgentOptions::Action::Help: std::fputs(_(kAgentUsage), stdout); return 0;
        case AgentOptions::Action::Version: std::puts("xtui-agent " XTUI_VERSION); return 0;
        case AgentOptions::Action::ListRemembered: return ListRemembered();
        case AgentOptions::Action::Forget: return Forget(options->forget, options->forgetFont);
        case AgentOptions::Action::Serve: break;
    }
    ZelApplicationLoad();
    return Serve(*options);
}
