// xtui-agent: the reference UI agent. Registers the agent port for this user, answers the
// auto-activation questions (fixed answer, remembered answer, terminal prompt or dialog) and
// shows the notices. `xtui-agent --help` and xtui-agent(1) describe the options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <zel/ZelApplication.h>
#include <zel/ZelLog.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>
#include <zel/ZelString.h>

#include "AgentOptions.h"
#include "AgentService.h"
#include "ChildProcess.h"
#include "Console.h"
#include "DesktopNotifications.h"
#include "DisplayText.h"
#include "EventLoop.h"
#include "MessageLog.h"
#include "NoticePresenter.h"
#include "PromptChain.h"
#include "RememberedAnswers.h"
#include "ServiceManager.h"
#include "TerminalPrompt.h"
#include "Translation.h"
#include "XTUIProtocol.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitAlreadyRunning = 2;
constexpr int kExitUsage = 64;

// Signals reach the loop through a pipe: the handler only writes the signal's number.
int gSignalPipe = -1;

void OnSignal(int signal) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(gSignalPipe, &number, 1);
    errno = saved;
}

bool InstallSignalHandlers(zel::Fd& readEnd, zel::Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    gSignalPipe = writeEnd.get();
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// The platform library's lines go out through the console, under one rate limit of their own: a
// client that sends bad frames in a loop must not flood the journal through them either.
void LibraryLogSink(int32_t, const char* line, void* context) {
    static_cast<Console*>(context)->StatusFor(Console::kLibraryLines, line);
}

// Installs the sink for the life of the console it writes to.
class LibraryLogToConsole {
public:
    explicit LibraryLogToConsole(Console& console) { ZelLogSetSink(LibraryLogSink, &console); }
    ~LibraryLogToConsole() { ZelLogSetSink(nullptr, nullptr); }
    LibraryLogToConsole(const LibraryLogToConsole&) = delete;
    LibraryLogToConsole& operator=(const LibraryLogToConsole&) = delete;
};

// Lines dropped by the rate limits are reported about a second later, in one line per client.
class SuppressedReport {
public:
    SuppressedReport(EventLoop& loop, Console& console, MessageLog* log)
        : fLoop(loop), fConsole(console), fLog(log) {}
    ~SuppressedReport() { ReportNow(); }
    void ScheduleIfNeeded() {
        if (fTimer || !(fConsole.HasSuppressed() || (fLog && fLog->HasSuppressed()))) return;
        fTimer = fLoop.AddTimer(EventLoop::Clock::now() + std::chrono::seconds(1), [this] {
            fTimer = 0;
            ReportNow();
        });
    }
    void ReportNow() {
        fConsole.ReportSuppressed();
        if (fLog) fLog->ReportSuppressed();
    }

private:
    EventLoop& fLoop;
    Console& fConsole;
    MessageLog* fLog;
    EventLoop::TimerID fTimer = 0;
};

// Descriptors kept apart from the clients: the log, the dialog's and notices' pipes, the port's
// own, standard streams.
constexpr rlim_t kReservedDescriptors = 64;
// Clients served at once, when descriptors allow: a program may ask from over a thousand threads.
constexpr rlim_t kMostConnections = 4096;

// A user session starts services with a soft descriptor limit of 1024 and a much higher hard one;
// the agent takes what it may. The soft limit now.
rlim_t RaiseDescriptorLimit() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

// The agent's limits for its clients (docs/agent.md lists them): the port's defaults, with as
// many connections as the descriptors allow below a reserve.
void SetClientLimits(__ZelMessagePort* port, rlim_t descriptors) {
    ZelMessagePortLimits limits;
    ZelMessagePortGetDefaultLimits(&limits);
    rlim_t connections = descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                                : descriptors / 2;
    limits.maxConnections =
        static_cast<uint32_t>(std::max<rlim_t>(1, std::min(connections, kMostConnections)));
    ZelMessagePortSetLimits(port, &limits);
}

std::string SocketPath() {
    auto path =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
    return path ? TextOfString(path.get()) : std::string("(no per-user directory)");
}

pid_t RunningAgentPID() {
    auto remote = zel::Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    return remote ? ZelMessagePortGetPeerPID(remote.get()) : -1;
}

// Names the directory that failed, so that the user knows which one to look at (with no
// XDG_RUNTIME_DIR it is one in /tmp, where another user may have planted it).
std::string BadDirectoryFailure() {
    auto failed = zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopyFailedDirectory());
    std::string which = failed ? " " + SafeForDisplay(TextOfString(failed.get()), 1000) : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return "the per-user socket directory" + which +
           " fails its checks (a directory of this user, mode 0700, no symbolic link); " +
           (runtime && *runtime ? "check XDG_RUNTIME_DIR"
                                : "XDG_RUNTIME_DIR is not set, so the directory in /tmp is used");
}

std::string RegisterFailure(int32_t error) {
    switch (error) {
        case kZelMessagePortRegisterBadName: return "the port name is not valid";
        case kZelMessagePortRegisterBadDirectory: return BadDirectoryFailure();
        case kZelMessagePortRegisterBadListener:
            return "the socket passed by the service manager does not listen at that path "
                   "(check ListenStream= of xtui-agent.socket)";
        default: return "a system error";
    }
}

