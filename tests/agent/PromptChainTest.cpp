// SPDX-License-Identifier: MIT
// Which way the agent picks to ask, from what the session has at the time of the question: a
// display (Wayland or X), xtui-dialog and zenity on PATH, a terminal, and --ask terminal. The
// test makes its own PATH and display, so nothing of the machine's can be picked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
#include "NoticePresenter.h"
#include "PromptChain.h"

namespace {

using namespace std::chrono_literals;

enum class Display { None, WaylandSocket, WaylandMissing, WaylandByName, XRemote, XMissing };

class PromptChainTest : public ::testing::Test {
protected:
    // A stand-in program on the test's PATH (never run: only found).
    void Install(const std::string& name, mode_t mode = 0755) {
        std::filesystem::path path = fBin / name;
        std::ofstream(path) << "#!/bin/sh\nexit 1\n";
        ::chmod(path.c_str(), mode);
    }

    // The environment of a session with `display`, for the life of the returned objects.
    void UseDisplay(Display display) {
        fRuntime.reset();
        fWayland.reset();
        fX.reset();
        std::string socket = fDirectory.Path("wayland-test").string();
        std::ofstream(socket).close();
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
            case Display::XRemote: fX.emplace("DISPLAY", "displayhost.example:0"); break;
            case Display::XMissing: fX.emplace("DISPLAY", ":99873"); break;
        }
    }

    std::unique_ptr<PromptChain> Chain(bool withTerminal, bool desktop) {
        auto timeout = 60s;
        std::unique_ptr<TerminalPrompt> terminal;
        if (withTerminal)
            terminal =
                std::make_unique<TerminalPrompt>(fLoop, fConsole, fTerminalRead.get(), timeout);
        return std::make_unique<PromptChain>(
            fConsole, fNotices, std::make_unique<DialogPrompt>(fLoop, fConsole, fReaper, timeout),
            std::make_unique<ZenityPrompt>(fLoop, fConsole, fReaper, timeout), std::move(terminal),
            desktop);
    }

    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        fTerminalRead = zel::Fd(ends[0]);
        fTerminalWrite = zel::Fd(ends[1]);
        std::filesystem::create_directories(fBin);
    }

    ScratchDirectory fDirectory;
    std::filesystem::path fBin = fDirectory.Path("bin");
    ScopedVariable fPath{"PATH", fBin.c_str()};
    ScopedVariable fNoWayland{"WAYLAND_DISPLAY", nullptr};
    ScopedVariable fNoX{"DISPLAY", nullptr};
    std::optional<ScopedVariable> fRuntime, fWayland, fX;
    EventLoop fLoop;
    Console fConsole;
    ChildReaper fReaper;
    RecordingSender fDesktop;
    NoticePresenter fNotices{fConsole, &fDesktop};
    zel::Fd fTerminalRead, fTerminalWrite;  // the terminal's input, a pipe of the test's
};

const char* NameOf(const QuestionAsker* asker) { return asker ? asker->Name() : "none"; }

TEST_F(PromptChainTest, PicksTheFirstWayThatIsThere) {
    struct Case {
        const char* what;
        Display display;
        bool dialog, zenity, terminal;
        bool desktop;      // false: --ask terminal
        bool skipDialog;   // the dialog found no display after all
        const char* picked;
    };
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
        std::filesystem::remove_all(fBin);
        std::filesystem::create_directories(fBin);
        if (c.dialog) Install("xtui-dialog");
        if (c.zenity) Install("zenity");
        UseDisplay(c.display);
        EXPECT_STREQ(NameOf(Chain(c.terminal, c.desktop)->Pick(c.skipDialog)), c.picked);
    }
}

TEST_F(PromptChainTest, OnlyExecutableFilesOnAbsolutePathEntriesCount) {
    UseDisplay(Display::WaylandSocket);
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> make;
        const char* picked;
    };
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
    std::filesystem::current_path(fDirectory.Root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(fBin);
        std::filesystem::create_directories(fBin);
        c.make();
        ScopedVariable path("PATH", c.path.c_str());
        EXPECT_STREQ(NameOf(Chain(true, true)->Pick(false)), c.picked);
    }
    std::filesystem::current_path(here);
}

TEST_F(PromptChainTest, AQuestionWithNoWayToAskIsDeclinedAndTheUserTold) {
    UseDisplay(Display::WaylandSocket);
    std::unique_ptr<PromptChain> chain = Chain(false, true);
    Question question = MakeQuestion({"file:///fonts/One.otf", "file:///fonts/Two.otf"},
                                     ClaimCheck::Matches);
    std::optional<Answer> answer;
    chain->Ask(question, [&](Answer given) { answer = std::move(given); });
    ASSERT_TRUE(answer) << "declined at once, not left open";
    EXPECT_EQ(answer->by, AnswerSource::NoPrompt);
    EXPECT_FALSE(answer->allow);
    EXPECT_EQ(answer->chosen, std::vector<bool>(2, false));
    ASSERT_EQ(fDesktop.calls.size(), 1u);
    EXPECT_EQ(fDesktop.calls[0].notification.summary, "A font request was declined");
    EXPECT_NE(fDesktop.calls[0].notification.body.find("install xtui-dialog or zenity"),
              std::string::npos)
        << fDesktop.calls[0].notification.body;
}

}  // namespace
