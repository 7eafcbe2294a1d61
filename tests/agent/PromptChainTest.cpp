// SPDX-License-Identifier: MIT
// Which way the agent picks to ask, from what the session has at the time of the question: a
// display (Wayland or X), xtui-dialog and zenity on PATH, a terminal, and --ask terminal. The
// test makes its own PATH and display, so nothing of the machine's can be picked.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <zel/ZelFd.h>

#include "AgentTestParts.h"
#include "ChildProcess.h"
#include "Console.h"
#include "EventLoop.h"
#include "ExecutableSearch.h"
#include "NoticePresenter.h"
#include "PromptChain.h"
#include "SessionEnvironment.h"

namespace {

using namespace std::chrono_literals;

// As in the agent: a helper that ends before it took its input must not end the test.
const bool kPipesIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Each value is one state of the two display variables that UseDisplay can set up. At most one of
// WAYLAND_DISPLAY and DISPLAY is set at a time, so a case shows what that display does on its own.
enum class Display { None, WaylandSocket, WaylandMissing, WaylandByName, XRemote, XMissing };

class PromptChainTest : public ::testing::Test {
protected:
    // A stand-in program on the test's PATH (never run: only found).
    void Install(const std::string& name, mode_t mode = 0755) {
        // The file goes into fBin, which must exist by then: SetUp makes it, and tests that clear
        // it make it again.
        std::filesystem::path path = fBin / name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before chmod. The mode has to be set separately because a stream creates its file
        // without any execute bit.
        std::ofstream(path) << "#!/bin/sh\nexit 1\n";
        ::chmod(path.c_str(), mode);
    }

    // The environment of a session with `display`, for the life of the returned objects.
    void UseDisplay(Display display) {
        // Overrides left by an earlier call end first. Otherwise a Display::None case that follows
        // a WaylandSocket case, as in PicksTheFirstWayThatIsThere, would still see the earlier
        // WAYLAND_DISPLAY.
        fRuntime.reset();
        fWayland.reset();
        fX.reset();
        std::string socket = fDirectory.Path("wayland-test").string();
        // This is an empty regular file, not a bound socket. The cases that expect the dialog with
        // it therefore rest on the path being there, not on a server that answers.
        std::ofstream(socket).close();
        // A WAYLAND_DISPLAY without a slash is taken relative to this directory, so "wayland-test"
        // leads to the file made above and "wayland-not-there" leads to nothing.
        fRuntime.emplace("XDG_RUNTIME_DIR", fDirectory.Root().c_str());
        switch (display) {
            case Display::None: break;
            case Display::WaylandSocket: fWayland.emplace("WAYLAND_DISPLAY", socket.c_str()); break;
            case Display::WaylandMissing:
                fWayland.emplace("WAYLAND_DISPLAY", "wayland-not-there");
                break;
            case Display::WaylandByName:
                fWayland.emplace("WAYLAND_DISPLAY", "wayland-test");
                break;
            // A host before the colon means a display reached over the network, for which there is
            // no local socket file to look for.
            case Display::XRemote: fX.emplace("DISPLAY", "displayhost.example:0"); break;
            // No host means a local display, and the number is far above those in normal use, so
            // no X server of the machine should have a socket for it.
            case Display::XMissing: fX.emplace("DISPLAY", ":99873"); break;
        }
    }