// The agent port's socket when systemd's socket unit holds it: the socket was passed to this
// agent, or the unit is waiting for the first client to start the agent it runs.
__ZelMessagePort* TakeOverPassedListener(Console& console, const PassedListener& passed, void* info,
                                         int* exitStatus) {
    int32_t error = kZelMessagePortRegisterOK;
    __ZelMessagePort* port = nullptr;
    if (passed.problem.empty()) {
        port = ZelMessagePortCreateLocalWithListener(kZelAllocatorDefault, kXTUIAgentPortName,
                                                     passed.fd, AgentService::OnRequest,
                                                     AgentService::OnWithdrawn, info, &error);
        if (port) return port;
    }
    if (error == kZelMessagePortRegisterNameInUse) {
        console.Status(
            "another agent, started by hand, already serves this user; the socket "
            "unit's agent leaves the port to it");
        *exitStatus = kExitAlreadyRunning;
    } else {
        console.Status("cannot take over the socket of " + std::string(kXTUIAgentPortNameText) +
                       ": " + (passed.problem.empty() ? RegisterFailure(error) : passed.problem));
        *exitStatus = kExitError;
    }
    return nullptr;
}

// Registers the agent port, or takes over the socket that socket activation passed; with
// `replace`, a running agent is asked to stop first. Null with the exit status in *exitStatus when
// the agent cannot start.
__ZelMessagePort* RegisterAgentPort(Console& console, bool replace, void* info, int* exitStatus) {
    PassedListener passed = TakePassedListener();
    if (passed.fd >= 0 || !passed.problem.empty())
        return TakeOverPassedListener(console, passed, info, exitStatus);

    int32_t error = kZelMessagePortRegisterOK;
    auto create = [&] {
        return ZelMessagePortCreateLocal(kZelAllocatorDefault, kXTUIAgentPortName,
                                         AgentService::OnRequest, AgentService::OnWithdrawn, info,
                                         &error);
    };
    __ZelMessagePort* port = create();
    if (port) return port;
    if (error != kZelMessagePortRegisterNameInUse) {
        console.Status("cannot register " + std::string(kXTUIAgentPortNameText) + " at " +
                       SocketPath() + ": " + RegisterFailure(error));
        *exitStatus = kExitError;
        return nullptr;
    }
    pid_t running = RunningAgentPID();
    std::string who = running > 0 ? "pid " + std::to_string(running) : "pid unknown";
    // A socket that systemd's socket unit made is listened on by the service manager itself (its
    // pid is what the socket reports, even while the agent it started serves): never signal it.
    std::string holder = ProcessName(running);
    if (running > 0 && !holder.empty() && holder != "xtui-agent") {
        console.Status("the port's socket " + SocketPath() + " is held by " + holder + " (" + who +
                       "), not by an agent: the socket unit xtui-agent.socket owns it and starts "
                       "the agent for the first client. Stop both units (systemctl --user stop "
                       "xtui-agent.socket xtui-agent.service) to run an agent by hand.");
        *exitStatus = kExitAlreadyRunning;
        return nullptr;
    }
    if (!replace) {
        console.Status("another agent is already running for this user (" + who + ", socket " +
                       SocketPath() + "). Stop it first, or start with --replace to take over.");
        *exitStatus = kExitAlreadyRunning;
        return nullptr;
    }
    if (running > 0 && running != ::getpid()) {
        console.Status("asking the running agent (" + who + ") to stop");
        ::kill(running, SIGTERM);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if ((port = create())) return port;
        if (error != kZelMessagePortRegisterNameInUse) break;
    }
    console.Status(error == kZelMessagePortRegisterNameInUse
                       ? "the running agent (" + who + ") did not stop within 10 s"
                       : std::string("cannot register the port: ") + RegisterFailure(error));
    *exitStatus = error == kZelMessagePortRegisterNameInUse ? kExitAlreadyRunning : kExitError;
    return nullptr;
}

int ListRemembered() {
    std::optional<std::string> path = RememberedAnswers::DefaultPath();
    if (!path) {
        std::fputs(_("xtui-agent: neither XDG_STATE_HOME nor HOME is set\n"), stderr);
        return kExitError;
    }
    auto entries = RememberedAnswers(*path).All();
    if (entries.empty()) std::printf("no remembered answers (%s)\n", path->c_str());
    for (const auto& [executable, allow] : entries)
        std::printf("%s\t%s\n", allow ? "allow" : "deny", SafeForDisplay(executable, 4096).c_str());
    return 0;
}

int Forget(const std::string& application) {
    std::optional<std::string> path = RememberedAnswers::DefaultPath();
    if (!path) {
        std::fputs(_("xtui-agent: neither XDG_STATE_HOME nor HOME is set\n"), stderr);
        return kExitError;
    }
    std::string removed, error;
    if (!RememberedAnswers(*path).Forget(application, &removed, &error)) {
        std::fprintf(stderr, "xtui-agent: %s\n", error.c_str());
        return kExitError;
    }
    std::printf("forgot %s\n", SafeForDisplay(removed, 4096).c_str());
    return 0;
}

