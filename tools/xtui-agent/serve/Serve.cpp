// SPDX-License-Identifier: MIT
#include "Serve.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <zel/ZelFd.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>

#include "AgentService.h"
#include "ChildProcess.h"
#include "Console.h"
#include "DescriptorLimits.h"
#include "DesktopNotifications.h"
#include "DisplayPresence.h"
#include "EventLoop.h"
#include "ExitStatus.h"
#include "LibraryLogToConsole.h"
#include "MessageLog.h"
#include "NoticePresenter.h"
#include "PortRegistration.h"
#include "PromptChain.h"
#include "SessionEnvironment.h"
#include "TerminalDesk.h"
#include "RememberedAnswers.h"
#include "ServiceManager.h"
#include "Signals.h"
#include "SuppressedReport.h"
#include "XTUIProtocol.h"

namespace {

// --log, when given. False when the file cannot be opened (said on the console).
bool OpenMessageLog(const AgentOptions& options, Console& console,
                    std::unique_ptr<MessageLog>* log) {
    // Without --log this succeeds and leaves *log null, which is how the rest of Serve sees that
    // there is no log.
    if (options.logPath.empty()) return true;
    std::string error;
    if (!(*log = MessageLog::Open(options.logPath, &error))) {
        console.Status(error);
        return false;
    }
    return true;
}

// How questions reach the user: the prompt chain (none with --answer) and the words for the
// "serving" line.
struct HowToAsk {
    // Null exactly when the answer is fixed; Serve tests this before it sets up a terminal desk or
    // offers this terminal to a running agent.
    std::unique_ptr<PromptChain> asker;
    std::string description;
};

// Nothing when --ask terminal finds no terminal (said on the console).
std::optional<HowToAsk> ChooseHowToAsk(const AgentOptions& options, EventLoop& loop,
                                       Console& console, ChildReaper& reaper,
                                       NoticePresenter& notices) {
    HowToAsk how;
    // The optional says whether --answer was given, and the value inside it says which answer: a
    // fixed deny still enters this branch.
    if (options.fixedAnswer) {
        how.description = *options.fixedAnswer ? "every question allowed (--answer allow)"
                                               : "every question denied (--answer deny)";
        return how;
    }
    std::chrono::seconds timeout(options.timeoutSeconds);
    // Auto takes the terminal only when both standard input and standard error are one. With input
    // from a pipe, for example, onTerminal is false and only the dialog prompts go into the chain.
    bool onTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
    bool terminalOnly = options.ask == AgentOptions::Ask::Terminal;
    bool useTerminal = terminalOnly || (options.ask == AgentOptions::Ask::Auto && onTerminal);
    // An explicit --ask terminal needs only standard input to be a terminal, so it still works
    // with standard error redirected.
    if (terminalOnly && !::isatty(STDIN_FILENO)) {
        console.Status("--ask terminal needs a terminal on standard input");
        return std::nullopt;
    }
    std::unique_ptr<TerminalPrompt> terminal;
    if (useTerminal)
        terminal = std::make_unique<TerminalPrompt>(loop, console, STDIN_FILENO, timeout);
    how.asker = std::make_unique<PromptChain>(
        console, notices, std::make_unique<DialogPrompt>(loop, console, reaper, timeout),
        std::make_unique<ZenityPrompt>(loop, console, reaper, timeout), std::move(terminal),
        !terminalOnly);
    // Started by the user's service manager, the agent may have come before the session's
    // display was known to it: its environment is read again at each question.
    if (!terminalOnly && StartedByServiceManager()) {
        // The function itself is handed over, not its result, so that the environment can be read
        // again later. The refresh on the next line does it once now, before Pick below judges
        // what is available.
        how.asker->FollowSession(ReadServiceManagerEnvironment);
        how.asker->RefreshSession();
    }
    // This pick only words the "serving" line. Finding nothing is no failure: the agent starts all
    // the same.
    QuestionAsker* now = how.asker->Pick(false);
    how.description = !now ? "no way to ask yet (no display with xtui-dialog or zenity, "
                             "no terminal): questions are declined"
                      : std::string(now->Name()) == "terminal" ? "questions asked on this terminal"
                                                               : "questions asked in dialogs";
    how.description += "; the way to ask is looked for at each question";
    return how;
}

// The remembered answers, unless every answer is fixed or there is no home to keep them in.
std::optional<RememberedAnswers> OpenRememberedAnswers(const AgentOptions& options,
                                                       Console& console) {
    // Left empty for a fixed answer and for a missing path; Serve turns that into a null pointer
    // in the settings.
    std::optional<RememberedAnswers> remembered;
    if (options.fixedAnswer) return remembered;
    if (std::optional<std::string> path = RememberedAnswers::DefaultPath())
        remembered.emplace(*path);
    else console.Status("neither XDG_STATE_HOME nor HOME is set: answers are not remembered");
    return remembered;
}

// Serves the port's clients until a stop signal; the signal's number.
int RunUntilStopped(EventLoop& loop, __ZelMessagePort* port, SuppressedReport& suppressed,
                    int signalRead, ChildReaper& reaper) {
    // Both captures are borrowed: the port and the suppressed report must stay alive for as long
    // as the loop can call this handler.
    loop.Watch(ZelMessagePortGetFileDescriptor(port), POLLIN, [port, &suppressed](short) {
        ZelMessagePortDispatch(port, 0);
        suppressed.ScheduleIfNeeded();
    });
    // The signal callback writes through a pointer to this variable, so it has to live until
    // loop.Run returns. It stays 0 if the loop ends without a stop signal.
    int stopSignal = 0;
    WatchSignals(loop, signalRead, reaper, &stopSignal);
    loop.Run();
    return stopSignal;
}

}  // namespace