    // A stand-in that says `errors` on standard error and ends with `status`, as a helper does
    // that could not show itself.
    void InstallFailing(const std::string& name, const std::string& errors, int status) {
        std::filesystem::path path = fBin / name;
        // The text is put between single quotes, so `errors` must not hold one itself. The script
        // runs although PATH names only fBin, because /bin/sh is given in full and echo is built
        // into the shell.
        std::ofstream(path) << "#!/bin/sh\necho '" << errors << "' >&2\nexit " << status << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // A Wayland socket that nobody listens on any more: its file is there, so the display looks
    // there until a program tries to open it.
    std::string StaleSocket() {
        std::string path = fDirectory.Path("wayland-stale").string();
        // A real socket is needed here, unlike in UseDisplay, because the helpers are really run
        // against it and must fail at connecting rather than at finding the path.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path has to fit into sun_path, 108 bytes on Linux. A longer one would be cut, and
        // the socket would then be bound at another path than the one returned.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // bind creates the file, and closing the descriptor does not remove it. As nothing
        // listens, a later connect to the path is refused.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        return path;
    }

    // Asks and runs the loop, collecting the helpers that end, until an answer comes or the
    // chain has handed the question to the terminal; nothing when neither happened in time.
    std::optional<Answer> AskAndWait(PromptChain& chain, const Question& question) {
        std::optional<Answer> answer;
        chain.Ask(question, [&](Answer given) { answer = std::move(given); });
        // The limit keeps a helper that never ends from hanging the test run; the caller then gets
        // an empty result.
        auto deadline = EventLoop::Clock::now() + 60s;
        // The function captures itself by reference so that it can set its own next timer. On the
        // way that stops the loop it sets none, so no timer is left that refers to these locals
        // after Run returns.
        std::function<void()> check = [&] {
            // Ended children are collected by polling every 10 ms, which is how a prompt gets to
            // know that its helper is gone and the chain can move on.
            fReaper.ReapExited();
            // Nobody types into the test's pipe, so once the terminal asks no answer would come.
            // Reaching it counts as the end of the wait, and the result stays empty.
            if (answer || std::string(chain.Name()) == "terminal" ||
                EventLoop::Clock::now() > deadline)
                return fLoop.Stop();
            fLoop.AddTimer(EventLoop::Clock::now() + 10ms, check);
        };
        fLoop.AddTimer(EventLoop::Clock::now(), check);
        fLoop.Run();
        return answer;
    }

    // Without `withTerminal` the chain gets a null terminal prompt, which stands for an agent that
    // has none. `desktop` false is --ask terminal. The default own directory does not exist, so
    // the dialog can then come from PATH alone.
    std::unique_ptr<PromptChain> Chain(bool withTerminal, bool desktop,
                                       const std::string& ownDirectory = "/nonexistent") {
        auto timeout = 60s;
        std::unique_ptr<TerminalPrompt> terminal;
        if (withTerminal)
            terminal =
                std::make_unique<TerminalPrompt>(fLoop, fConsole, fTerminalRead.get(), timeout);
        return std::make_unique<PromptChain>(
            fConsole, fNotices, std::make_unique<DialogPrompt>(fLoop, fConsole, fReaper, timeout),
            std::make_unique<ZenityPrompt>(fLoop, fConsole, fReaper, timeout), std::move(terminal),
            desktop, ownDirectory);
    }

    void SetUp() override {
        int ends[2];
        // Close-on-exec keeps both ends of the pipe out of the helper programs that some tests
        // start.
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        fTerminalRead = zel::Fd(ends[0]);
        // The write end is kept open for the whole test. If it were closed, the terminal prompt
        // would read end of file instead of finding that nothing was typed yet.
        fTerminalWrite = zel::Fd(ends[1]);
        std::filesystem::create_directories(fBin);
    }

    // First among the members because fBin and the variables are made from its path. Members go in
    // reverse order, so it also outlasts everything that uses the directory.
    ScratchDirectory fDirectory;
    // The machine's zenity, found before the test's own PATH takes over; maybe none.
    std::optional<std::string> fRealZenity = FindExecutableOnPath("zenity");
    std::filesystem::path fBin = fDirectory.Path("bin");
    // Members are initialised in the order they are declared. Moving this above fRealZenity would
    // make that search look in the test's empty bin, and moving it above fBin would read a path
    // not yet built.
    ScopedVariable fPath{"PATH", fBin.c_str()};
    // The machine's own displays are hidden from the start, so a test that never calls UseDisplay
    // has no display at all.
    ScopedVariable fNoWayland{"WAYLAND_DISPLAY", nullptr};
    ScopedVariable fNoX{"DISPLAY", nullptr};
    // Declared after fNoWayland and fNoX and so destroyed before them: two overrides of one
    // variable end innermost first.
    std::optional<ScopedVariable> fRuntime, fWayland, fX;
    EventLoop fLoop;
    Console fConsole;
    ChildReaper fReaper;
    // Takes the place of the desktop's notification service and keeps each notification in
    // `calls`. It stands before fNotices, which is given its address.
    RecordingSender fDesktop;
    NoticePresenter fNotices{fConsole, &fDesktop};
    zel::Fd fTerminalRead, fTerminalWrite;  // the terminal's input, a pipe of the test's
};

// Pick gives null when there is no way to ask. Turning that into "none" lets a table name every
// outcome as a string.
const char* NameOf(const QuestionAsker* asker) { return asker ? asker->Name() : "none"; }

TEST_F(PromptChainTest, PicksTheFirstWayThatIsThere) {
    // `dialog` and `zenity` say which programs are put on PATH, and `terminal` says whether the
    // chain gets a terminal prompt.
    struct Case {
        const char* what;
        Display display;
        bool dialog, zenity, terminal;
        bool desktop;      // false: --ask terminal
        bool skipDialog;   // the dialog found no display after all
        const char* picked;
    };
    // The five flags after the display are dialog, zenity, terminal, desktop and skipDialog, in
    // that order. In the second row `false, true, true, true, false` means no dialog on PATH,
    // zenity there, a terminal and desktop prompts allowed, so zenity is picked ahead of the
    // terminal.
    const Case cases[] = {
        {"the dialog first", Display::WaylandSocket, true, true, true, true, false, "dialog"},
        {"zenity without the dialog", Display::WaylandSocket, false, true, true, true, false,
         "zenity"},
        {"zenity when the dialog found no display", Display::WaylandSocket, true, true, true, true,
         true, "zenity"},
        {"the terminal without either", Display::WaylandSocket, false, false, true, true, false,
         "terminal"},
        {"no way at all", Display::WaylandSocket, false, false, false, true, false, "none"},
        {"no display: the terminal", Display::None, true, true, true, true, false, "terminal"},
        {"no display, no terminal", Display::None, true, true, false, true, false, "none"},
        {"a Wayland socket that is not there", Display::WaylandMissing, true, true, true, true,
         false, "terminal"},
        {"a Wayland name in the runtime directory", Display::WaylandByName, true, true, true, true,
         false, "dialog"},
        {"an X display over the network is taken on trust", Display::XRemote, true, true, true,
         true, false, "dialog"},
        {"a local X display without its socket", Display::XMissing, true, true, true, true, false,
         "terminal"},
        {"--ask terminal leaves the dialogs out", Display::WaylandSocket, true, true, true, false,
         false, "terminal"},
        {"--ask terminal without a terminal", Display::WaylandSocket, true, true, false, false,
         false, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Programs from the case before must go, or a row without the dialog would still find the
        // last one installed.
        std::filesystem::remove_all(fBin);
        std::filesystem::create_directories(fBin);
        if (c.dialog) Install("xtui-dialog");
        if (c.zenity) Install("zenity");
        UseDisplay(c.display);
        // The chain is a temporary that lives until the comparison is done, so the asker that Pick
        // points to still exists when its name is read.
        EXPECT_STREQ(NameOf(Chain(c.terminal, c.desktop)->Pick(c.skipDialog)), c.picked);
    }
}

// A display and a terminal are there in each case, so only the search of PATH decides: "terminal"
// as the result means that xtui-dialog was not accepted.
TEST_F(PromptChainTest, OnlyExecutableFilesOnAbsolutePathEntriesCount) {
    UseDisplay(Display::WaylandSocket);
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> make;
        const char* picked;
    };
    // This directory stays empty, so the case that lists it first shows that the search goes on to
    // the next entry.
    std::filesystem::path other = fDirectory.Path("other");
    std::filesystem::create_directories(other);
    const Case cases[] = {
        {"not executable", fBin.string(), [&] { Install("xtui-dialog", 0644); }, "terminal"},
        {"a directory of that name", fBin.string(),
         [&] { std::filesystem::create_directories(fBin / "xtui-dialog"); }, "terminal"},
        {"found in a later entry", other.string() + ":" + fBin.string(),
         [&] { Install("xtui-dialog"); }, "dialog"},
        {"a relative entry is never searched: the current directory could hold anything",
         "bin", [&] { Install("xtui-dialog"); }, "terminal"},
        {"an empty entry is no current directory either", ":", [&] { Install("xtui-dialog"); },
         "terminal"},
    };
    std::filesystem::path here = std::filesystem::current_path();
    // With the scratch root as current directory, the relative entry "bin" really leads to fBin.
    // Without this the case would pass merely because no such directory was there.
    std::filesystem::current_path(fDirectory.Root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case leaves a directory called xtui-dialog, over which the third could not
        // write its file, so bin is made anew before make() runs.
        std::filesystem::remove_all(fBin);
        std::filesystem::create_directories(fBin);
        c.make();
        // Lies over the fixture's PATH for one round of the loop only.
        ScopedVariable path("PATH", c.path.c_str());
        EXPECT_STREQ(NameOf(Chain(true, true)->Pick(false)), c.picked);
    }
    // The current directory belongs to the whole process, so it is put back for later tests. The
    // checks in the loop are EXPECTs, which do not leave the function, so this line is reached
    // even after a failed case.
    std::filesystem::current_path(here);
}

TEST_F(PromptChainTest, AQuestionWithNoWayToAskIsDeclinedAndTheUserTold) {
    UseDisplay(Display::WaylandSocket);
    std::unique_ptr<PromptChain> chain = Chain(false, true);
    Question question = MakeQuestion({"file:///fonts/One.otf", "file:///fonts/Two.otf"},
                                     ClaimCheck::Matches);
    std::optional<Answer> answer;
    // The loop is never run here, so the answer can only come from within Ask itself.
    chain->Ask(question, [&](Answer given) { answer = std::move(given); });
    ASSERT_TRUE(answer) << "declined at once, not left open";
    EXPECT_EQ(answer->by, AnswerSource::NoPrompt);
    EXPECT_FALSE(answer->allow);
    // A declined question still carries one entry for each of its two fonts, all false.
    EXPECT_EQ(answer->chosen, std::vector<bool>(2, false));
    ASSERT_EQ(fDesktop.calls.size(), 1u);
    EXPECT_EQ(fDesktop.calls[0].notification.summary, "A font request was declined");
    EXPECT_NE(fDesktop.calls[0].notification.body.find("install xtui-dialog or zenity"),
              std::string::npos)
        << fDesktop.calls[0].notification.body;
}

TEST(ZenityEnd, OnlyAPersonsClickIsAnAnswer) {
    // These are raw wait statuses: a process ended by a signal has the signal's number in the low
    // bits.
    constexpr int kKilled = SIGKILL;
    // An ordinary exit has its code in the second byte, so exited(1) is 256.
    auto exited = [](int code) { return code << 8; };
    const std::string noDisplay =
        "(zenity:4711): Gtk-WARNING **: 19:00:50.814: cannot open display: :5\n";
    struct Case {
        const char* what;
        int status;
        const char* output;
        std::string errors;
        AnswerSource by;
        bool allow, remember;
    };
    // Exit code 1 alone is ambiguous, and the two texts settle it: "cannot open display" in the
    // errors means nobody was asked, "Always deny" in the output means a no to remember, and other
    // warnings leave it a plain Deny. The last row has the display error too, but with code 139 it
    // counts as a failure.
    const Case cases[] = {
        {"Deny", exited(1), "", "", AnswerSource::Dialog, false, false},
        {"Deny, with a warning of the toolkit's", exited(1), "",
         "(zenity:1): Gtk-WARNING **: theme parsing error\n", AnswerSource::Dialog, false, false},
        {"no display to open: nobody saw a window", exited(1), "", noDisplay,
         AnswerSource::DialogUnavailable, false, false},
        {"Always deny", exited(1), "Always deny\n", "", AnswerSource::Dialog, false, true},
        {"Allow, the first font and remember", exited(0), "1,remember\n", "", AnswerSource::Dialog,
         true, true},
        {"its own timeout", exited(5), "", "", AnswerSource::Timeout, false, false},
        {"killed", kKilled, "", "", AnswerSource::DialogFailed, false, false},
        {"crashed with another status", exited(139), "", noDisplay, AnswerSource::DialogFailed,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 2 is the number of fonts in the question, which sets the length of `chosen`.
        Answer answer = ZenityPrompt::Read(2, c.status, c.output, c.errors);
        EXPECT_EQ(answer.by, c.by);
        EXPECT_EQ(answer.allow, c.allow);
        EXPECT_EQ(answer.remember, c.remember);
        // The one case that allows has the output "1,remember", where fonts count from 1, giving
        // {true, false}. In the others nothing is chosen, so {allow, false} fits each row.
        EXPECT_EQ(answer.chosen, (std::vector<bool>{c.allow, false}));
    }
}

// A helper that fails is no answer: the next way is asked, and when none is left the question is
// declined as not asked, with a notification, never as the person's no.
TEST_F(PromptChainTest, AWayThatCouldNotAskHandsTheQuestionOn) {
    UseDisplay(Display::WaylandSocket);
    // The dialog reports a missing display by an exit status of its own, so its text is not what
    // the chain has to go by.
    InstallFailing("xtui-dialog", "xtui-dialog: no display", DialogPrompt::kNoDisplay);
    InstallFailing("zenity", "(zenity:1): Gtk-WARNING **: cannot open display: ", 1);
    Question question = MakeQuestion({"file:///fonts/One.otf"}, ClaimCheck::Matches);

    std::unique_ptr<PromptChain> withTerminal = Chain(true, true);
    EXPECT_FALSE(AskAndWait(*withTerminal, question)) << "the terminal asks now";
    EXPECT_STREQ(withTerminal->Name(), "terminal");
    // The question is still open at the terminal, so it is ended before a second chain asks with
    // the same loop and console.
    withTerminal->Withdraw("the test is over");

    std::unique_ptr<PromptChain> chain = Chain(false, true);
    std::optional<Answer> answer = AskAndWait(*chain, question);
    ASSERT_TRUE(answer);
    // Zenity's end by itself would read as DialogUnavailable, as ZenityEnd shows. Once no way is
    // left, the chain's own answer is DialogFailed.
    EXPECT_EQ(answer->by, AnswerSource::DialogFailed);
    EXPECT_STREQ(DeclineReason(answer->by), "could-not-ask");
    EXPECT_FALSE(answer->allow);
    // Both chains report to the same fDesktop, so one call in all also shows that the first chain
    // sent no notification when it handed the question on.
    ASSERT_EQ(fDesktop.calls.size(), 1u);
    EXPECT_NE(fDesktop.calls[0].notification.body.find("the dialog could not be shown"),
              std::string::npos)
        << fDesktop.calls[0].notification.body;
}

// The real helpers on a display whose socket is stale: both fail to open it, and the question is
// declined by the agent, not by the user.
TEST_F(PromptChainTest, AStaleDisplaySocketIsNoAnswerOfTheUsers) {
    const char* dialog = std::getenv("XTUI_TEST_DIALOG");
    if (!dialog || !*dialog) GTEST_SKIP() << "xtui-dialog is not built";
    std::filesystem::create_symlink(dialog, fBin / "xtui-dialog");
    // Zenity is optional: without it the chain has one helper fewer to try, and the expected
    // outcome is the same.
    if (fRealZenity) std::filesystem::create_symlink(*fRealZenity, fBin / "zenity");
    // DISPLAY stays unset through fNoX, so neither helper can fall back to an X server and really
    // show a window.
    fWayland.emplace("WAYLAND_DISPLAY", StaleSocket().c_str());
    std::unique_ptr<PromptChain> chain = Chain(false, true);
    std::optional<Answer> answer =
        AskAndWait(*chain, MakeQuestion({"file:///fonts/One.otf"}, ClaimCheck::Matches));
    ASSERT_TRUE(answer) << "neither helper ended";
    EXPECT_EQ(answer->by, AnswerSource::DialogFailed) << AnswerSourceName(answer->by);
    EXPECT_FALSE(IsFromUser(answer->by));
    EXPECT_EQ(fDesktop.calls.size(), 1u);
}

TEST_F(PromptChainTest, TheDialogBesideTheAgentComesBeforePATHs) {
    UseDisplay(Display::WaylandSocket);
    std::filesystem::path beside = fDirectory.Path("agent-bin");
    std::filesystem::create_directories(beside);
    std::ofstream(beside / "xtui-dialog") << "#!/bin/sh\nexit 1\n";
    ::chmod((beside / "xtui-dialog").c_str(), 0755);
    // The same name is now in both places, so `why` has to tell which of the two was taken.
    Install("xtui-dialog");
    struct Case {
        const char* what;
        std::string ownDirectory;
        const char* why;
    };
    // In the last row the agent's own directory is the very one on PATH, and the choice is then
    // reported as coming from PATH.
    const Case cases[] = {
        {"beside the agent", beside.string(), "xtui-dialog beside the agent ("},
        {"nothing beside the agent: PATH", fDirectory.Path("elsewhere").string(),
         "xtui-dialog on PATH ("},
        {"the agent's own directory on PATH", fBin.string(), "xtui-dialog on PATH ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<PromptChain> chain = Chain(true, true, c.ownDirectory);
        PromptChain::Choice choice = chain->Choose({});
        EXPECT_STREQ(NameOf(choice.asker), "dialog");
        // rfind with position 0 finds the text only at the very start, so this checks how the
        // reason begins and leaves what follows the bracket open.
        EXPECT_EQ(choice.why.rfind(c.why, 0), 0u) << choice.why;
    }
    // The copy in agent-bin is still there, but the next chain is given the default own directory
    // and so does not look at it.
    std::filesystem::remove(fBin / "xtui-dialog");
    Install("zenity");
    std::unique_ptr<PromptChain> chain = Chain(true, true);
    PromptChain::Choice zenity = chain->Choose({});
    EXPECT_STREQ(NameOf(zenity.asker), "zenity");
    EXPECT_NE(zenity.why.find("xtui-dialog is neither beside the agent nor on PATH"),
              std::string::npos)
        << zenity.why;
}

// A display that the session's manager learned after the agent started is used at the next
// question; one it no longer has is no longer looked for.
TEST_F(PromptChainTest, TheSessionsDisplayIsReadAgainAtEachQuestion) {
    UseDisplay(Display::None);
    // The function given to FollowSession captures this by reference, so each step changes what
    // the manager says by assigning to it.
    std::optional<std::vector<std::string>> session;  // what the manager says; nothing: unknown
    std::unique_ptr<PromptChain> chain = Chain(true, true);
    chain->FollowSession([&] { return session; });
    Install("xtui-dialog");
    std::string socket = fDirectory.Path("wayland-test").string();
    struct Step {
        const char* what;
        std::optional<std::vector<std::string>> session;
        const char* picked;
    };
    // The steps build on one another in a single chain. No list at all keeps the display learned
    // before, so the third step still picks the dialog, while an empty list is a real reply
    // without a display and takes it away.
    const Step steps[] = {
        {"no display yet", std::vector<std::string>{"HOME=/home/someone"}, "terminal"},
        {"the desktop told the manager", std::vector<std::string>{"WAYLAND_DISPLAY=" + socket},
         "dialog"},
        {"the manager cannot be asked: as it was", std::nullopt, "dialog"},
        {"the session ended", std::vector<std::string>{}, "terminal"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        session = step.session;
        chain->RefreshSession();
        EXPECT_STREQ(NameOf(chain->Pick(false)), step.picked);
    }
}

TEST(SessionDisplay, OnlyTheDisplaysVariablesInTheirForms) {
    struct Case {
        const char* what;
        std::string entry;
        const char* name;
        const char* taken;  // null: the variable stays unset
    };
    // A value of the wrong form is refused whole and not trimmed: ":0" followed by a line break
    // leaves DISPLAY unset. The PATH row looks up a name that is not set, because PATH itself is
    // compared after each case.
    const Case cases[] = {
        {"a local X display", "DISPLAY=:1", "DISPLAY", ":1"},
        {"an X display with a screen", "DISPLAY=host.example:10.0", "DISPLAY", "host.example:10.0"},
        {"a Wayland name", "WAYLAND_DISPLAY=wayland-1", "WAYLAND_DISPLAY", "wayland-1"},
        {"a Wayland path", "WAYLAND_DISPLAY=/run/user/1000/wayland-1", "WAYLAND_DISPLAY",
         "/run/user/1000/wayland-1"},
        {"an X authority file", "XAUTHORITY=/run/user/1000/xauth_abc", "XAUTHORITY",
         "/run/user/1000/xauth_abc"},
        {"a display that is a command", "DISPLAY=:0; rm -rf ~", "DISPLAY", nullptr},
        {"a display with a line break", "DISPLAY=:0\n", "DISPLAY", nullptr},
        {"a Wayland name that climbs out", "WAYLAND_DISPLAY=../../tmp/x", "WAYLAND_DISPLAY",
         nullptr},
        {"a Wayland path that climbs out", "WAYLAND_DISPLAY=/run/../tmp/x", "WAYLAND_DISPLAY",
         nullptr},
        {"a relative authority file", "XAUTHORITY=.Xauthority", "XAUTHORITY", nullptr},
        {"what would choose the program is never taken", "LD_PRELOAD=/tmp/evil.so", "LD_PRELOAD",
         nullptr},
        {"nor the search path", "PATH=/tmp/evil", "XTUI_TEST_NOT_SET", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The four variables start out unset in each case, so finding one unset afterwards means
        // that the entry was refused, and a value can only have come from the entry.
        ScopedVariable display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr),
            authority("XAUTHORITY", nullptr), preload("LD_PRELOAD", nullptr);
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        AdoptSessionDisplay({c.entry});
        const char* now = std::getenv(c.name);
        // In the else branch `now` is printed only if the check fails, which is when it is not
        // null.
        if (c.taken) EXPECT_STREQ(now, c.taken);
        else EXPECT_EQ(now, nullptr) << now;
        EXPECT_EQ(std::getenv("PATH") ? std::getenv("PATH") : "", path);
    }
}

}  // namespace