int Serve(const AgentOptions& options) {
    Console console;
    LibraryLogToConsole libraryLines(console);
    zel::Fd signalRead, signalWrite;
    if (!InstallSignalHandlers(signalRead, signalWrite)) {
        console.Status(std::string("cannot set up signal handling: ") + std::strerror(errno));
        return kExitError;
    }

    std::unique_ptr<MessageLog> log;
    if (!options.logPath.empty()) {
        std::string error;
        if (!(log = MessageLog::Open(options.logPath, &error))) {
            console.Status(error);
            return kExitError;
        }
    }

    EventLoop loop;
    SuppressedReport suppressed(loop, console, log.get());
    ChildReaper reaper;
    // Desktop notifications in a graphical session; the console line is there either way.
    std::unique_ptr<DesktopNotifications> desktop;
    if (options.desktopNotices && HasDisplay()) desktop = DesktopNotifications::Connect(loop);
    NoticePresenter notices(console, desktop.get());

    std::chrono::seconds timeout(options.timeoutSeconds);
    bool onTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
    std::unique_ptr<PromptChain> asker;
    std::string howAsked;
    if (options.fixedAnswer) {
        howAsked = *options.fixedAnswer ? "every question allowed (--answer allow)"
                                        : "every question denied (--answer deny)";
    } else {
        bool terminalOnly = options.ask == AgentOptions::Ask::Terminal;
        bool useTerminal = terminalOnly || (options.ask == AgentOptions::Ask::Auto && onTerminal);
        if (terminalOnly && !::isatty(STDIN_FILENO)) {
            console.Status("--ask terminal needs a terminal on standard input");
            return kExitUsage;
        }
        std::unique_ptr<TerminalPrompt> terminal;
        if (useTerminal)
            terminal = std::make_unique<TerminalPrompt>(loop, console, STDIN_FILENO, timeout);
        asker = std::make_unique<PromptChain>(
            console, notices, std::make_unique<DialogPrompt>(loop, console, reaper, timeout),
            std::make_unique<ZenityPrompt>(loop, console, reaper, timeout), std::move(terminal),
            !terminalOnly);
        QuestionAsker* now = asker->Pick(false);
        howAsked = !now ? "no way to ask yet (no display with xtui-dialog or zenity, "
                          "no terminal): questions are declined"
                   : std::string(now->Name()) == "terminal" ? "questions asked on this terminal"
                                                            : "questions asked in dialogs";
        howAsked += "; the way to ask is looked for at each question";
    }

    std::optional<RememberedAnswers> remembered;
    if (!options.fixedAnswer) {
        if (std::optional<std::string> path = RememberedAnswers::DefaultPath())
            remembered.emplace(*path);
        else console.Status("neither XDG_STATE_HOME nor HOME is set: answers are not remembered");
    }

    AgentServiceSettings settings;
    settings.fixedAnswer = options.fixedAnswer;
    settings.asker = asker.get();
    settings.remembered = remembered ? &*remembered : nullptr;
    settings.log = log.get();
    AgentService service(console, notices, settings);

    rlim_t descriptors = RaiseDescriptorLimit();
    int exitStatus = 0;
    __ZelMessagePort* port = RegisterAgentPort(console, options.replace, &service, &exitStatus);
    if (!port) return exitStatus;
    SetClientLimits(port, descriptors);

    std::string serving = "serving " + std::string(kXTUIAgentPortNameText) + " at " + SocketPath() +
                          " (pid " + std::to_string(::getpid()) + "); " + howAsked;
    console.Status(serving);
    NotifyReady(serving);

    loop.Watch(ZelMessagePortGetFileDescriptor(port), POLLIN, [port, &suppressed](short) {
        ZelMessagePortDispatch(port, 0);
        suppressed.ScheduleIfNeeded();
    });
    int stopSignal = 0;
    loop.Watch(signalRead.get(), POLLIN, [&](short) {
        unsigned char numbers[64];
        ssize_t n = ::read(signalRead.get(), numbers, sizeof numbers);
        bool childEnded = false;
        for (ssize_t i = 0; i < n; ++i) {
            if (numbers[i] == SIGCHLD) childEnded = true;
            else stopSignal = numbers[i];
        }
        if (childEnded) reaper.ReapExited();
        if (stopSignal) loop.Stop();
    });
    loop.Run();

    if (stopSignal) console.Status(std::string("stopping (") + ::strsignal(stopSignal) + ")");
    NotifyStopping();
    service.Shutdown();
    ZelMessagePortInvalidate(port);
    ZelRelease(port);
    reaper.TerminateAll();
    return 0;
}

}  // namespace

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
        case AgentOptions::Action::Forget: return Forget(options->forget);
        case AgentOptions::Action::Serve: break;
    }
    ZelApplicationLoad();
    return Serve(*options);
}
