// SPDX-License-Identifier: MIT
// The conformance kit run the way an implementer runs it: against our agent and our library it
// passes every case; against the broken test agent and client it fails exactly the cases each of
// their faults breaks, and no other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelFd.h>
#include <zel/ZelRef.h>

#include "ZelJSON.h"

namespace {

using Clock = std::chrono::steady_clock;
// Stretches the waits the tests and the kit allow: agent start-up, RunToEnd's limits, the kit's
// slack, reply wait and timeout. The 0.5 and 1 second client deadlines are not multiplied, because
// agent and kit must be given equal values.
constexpr int kTimeFactor = XTUI_TEST_TIME_FACTOR;

// A directory of the test's own: runtime, state and home, nothing of the machine's session.
class Sandbox {
public:
    Sandbox() {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and the
        // same string then holds the final path.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xtui-kit-XXXXXX";
        fRoot = mkdtemp(pattern.data()) ? pattern : "";
        chmod(fRoot.c_str(), 0700);
        for (const char* sub : {"/run", "/state", "/home"}) mkdir((fRoot + sub).c_str(), 0700);
    }
    ~Sandbox() {
        // The error_code overload reports a failed removal instead of throwing it; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(fRoot, ignored);
    }
    // Has to match the path the agent derives from the XDG_RUNTIME_DIR given in Environment(),
    // since Agent takes the appearance of this file as the sign of readiness.
    std::string Socket() const { return fRoot + "/run/zel/org.xtui.UIAgent.sock"; }
    const std::string& Root() const { return fRoot; }
    // The environment of every process of the test: no display, no bus, English.
    std::vector<std::string> Environment() const {
        // This is the complete environment: Spawn hands it over as envp, so a variable of the
        // calling shell does not reach the child unless it is listed here.
        return {"XDG_RUNTIME_DIR=" + fRoot + "/run",
                "XDG_STATE_HOME=" + fRoot + "/state",
                "HOME=" + fRoot + "/home",
                "PATH=/usr/bin:/bin",
                "LANG=C.UTF-8",
                "TMPDIR=" + fRoot};
    }

private:
    std::string fRoot;
};

// Returns the child's pid, or -1 if it could not be started. argv[0] has to be a path, as
// posix_spawn does not search PATH. A negative outFd leaves the child on the test's own standard
// output. The pointer arrays borrow the strings of argv and env, which live until the call
// returns.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are opened close-on-exec, but the copy dup2 makes on descriptor 1 is not, so
    // standard output is the one pipe end the child keeps.
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to its end (at most `seconds`), its standard output returned.
std::string RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int seconds, int* status) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    zel::Fd output(pipeFds[0]), childEnd(pipeFds[1]);
    pid_t pid = Spawn(argv, env, childEnd.get());
    childEnd.Reset();  // the child's copy alone: its exit ends the read
    std::string out;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds * kTimeFactor);
    for (;;) {
        // Waits at most 100 ms at a time, so the deadline below is also checked while the child
        // prints nothing.
        pollfd p = {output.get(), POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = read(output.get(), buffer, sizeof buffer);
            // Zero means end of file: no process holds the write end any more. After a failed
            // spawn this is met at once, because childEnd was the last copy, so the kill below is
            // not reached with a pid of -1, which would signal every process it may.
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    // Closed before the wait, so a child that is still writing gets an error or SIGPIPE instead of
    // blocking on a full pipe that nobody reads.
    output.Reset();
    *status = -1;
    if (pid > 0) waitpid(pid, status, 0);
    return out;
}

// An agent for one case, stopped when it goes.
class Agent {
public:
    Agent(const Sandbox& sandbox, const std::vector<std::string>& argv) {
        std::vector<std::string> env = sandbox.Environment();
        // A PATH of its own, empty: no zenity or dialog of the machine's to ask in.
        const std::string bin = sandbox.Root() + "/bin";
        mkdir(bin.c_str(), 0700);
        for (std::string& variable : env)
            if (variable.rfind("PATH=", 0) == 0) variable = "PATH=" + bin;
        fPid = Spawn(argv, env, -1);
        const auto deadline = Clock::now() + std::chrono::seconds(20 * kTimeFactor);
        struct stat s = {};
        // Looks for the socket every 10 ms without connecting to it. The child itself is not
        // watched, so an agent that exits early shows up as ready() being false once the time is
        // over.
        while (Clock::now() < deadline && lstat(sandbox.Socket().c_str(), &s) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fReady = lstat(sandbox.Socket().c_str(), &s) == 0;
    }
    ~Agent() {
        if (fPid <= 0) return;
        // SIGTERM asks for an orderly stop, and waitpid then reaps the child, so the agent is gone
        // before the next case starts its own.
        kill(fPid, SIGTERM);
        waitpid(fPid, nullptr, 0);
    }
    bool ready() const { return fReady; }

private:
    pid_t fPid = -1;
    bool fReady = false;
};

struct Verdict {
    int status = -1;
    std::string output;
    std::set<std::string> failed;
    // Stays -1 when the output was not a JSON dictionary, which keeps that apart from a document
    // in which 0 cases passed.
    int passed = -1;
};

// The kit's JSON document: which cases failed.
Verdict Judge(const std::string& output, int status) {
    Verdict verdict;
    // A kit that was killed or never started gives -1, which matches neither expected exit status.
    // SIGKILL leaves a raw status of 9, and RunToEnd's preset -1 does not read as a normal exit
    // either.
    verdict.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    verdict.output = output;
    std::string error;
    auto document = zel::Ref<const void>::Adopt(ZelJSONCreateValue(output, &error));
    // Unreadable output leaves `failed` empty, just as a clean pass does. Callers therefore have
    // to check the status or `passed` as well as the set.
    if (!document || ZelGetTypeID(document.get()) != ZelDictionaryGetTypeID()) return verdict;
    auto root = static_cast<const __ZelDictionary*>(document.get());
    auto cases =
        static_cast<const __ZelArray*>(ZelDictionaryGetValue(root, ZelStringGetConstant("cases")));
    verdict.passed = 0;
    for (ZelIndex i = 0; cases && i < ZelArrayGetCount(cases); ++i) {
        auto entry = static_cast<const __ZelDictionary*>(ZelArrayGetValueAtIndex(cases, i));
        auto name = static_cast<const __ZelString*>(
            ZelDictionaryGetValue(entry, ZelStringGetConstant("name")));
        // Compares with the one shared true object by pointer. A missing "ok" or a value of
        // another type counts as a failure.
        if (ZelDictionaryGetValue(entry, ZelStringGetConstant("ok")) == kZelBooleanTrue) {
            ++verdict.passed;
            continue;
        }
        ZelIndex length = 0;
        const char* text = ZelStringGetUTF8Ptr(name, &length);
        verdict.failed.insert(std::string(text, static_cast<size_t>(length)));
    }
    return verdict;
}

// Short deadlines on both sides (the agents below are started with the same), slack for a
// loaded machine.
std::vector<std::string> AgentKit(const std::string& answer) {
    // The two deadlines repeat what the agents run with: --client-deadlines 0.5,1 for xtui-agent,
    // frameDeadline and silentDeadline in BrokenAgent.cpp. With a time factor of 2 the slack
    // becomes 6 and the reply wait 10, while the deadlines stay as they are.
    const std::string slack = std::to_string(3 * kTimeFactor);
    return {XTUI_CHECK,
            "agent",
            "--json",
            "--answer",
            answer,
            "--frame-deadline",
            "0.5",
            "--silent-deadline",
            "1",
            "--slack",
            slack,
            "--reply-wait",
            std::to_string(5 * kTimeFactor)};
}

struct AgentCase {
    const char* what;
    std::vector<std::string> agent;
    const char* answer;
    // The exact set of case names that must fail; empty means the kit must exit with 0.
    std::set<std::string> failing;
};

// Gives each case a new sandbox and agent, so nothing remembered in one reaches the next. The
// ASSERT macros return from this function, so a failed set-up also skips the cases after it, while
// a failed EXPECT lets them run.
void RunAgentCases(const std::vector<AgentCase>& cases) {
    for (const AgentCase& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        if (std::string(c.answer) == "remembered") {
            // An allow kept for the kit's own executable, as the kernel names it.
            char kit[PATH_MAX] = {};
            ASSERT_TRUE(realpath(XTUI_CHECK, kit));
            const std::string store = sandbox.Root() + "/state/xtui";
            ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
            // The temporary stream is destroyed at the end of this statement, so the line is
            // written out and the file closed before its mode is set and the agent starts.
            std::ofstream(store + "/remembered-answers") << "allow\t" << kit << "\n";
            chmod((store + "/remembered-answers").c_str(), 0600);
        }
        // Declared after the sandbox and so destroyed before it: the agent has stopped by the time
        // its directories are removed.
        Agent agent(sandbox, c.agent);
        ASSERT_TRUE(agent.ready());
        int status = 0;
        std::string output = RunToEnd(AgentKit(c.answer), sandbox.Environment(), 120, &status);
        Verdict verdict = Judge(output, status);
        // Compares whole sets, so an additional failure is an error just like a missing one. The
        // floor on passed cases below catches a kit that stopped early or ran next to nothing.
        EXPECT_EQ(verdict.failed, c.failing) << verdict.output;
        EXPECT_GT(verdict.passed, 20) << verdict.output;
        EXPECT_EQ(verdict.status, c.failing.empty() ? 0 : 1) << verdict.output;
    }
}

TEST(KitTest, AgentKitPassesOurAgent) {
    RunAgentCases({
        {"xtui-agent --answer allow",
         {XTUI_AGENT, "--answer", "allow", "--notify", "terminal", "--client-deadlines", "0.5,1"},
         "allow",
         {}},
        {"xtui-agent --answer deny",
         {XTUI_AGENT, "--answer", "deny", "--notify", "terminal", "--client-deadlines", "0.5,1"},
         "deny",
         {}},
        // The kit's answer check itself: an agent that denies fails where an allow was due.
        {"xtui-agent --answer deny, checked for allow",
         {XTUI_AGENT, "--answer", "deny", "--notify", "terminal", "--client-deadlines", "0.5,1"},
         "allow",
         {"confirm.1", "confirm.100", "confirm.10000", "pipeline", "identity.exec"}},
        // Answers from memory for the kit's own questions; the exec'd process of identity.exec
        // is another program, which nobody is there to ask: a no.
        {"xtui-agent with a remembered allow and no way to ask",
         {XTUI_AGENT, "--notify", "terminal", "--client-deadlines", "0.5,1"},
         "remembered",
         {}},
    });
}

TEST(KitTest, AgentKitFailsExactlyWhatTheBrokenAgentBreaks) {
    // The faults are bound to the number of fonts: foreign-url starts at 100, so confirm.1 still
    // passes while confirm.100 and confirm.10000 fail, and trailing-bytes needs exactly 3, which
    // only the pipeline case shows. The run without a fault proves that the other failures come
    // from the fault.
    RunAgentCases({
        {"the broken agent without a fault", {KIT_BROKEN_AGENT}, "allow", {}},
        {"confirms a URL it was not offered",
         {KIT_BROKEN_AGENT, "--break", "foreign-url"},
         "allow",
         {"confirm.100", "confirm.10000"}},
        {"leaves a two-way request of another id unanswered",
         {KIT_BROKEN_AGENT, "--break", "ignore-other-ids"},
         "allow",
         {"confirm.other-id"}},
        {"never closes a silent connection",
         {KIT_BROKEN_AGENT, "--break", "keep-silent"},
         "allow",
         {"deadline.silent"}},
        {"writes bytes after a reply's root",
         {KIT_BROKEN_AGENT, "--break", "trailing-bytes"},
         "allow",
         {"pipeline"}},
    });
}

TEST(KitTest, ClientKitPassesOurLibraryThroughEveryReplyShape) {
    // What each program makes of each reply: xtui's exit status (xtui(1)), the small client's
    // count of confirmed fonts. Damaged replies are no answer: nothing confirmed.
    struct Case {
        // The small client returns its count, so a refusal and a damaged reply are both 0 there;
        // xtui tells them apart as 1 and 3. For "not-offered" the count stays at the 3 fonts
        // offered.
        const char* shape;
        int xtui;
        int small;
    } cases[] = {
        {"yes", 0, 3},
        {"some", 0, 1},
        {"no", 1, 0},
        {"suppress", 1, 0},
        {"number-result", 0, 3},
        {"not-offered", 0, 3},
        {"non-url", 3, 0},
        {"cut", 3, 0},
        {"trailing", 3, 0},
        {"not-dictionary", 3, 0},
        {"empty-body", 3, 0},
        {"bad-magic", 3, 0},
        {"wrong-sequence", 3, 0},
        {"wrong-id", 3, 0},
        {"close", 3, 0},
    };
    for (const Case& c : cases) {
        for (bool small : {false, true}) {
            SCOPED_TRACE(std::string(c.shape) + (small ? ", small C client" : ", xtui"));
            Sandbox sandbox;
            // No Agent is started here, as the kit plays the answering side itself. It compares
            // the client's exit status with --expect-exit, so the status checked below is the
            // kit's own and has to be 0 even where the client ends with 3.
            std::vector<std::string> argv = {XTUI_CHECK,
                                             "client",
                                             "--json",
                                             "--reply",
                                             c.shape,
                                             "--expect-exit",
                                             std::to_string(small ? c.small : c.xtui),
                                             "--"};
            if (small) argv.push_back(KIT_SMALL_CLIENT);
            else {
                argv.insert(argv.end(), {XTUI_CLI, "confirm", "https://fonts.example.org/a.otf",
                                         "https://fonts.example.org/b.otf"});
            }
            int status = 0;
            std::string output = RunToEnd(argv, sandbox.Environment(), 60, &status);
            Verdict verdict = Judge(output, status);
            EXPECT_EQ(verdict.failed, std::set<std::string>{}) << verdict.output;
            EXPECT_GE(verdict.passed, 10) << verdict.output;
            EXPECT_EQ(verdict.status, 0) << verdict.output;
        }
    }
}

// A reply that never comes: the library waits (its 1000 s), so the kit stops it and counts the
// wait in its favour.
TEST(KitTest, ClientKitCountsAWaitForAReplyThatNeverComes) {
    Sandbox sandbox;
    int status = 0;
    // The kit's timeout of 2 seconds times the factor lies far below the 60 allowed to RunToEnd,
    // so the kit ends the wait and still gets to print its verdict.
    std::string output = RunToEnd({XTUI_CHECK, "client", "--json", "--reply", "none", "--timeout",
                                   std::to_string(2 * kTimeFactor), "--", KIT_SMALL_CLIENT},
                                  sandbox.Environment(), 60, &status);
    Verdict verdict = Judge(output, status);
    EXPECT_EQ(verdict.failed, std::set<std::string>{}) << verdict.output;
    // An empty set of failures would not show that this case ran at all, so its entry is looked up
    // in the raw text. The match depends on the kit writing name, section and ok in this order and
    // without spaces.
    EXPECT_NE(verdict.output.find("\"client.waits-for-reply\",\"section\":\"5.2, 7\",\"ok\":true"),
              std::string::npos)
        << verdict.output;
    EXPECT_EQ(verdict.status, 0) << verdict.output;
}

TEST(KitTest, ClientKitFailsExactlyWhatTheBrokenClientBreaks) {
    struct Case {
        const char* fault;
        std::set<std::string> failing;
    } cases[] = {
        {"none", {}},
        {"sequence-0", {"client.sequence"}},
        {"reply-mode", {"client.reply-mode"}},
        {"keys-order", {"client.keys"}},
        {"trailing-body", {"client.body"}},
        {"gives-up", {"client.waits-for-reply"}},
        {"candidate-type", {"client.types"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Sandbox sandbox;
        int status = 0;
        std::string output =
            RunToEnd({XTUI_CHECK, "client", "--json", "--", KIT_BROKEN_CLIENT, c.fault},
                     sandbox.Environment(), 60, &status);
        Verdict verdict = Judge(output, status);
        EXPECT_EQ(verdict.failed, c.failing) << verdict.output;
        // For "none" this check also rules out unreadable output, which would leave the set of
        // failures empty as well.
        EXPECT_EQ(verdict.status, c.failing.empty() ? 0 : 1) << verdict.output;
    }
}

}  // namespace