// Builds the parts in order of dependence, registers the port, announces readiness, runs the loop
// and takes things down again. Locals are destroyed in reverse order, so each part that borrows
// another, by reference or raw pointer, is declared after it; keep that order when adding one.
int Serve(const AgentOptions& options) {
    Console console;
    LibraryLogToConsole libraryLines(console);
    zel::Fd signalRead, signalWrite;
    // The handlers go in before any helper can be started or the port exists, so a child's end or
    // an early stop signal is already in the pipe when the loop first looks.
    if (!InstallSignalHandlers(signalRead, signalWrite)) {
        console.Status(std::string("cannot set up signal handling: ") + std::strerror(errno));
        return kExitError;
    }
    std::unique_ptr<MessageLog> log;
    if (!OpenMessageLog(options, console, &log)) return kExitError;

    EventLoop loop;
    SuppressedReport suppressed(loop, console, log.get());
    ChildReaper reaper;
    // Desktop notifications in a graphical session; the console line is there either way.
    std::unique_ptr<DesktopNotifications> desktop;
    // Stays null with notices switched off, without a display or when connecting gives nothing;
    // the presenter is then built with a null pointer.
    if (options.desktopNotices && HasDisplay()) desktop = DesktopNotifications::Connect(loop);
    NoticePresenter notices(console, desktop.get());
    std::optional<HowToAsk> how = ChooseHowToAsk(options, loop, console, reaper, notices);
    if (!how) return kExitUsage;
    std::optional<RememberedAnswers> remembered = OpenRememberedAnswers(options, console);

    // Where a terminal started with --ask terminal can take the questions over.
    std::unique_ptr<TerminalDesk> desk;
    // No desk with a fixed answer, which asks nobody, nor with --ask terminal, where this process
    // is itself the terminal that asks.
    if (how->asker && options.ask != AgentOptions::Ask::Terminal)
        desk = std::make_unique<TerminalDesk>(loop, console,
                                              std::chrono::seconds(options.timeoutSeconds));

    // The settings hold plain pointers into `how`, `remembered` and `log`. All three are declared
    // before the service and so outlive it; null means that the feature is off.
    AgentServiceSettings settings;
    settings.fixedAnswer = options.fixedAnswer;
    settings.asker = how->asker.get();
    settings.remembered = remembered ? &*remembered : nullptr;
    settings.log = log.get();
    AgentService service(console, notices, settings);

    rlim_t descriptors = RaiseDescriptorLimit();
    int exitStatus = 0;
    // The service must be complete by now: its address goes to the port as the callbacks' `info`.
    auto port = zel::Ref<__ZelMessagePort>::Adopt(
        RegisterAgentPort(console, options.replace, &service, &exitStatus));
    // Without --replace, a terminal started with --ask terminal does not give up when an agent
    // already runs. A negative status from RunTerminalDesk falls through to the next check, which
    // returns the kExitAlreadyRunning already held in exitStatus.
    if (!port && exitStatus == kExitAlreadyRunning && !options.replace && how->asker &&
        options.ask == AgentOptions::Ask::Terminal) {
        // Another agent serves this user: this terminal takes its questions while it runs.
        int stopSignal = 0;
        WatchSignals(loop, signalRead.get(), reaper, &stopSignal);
        int status = RunTerminalDesk(loop, console, *how->asker, SocketPath(), [] { return false; });
        if (status >= 0) return status;
    }
    if (!port) return exitStatus;
    // The desk listens only once the port is ours, so an agent that lost the port never touches
    // the desk's socket. If listening fails, the agent serves without a desk and says so.
    if (desk) {
        if (desk->Listen(DeskSocketPath(SocketPath()))) how->asker->UseDesk(desk.get());
        else console.Status("no terminal desk: " + DeskSocketPath(SocketPath()) + ": " +
                            std::strerror(errno));
    }
    SetClientLimits(port.get(), descriptors, options.frameDeadline, options.silentDeadline);

    std::string serving = "serving " + std::string(kXTUIAgentPortNameText) + " at " + SocketPath() +
                          " (pid " + std::to_string(::getpid()) + "); " + how->description;
    console.Status(serving);
    // Readiness is reported only here, after registration and the client limits, with the same
    // line that the console shows.
    NotifyReady(serving);
    int stopSignal = RunUntilStopped(loop, port.get(), suppressed, signalRead.get(), reaper);

    if (stopSignal) console.Status(std::string("stopping (") + ::strsignal(stopSignal) + ")");
    NotifyStopping();
    // The service shuts down while the port is still valid; then the port is invalidated, and only
    // after that is the reference released. Children are ended last.
    service.Shutdown();
    ZelMessagePortInvalidate(port.get());
    port = {};
    reaper.TerminateAll();
    // Being stopped by a signal is the normal end, hence 0 and not an error status.
    return 0;
}
