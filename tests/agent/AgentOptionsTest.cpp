// SPDX-License-Identifier: MIT
// The agent's command line: each option in both spellings (--name VALUE, --name=VALUE), and the
// words of each usage error, which scripts and people read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AgentOptions.h"

namespace {

// Lays the arguments out as main receives them: a program name first and a null pointer last,
// which the count leaves out. The pointers lead into the by-value vector, which lives until the
// parse returns.
std::optional<AgentOptions> Parse(std::vector<std::string> arguments, std::string* error) {
    arguments.insert(arguments.begin(), "xtui-agent");
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // Pointers are taken only after the insert above, since moving the strings could change where
    // their characters lie.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return ParseAgentOptions(static_cast<int>(arguments.size()), argv.data(), error);
}

TEST(AgentOptions, ReadsEveryOption) {
    std::string error;
    // Mixes both spellings in one command line, so a value taken wrongly from one option would
    // upset those after it.
    std::optional<AgentOptions> options =
        Parse({"--answer", "deny", "--ask=terminal", "--notify", "terminal", "--timeout=900",
               "--log", "-", "--replace"},
              &error);
    // Stops the test here on a refused parse, before the empty optional is dereferenced below.
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->action, AgentOptions::Action::Serve);
    // Compared with a filled optional, so that a deny is told from no fixed answer at all.
    EXPECT_EQ(options->fixedAnswer, std::optional<bool>(false));
    EXPECT_EQ(options->ask, AgentOptions::Ask::Terminal);
    EXPECT_FALSE(options->desktopNotices);
    // 900 is the highest timeout accepted; the error cases below refuse 901.
    EXPECT_EQ(options->timeoutSeconds, 900);
    EXPECT_EQ(options->logPath, "-");
    EXPECT_TRUE(options->replace);

    struct Case {
        std::vector<std::string> arguments;
        AgentOptions::Action action;
    };
    // An empty command line means Serve. In the last row a later --help wins over the --forget
    // before it.
    const Case actions[] = {
        {{}, AgentOptions::Action::Serve},
        {{"-h"}, AgentOptions::Action::Help},
        {{"--version"}, AgentOptions::Action::Version},
        {{"--list-remembered"}, AgentOptions::Action::ListRemembered},
        {{"--forget=/usr/bin/editor"}, AgentOptions::Action::Forget},
        {{"--forget", "editor", "--help"}, AgentOptions::Action::Help},
    };
    for (const Case& c : actions) {
        std::optional<AgentOptions> parsed = Parse(c.arguments, &error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->action, c.action);
    }
    // The table above checks only the action; these check the values that come with it.
    EXPECT_EQ(Parse({"--forget", "editor"}, &error)->forget, "editor");
    EXPECT_EQ(Parse({"--forget", "editor", "--font", "file:///x.otf"}, &error)->forgetFont,
              "file:///x.otf");
    EXPECT_EQ(Parse({"--ask", "dialog"}, &error)->ask, AgentOptions::Ask::Dialog);
    EXPECT_EQ(Parse({"--answer=allow"}, &error)->fixedAnswer, std::optional<bool>(true));
}

// Every case must give no options and exactly the text beside it, quoted argument included.
TEST(AgentOptions, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // A name that merely begins like an option, such as --answers, is unknown and quoted whole. An
    // empty value differs from a missing one: "--timeout=" is refused as the value '', while a
    // last "--timeout" needs a value. --font is refused without --forget even when its URL is
    // given.
    const Case cases[] = {
        {{"--bogus"}, "unknown argument '--bogus'"},
        {{"--answers=allow"}, "unknown argument '--answers=allow'"},
        {{"--answer"}, "--answer needs a value"},
        {{"--answer", "maybe"}, "--answer takes allow or deny, not 'maybe'"},
        {{"--ask=never"}, "--ask takes auto, terminal or dialog, not 'never'"},
        {{"--notify", "desktop"}, "--notify takes auto or terminal, not 'desktop'"},
        {{"--timeout", "0"}, "--timeout takes a whole number of seconds from 1 to 900, not '0'"},
        {{"--timeout=901"}, "--timeout takes a whole number of seconds from 1 to 900, not '901'"},
        {{"--timeout", "5s"}, "--timeout takes a whole number of seconds from 1 to 900, not '5s'"},
        {{"--timeout="}, "--timeout takes a whole number of seconds from 1 to 900, not ''"},
        {{"--log="}, "--log needs a file name, or - for standard output"},
        {{"--forget", ""}, "--forget needs the program to forget"},
        {{"--font", "file:///x.otf"}, "--font goes with --forget"},
        {{"--forget", "editor", "--font="}, "--font needs the URL of the font to forget"},
        {{"--replace", "--timeout"}, "--timeout needs a value"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a message left by an earlier one cannot pass for this one's.
        std::string error;
        EXPECT_FALSE(Parse(c.arguments, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
