// SPDX-License-Identifier: MIT
// The message path: a message-1 round trip through the real port to an agent in a child process
// that answers at once, the same bytes over a bare socketpair (the floor: one send and one
// receive on each side), and a call when no agent runs against a bare lstat (the floor of that
// path); then the scale tables (bodies of 10 to 100,000 URLs, concurrent clients). The D-Bus rows
// live beside, in DBusBenchmarks.cpp.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "BenchCodec.h"
#include "BenchMain.h"
#include "BenchProcess.h"
#include "BenchReport.h"

#include "XTUIProtocol.h"
#ifdef XTUI_BENCH_HAVE_CLIENT
#include <xtui/XTUI.h>
#endif

namespace {

// Times messages over a message port, and over plain sockets and system calls as a base to compare
// with. The two Register functions declare the report's groups, rows and goals; each row's lambda
// later calls a function that finds or starts its peer process, skips the row when that fails, and
// times the calls. The echo peers start on first use and are shared by later rows. Rows that need
// the agent's own port name start and stop that agent themselves, so that the no-agent rows find
// the name free. Message bodies are encoded once and kept until the process ends.
constexpr const char* kEchoPortName = "org.xtui.bench.Echo";
constexpr const char* kAbsentPortName = "org.xtui.bench.Absent";
constexpr const char* kReplyModeText = kXTUIAgentReplyModeText;
constexpr int32_t kMessageOne = kXTUIMessageAutoActivationRequest;

// Adopt takes over the reference that the Create call returns, so the caller has nothing to
// release by hand.
zel::Ref<const __ZelString> MakeString(const char* text) {
    return zel::Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, text, kZelStringEncodingUTF8));
}

zel::Ref<const __ZelData> MakeData(const std::string& bytes) {
    // The length comes from the string's size, not from a terminator, so zero bytes inside an
    // encoded body are carried along.
    return zel::Ref<const __ZelData>::Adopt(
        ZelDataCreate(kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<ZelIndex>(bytes.size())));
}

// --- The agent: a local port in a child process ------------------------------------------------

__ZelMessagePort* gAgentPort = nullptr;

// A signal handler gets no context argument, so it reaches the port through the global, which is
// set only in the child process.
void StopAgentOnSignal(int) {
    if (gAgentPort) ZelMessagePortStop(gAgentPort);
}

// Answers every request at once: with the fixed reply when there is one, else with the body.
void AnswerAtOnce(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
    // A one-way message ends here: the agent has read it, and the sender expects nothing back.
    if (!ZelMessagePortRequestWantsReply(request)) return;
    // The pointer is the one StartPortAgent passed when it created the port: the fixed reply, or
    // null for an agent that echoes.
    const __ZelData* fixed = static_cast<const __ZelData*>(info);
    ZelMessagePortRequestReply(request, fixed ? fixed : ZelMessagePortRequestGetData(request));
}

struct RunningAgent {
    // Stays -1 as long as no child has been started.
    pid_t pid = -1;
    std::string name;
};

// Starts a child that serves the port until it gets SIGTERM. It returns without waiting for the
// port to exist, so callers go through ConnectWhenRegistered before they send. A null fixedReply
// makes an echo agent.
RunningAgent StartPortAgent(const char* name, const std::string* fixedReply) {
    RunningAgent agent;
    agent.name = name;
    agent.pid = StartChild([&] {
        zel::Ref<const __ZelString> portName = MakeString(name);
        // Declared outside the if so that it lives until the port has been invalidated:
        // AnswerAtOnce uses the raw pointer and takes no reference of its own.
        zel::Ref<const __ZelData> reply;
        if (fixedReply) reply = MakeData(*fixedReply);
        int32_t error = 0;
        gAgentPort =
            ZelMessagePortCreateLocal(kZelAllocatorDefault, portName.get(), AnswerAtOnce, nullptr,
                                      const_cast<__ZelData*>(reply.get()), &error);
        // Leaves the child at once, without running exit handlers or flushing output buffers
        // inherited from the parent. The parent notices only that the port never registers.
        if (!gAgentPort) _exit(2);
        struct sigaction action = {};
        action.sa_handler = StopAgentOnSignal;
        // Installed after gAgentPort is set, so that the handler has a port to stop. Until then
        // SIGTERM has its default effect and ends the child.
        sigaction(SIGTERM, &action, nullptr);
        // Blocks while requests are served. The stop from the signal handler lets it return, and
        // only then is the port invalidated and released.
        ZelMessagePortRun(gAgentPort);
        ZelMessagePortInvalidate(gAgentPort);
        ZelRelease(gAgentPort);
    });
    return agent;
}

#ifdef XTUI_BENCH_AGENT_PATH
// `xtui-agent --answer allow`, its console lines thrown away.
RunningAgent StartRealAgent() {
    RunningAgent agent;
    agent.name = kXTUIAgentPortNameText;
    agent.pid = StartChild([] {
        // Close-on-exec applies to this descriptor alone. The copies made by dup2 do not inherit
        // the flag, so the three standard streams stay open in the agent.
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execl(XTUI_BENCH_AGENT_PATH, "xtui-agent", "--answer", "allow", static_cast<char*>(nullptr));
        // Reached only when execl fails. 127 is the shell's usual status for a command that could
        // not be run.
        _exit(127);
    });
    return agent;
}
#else
// Keeps FullCallWithAgent compiling in a build without the agent's path. The row that asks for the
// real agent is not registered there.
RunningAgent StartRealAgent() { return {}; }
#endif

// The client's connection once the agent has registered; null when it did not within seconds.
zel::Ref<const __ZelMessagePort> ConnectWhenRegistered(const char* name) {
    zel::Ref<const __ZelString> portName = MakeString(name);
    // 1,000 attempts with 5 ms of sleep after each give the agent at least 5 seconds to come up.
    // Each attempt asks for a new connection, as a failed one leaves nothing to wait on.
    for (int attempt = 0; attempt < 1000; attempt++) {
        __ZelMessagePort* port = ZelMessagePortCreateRemote(kZelAllocatorDefault, portName.get());
        if (port) return zel::Ref<const __ZelMessagePort>::Adopt(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

// Takes the agent by reference to clear its pid, so that the number of a process that is gone is
// not kept.
void StopPortAgent(RunningAgent& agent) {
    StopChild(agent.pid);
    agent.pid = -1;
    // An agent killed before it could close leaves its socket; the no-agent rows must not see it.
    zel::Ref<const __ZelString> path = zel::Ref<const __ZelString>::Adopt(
        ZelMessagePortCopySocketPath(MakeString(agent.name.c_str()).get()));
    ZelIndex length = 0;
    const char* bytes = path ? ZelStringGetUTF8Ptr(path.get(), &length) : nullptr;
    // The bytes come with a length, while unlink wants a terminated path, hence the copy. If the
    // agent has already removed its socket, unlink just fails and that is ignored.
    if (bytes) unlink(std::string(bytes, static_cast<size_t>(length)).c_str());
}

// The echo agent lives for the whole run, shared by both round-trip groups.
struct EchoAgent {
    RunningAgent agent;
    zel::Ref<const __ZelMessagePort> port;
};

// Started by the first row that asks for it. The port is null when the agent did not register in
// time, so callers test it before use.
EchoAgent& TheEchoAgent() {
    static EchoAgent* echo = [] {
        // Never deleted, so no destructor touches the port during process exit.
        auto* made = new EchoAgent;
        made->agent = StartPortAgent(kEchoPortName, nullptr);
        made->port = ConnectWhenRegistered(kEchoPortName);
        return made;
    }();
    return *echo;
}

// Times `once` in each iteration, with the latency of each and the context switches of all the
// row's processes; a `once` that fails skips the row with `failure`.
template <typename Once>
void TimeCalls(benchmark::State& state, size_t bytes, const char* failure, Once once) {
    BenchLatencies latencies;
    // Read just before the loop and again right after it, so that setting up the row does not
    // count as switches of the calls.
    double switchesBefore = ContextSwitchesOfAll();
    for (auto _ : state) {
        auto start = BenchLatencies::Clock::now();
        // A failure returns before the reports below, so a row cut short shows no latencies or
        // counters from its earlier iterations.
        if (!once()) {
            state.SkipWithError(failure);
            return;
        }
        latencies.Add(start);
    }
    // Comes before latencies.Report, so that the work of reporting is not counted among the
    // context switches.
    ReportContextSwitches(state, switchesBefore);
    latencies.Report(state);
    state.counters["bytes"] = static_cast<double>(bytes);
}

void RoundTripOnOpenPort(benchmark::State& state, const std::string& body) {
    // One connection serves all iterations, which is the difference from
    // RoundTripConnectingPerCall.
    zel::Ref<const __ZelMessagePort> port = TheEchoAgent().port;
    // The body is empty in a build without the xtui codec, and the row is then skipped instead of
    // timing an empty message.
    if (!port || body.empty()) {
        state.SkipWithError("no echo agent");
        return;
    }
    // The data and the mode string are built once, outside the timed calls.
    zel::Ref<const __ZelData> data = MakeData(body);
    zel::Ref<const __ZelString> mode = MakeString(kReplyModeText);
    TimeCalls(state, body.size(), "the round trip failed", [&] {
        const __ZelData* reply = nullptr;
        int32_t status =
            ZelMessagePortSendRequest(const_cast<__ZelMessagePort*>(port.get()), kMessageOne,
                                      data.get(), 30.0, 1000.0, mode.get(), &reply);
        // The echo must have the length of the request. The bytes themselves are not compared, so
        // the check costs the same for a body of any size.
        bool ok = status == kZelMessagePortSuccess && reply &&
                  ZelDataGetLength(reply) == static_cast<ZelIndex>(body.size());
        // Released whether or not the call counts as good, so that a wrong length does not leak
        // the reply.
        if (reply) ZelRelease(reply);
        return ok;
    });
}

// One library call's worth of the port: connect, send, wait, close. False when it failed.
bool ConnectAndRoundTrip(const __ZelString* name, const __ZelData* data, const __ZelString* mode) {
    __ZelMessagePort* port = ZelMessagePortCreateRemote(kZelAllocatorDefault, name);
    const __ZelData* reply = nullptr;
    // A port that could not be opened is turned into a failing status, so one comparison at the
    // end covers both connecting and sending.
    int32_t status =
        port ? ZelMessagePortSendRequest(port, kMessageOne, data, 30.0, 1000.0, mode, &reply)
             : kZelMessagePortIsInvalid;
    // The reply and the connection are released inside the function, so their cost is part of each
    // timed call.
    if (reply) ZelRelease(reply);
    if (port) ZelRelease(port);
    return status == kZelMessagePortSuccess;
}

// What one call of the library does: connect, send, wait, close.
void RoundTripConnectingPerCall(benchmark::State& state, const std::string& body) {
    // Asking for the echo agent makes sure that it runs and has registered before timing begins.
    // Its open connection is not used here.
    if (!TheEchoAgent().port || body.empty()) {
        state.SkipWithError("no echo agent");
        return;
    }
    zel::Ref<const __ZelString> name = MakeString(kEchoPortName);
    zel::Ref<const __ZelData> data = MakeData(body);
    zel::Ref<const __ZelString> mode = MakeString(kReplyModeText);
    TimeCalls(state, body.size(), "the round trip failed",
              [&] { return ConnectAndRoundTrip(name.get(), data.get(), mode.get()); });
}

// --- The floor: a bare socketpair ping-pong
// -------------------------------------------------------

bool WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        // With MSG_NOSIGNAL a peer that has gone away gives an error return instead of a SIGPIPE,
        // which would by default end the whole benchmark.
        ssize_t written = send(fd, bytes, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // A stream socket may take only part of the data. If send accepts 4 of 10 bytes, the next
        // round offers the remaining 6.
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, char* bytes, size_t length) {
    while (length > 0) {
        ssize_t got = recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means that the peer closed the socket. As bytes are still outstanding here, that is
        // a failure like any error.
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// A 4-byte length, then the bytes: the least framing that can carry a message.
void EchoFrames(int fd) {
    std::string buffer;
    for (;;) {
        // The length travels in the machine's own byte order, which both ends share because they
        // run on the same host.
        uint32_t length = 0;
        // This is the normal way out: when the client's end closes, the read fails and the echo
        // loop ends.
        if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length)) return;
        buffer.resize(length);
        if (!ReadAll(fd, buffer.data(), length)) return;
        // The header and the body go out in separate sends. Joining them would turn this echo into
        // the floor version below and the naive row would lose its meaning.
        if (!WriteAll(fd, reinterpret_cast<const char*>(&length), sizeof length)) return;
        if (!WriteAll(fd, buffer.data(), length)) return;
    }
}

// The least a round trip can do: the frame (a 4-byte length and the bytes) goes out in one send
// and is taken in by as few receives as the socket allows, each way. The echo reads into a buffer
// kept across frames.
bool ReceiveFrame(int fd, std::string* buffer) {
    // The goal is the 4-byte header at first and the whole frame once that is in. For a body of
    // 100 bytes wanted goes from 4 to 104, and a single receive that brings all 104 ends the loop.
    size_t got = 0, wanted = sizeof(uint32_t);
    bool haveLength = false;
    while (got < wanted) {
        // Grows to the larger of what is needed and double the size. A 65,536-byte buffer that
        // meets a 100,000-byte body needs 100,004 and becomes 131,072. It never shrinks, so later
        // frames of that size need no allocation.
        if (buffer->size() < wanted) buffer->resize(std::max(wanted, buffer->size() * 2));
        // Asks for as much as the buffer can hold, not just the rest of the frame. That works
        // because each side sends one frame and then waits for the answer, so no second frame can
        // be queued behind it.
        ssize_t n = recv(fd, buffer->data() + got, buffer->size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
        // The header may arrive in pieces, so it is read only when all 4 bytes are there, and only
        // once per frame.
        if (!haveLength && got >= sizeof(uint32_t)) {
            uint32_t length = 0;
            std::memcpy(&length, buffer->data(), sizeof length);
            wanted = sizeof length + length;
            haveLength = true;
        }
    }
    // Anything beyond the frame makes this false, since the extra bytes would belong to a message
    // that the caller does not expect.
    return got == wanted;
}

void EchoFramesOnce(int fd) {
    // Kept across frames, so that only a frame larger than all before it causes an allocation.
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        if (!ReceiveFrame(fd, &buffer)) return;
        uint32_t length = 0;
        std::memcpy(&length, buffer.data(), sizeof length);
        // The header is still in front of the body in the buffer, so the frame goes back as it
        // came, with no copying. The size is taken from the header because the buffer is usually
        // larger than the frame.
        if (!WriteAll(fd, buffer.data(), sizeof length + length)) return;
    }
}

// The parent's end of a socketpair and the child that echoes on the other end. An fd of -1 means
// the pair could not be made, and the rows skip themselves on it.
struct SocketPairEcho {
    int fd = -1;
    pid_t pid = -1;
};

SocketPairEcho StartSocketPairEcho(void (*echo)(int)) {
    SocketPairEcho made;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return made;
    made.pid = StartChild([&] {
        // If the child kept its copy of the parent's end, the pair would stay open after the
        // parent closed it, and the echo would never see the end of the stream.
        close(fds[0]);
        echo(fds[1]);
    });
    // The same rule the other way round: with the parent's copy gone, the death of the child ends
    // the parent's receive instead of leaving it waiting.
    close(fds[1]);
    made.fd = fds[0];
    return made;
}

// Has a child and a socketpair of its own, apart from TheFloorEcho, because the two echo loops
// split a frame into system calls differently.
SocketPairEcho& TheNaiveEcho() {
    static SocketPairEcho echo = StartSocketPairEcho(EchoFrames);
    return echo;
}

SocketPairEcho& TheFloorEcho() {
    static SocketPairEcho echo = StartSocketPairEcho(EchoFramesOnce);
    return echo;
}

// The floor of connecting per call: a bare listening socket in a child process that accepts, takes
// one frame, answers it with the same bytes and closes once the client has. No identity, no
// limits, no event loop: the least a fresh connection per message can cost.
struct FreshConnectionEcho {
    // Emptied when the listening socket could not be set up. When the path is too long it stays
    // filled in and pid stays -1, so both fields have to be checked.
    std::string path;
    pid_t pid = -1;
};

FreshConnectionEcho& TheFreshConnectionEcho() {
    static FreshConnectionEcho echo = [] {
        FreshConnectionEcho made;
        made.path = BenchDirectory() + "/fresh.sock";
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The comparison leaves room for the terminating zero that the cleared address already
        // holds. On Linux sun_path has 108 bytes, so a path of 107 still fits.
        if (made.path.size() >= sizeof address.sun_path) return made;
        std::memcpy(address.sun_path, made.path.data(), made.path.size());
        // The parent binds and listens before it starts the child. A client's connect is therefore
        // queued even if the child has not reached accept yet, and no retry loop is needed.
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 ||
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 128) != 0) {
            if (listener >= 0) close(listener);
            made.path.clear();
            return made;
        }
        made.pid = StartChild([&] {
            std::string buffer(64 * 1024, '\0');
            for (;;) {
                int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    // An interrupted accept is tried again; any other error ends the child's loop.
                    if (errno == EINTR) continue;
                    return;
                }
                if (ReceiveFrame(fd, &buffer)) {
                    uint32_t length = 0;
                    std::memcpy(&length, buffer.data(), sizeof length);
                    if (WriteAll(fd, buffer.data(), sizeof length + length)) {
                        char ignored;
                        // Waits for the client to close, which makes recv return 0. The server's
                        // close thus comes second on each connection.
                        while (recv(fd, &ignored, 1, 0) > 0) {
                        }
                    }
                }
                close(fd);
            }
        });
        // The child has its own copy of the listener. With this one closed, connecting fails once
        // the child is gone instead of queueing on a socket that nobody serves.
        close(listener);
        return made;
    }();
    return echo;
}

void FreshConnectionFloor(benchmark::State& state, const std::string& body) {
    FreshConnectionEcho& echo = TheFreshConnectionEcho();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // An empty path stands for a failed bind or listen, a negative pid for a path that was too
    // long or a child that was not started.
    if (echo.path.empty() || echo.pid < 0 || body.empty()) {
        state.SkipWithError("no listening echo");
        return;
    }
    std::memcpy(address.sun_path, echo.path.data(), echo.path.size());
    uint32_t length = static_cast<uint32_t>(body.size());
    // Header and body are joined ahead of time, so that the timed part can hand over the whole
    // frame in one send.
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += body;
    // Shared by all iterations: a large reply makes it grow in the first one only.
    std::string reply(64 * 1024, '\0');
    TimeCalls(state, body.size(), "the fresh-connection echo failed", [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = fd >= 0 &&
                  connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  WriteAll(fd, frame.data(), frame.size()) && ReceiveFrame(fd, &reply);
        // Closing belongs to the timed call, as the row's name says. It also releases the child,
        // which waits for it before it accepts the next connection.
        if (fd >= 0) close(fd);
        return ok;
    });
}

// The naive reference: length, then body, each written and read on its own (seven system calls).
void RoundTripOnSocketPair(benchmark::State& state, const std::string& body) {
    // This child sends the length and the body separately, and the calls below do the same, so
    // each direction takes two sends.
    int fd = TheNaiveEcho().fd;
    if (fd < 0 || body.empty()) {
        state.SkipWithError("no socketpair echo");
        return;
    }
    uint32_t length = static_cast<uint32_t>(body.size());
    std::string reply(body.size(), '\0');
    TimeCalls(state, body.size(), "the socketpair echo failed", [&] {
        // The returned length is compared before the body is read, because reply has room for
        // exactly body.size() bytes and a larger length would write past it.
        uint32_t replyLength = 0;
        return WriteAll(fd, reinterpret_cast<const char*>(&length), sizeof length) &&
               WriteAll(fd, body.data(), body.size()) &&
               ReadAll(fd, reinterpret_cast<char*>(&replyLength), sizeof replyLength) &&
               replyLength == length && ReadAll(fd, reply.data(), replyLength);
    });
}

void PingPongFloor(benchmark::State& state, const std::string& body) {
    int fd = TheFloorEcho().fd;
    if (fd < 0 || body.empty()) {
        state.SkipWithError("no socketpair echo");
        return;
    }
    uint32_t length = static_cast<uint32_t>(body.size());
    // The same frame layout as in FreshConnectionFloor, but sent over a socket that stays open, so
    // no connection cost enters this floor.
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += body;
    std::string reply(64 * 1024, '\0');
    TimeCalls(state, body.size(), "the socketpair echo failed",
              [&] { return WriteAll(fd, frame.data(), frame.size()) && ReceiveFrame(fd, &reply); });
}

// --- No agent ----------------------------------------------------------------------------------

std::string AbsentSocketPath() {
    // The path comes from the port library itself, so the bare system calls probe the very place
    // where a remote port for this name would look.
    zel::Ref<const __ZelString> path = zel::Ref<const __ZelString>::Adopt(
        ZelMessagePortCopySocketPath(MakeString(kAbsentPortName).get()));
    ZelIndex length = 0;
    const char* bytes = path ? ZelStringGetUTF8Ptr(path.get(), &length) : nullptr;
    // The pointer leads into the string that path holds, which is released on return, so the bytes
    // are copied out first.
    return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

void FailedConnect(benchmark::State& state) {
    std::string path = AbsentSocketPath();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since it would leave no room for the terminating
    // zero.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        state.SkipWithError("no socket path");
        return;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    for (auto _ : state) {
        // The socket is made and closed inside the loop, since the row times the whole naive
        // attempt and not just the connect.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        benchmark::DoNotOptimize(result);
        close(fd);
        // Failure is the expected outcome. A connect that succeeds means the row is timing
        // something else, so it stops.
        if (result == 0) {
            state.SkipWithError("something listens on the absent port");
            return;
        }
    }
}

// What the port does first when it connects: a bare lstat of the socket's path, which fails.
void BareLstat(benchmark::State& state) {
    std::string path = AbsentSocketPath();
    if (path.empty()) {
        state.SkipWithError("no socket path");
        return;
    }
    for (auto _ : state) {
        struct stat status;
        // The path string is built before the loop, so that only the system call is timed.
        int result = lstat(path.c_str(), &status);
        benchmark::DoNotOptimize(result);
        if (result == 0) {
            state.SkipWithError("something is at the absent port's path");
            return;
        }
    }
}

void CreateRemoteWithNoAgent(benchmark::State& state) {
    zel::Ref<const __ZelString> name = MakeString(kAbsentPortName);
    for (auto _ : state) {
        __ZelMessagePort* port = ZelMessagePortCreateRemote(kZelAllocatorDefault, name.get());
        // Null is the expected result here. A port would mean that some process serves the absent
        // name, so it is released and the row gives up.
        if (port) {
            ZelRelease(port);
            state.SkipWithError("something listens on the absent port");
            return;
        }
    }
}

#ifdef XTUI_BENCH_HAVE_CLIENT
// Gives its meaning only while no agent is registered, which is why the rows that start one stop
// it again before they end.
void OneWayCallWithNoAgent(benchmark::State& state) {
    zel::Ref<const __ZelString> fontName = MakeString("SourceSerif4-SemiboldItalic");
    // The spaces are already percent-encoded, because the text is parsed as a URL and not as a
    // file path.
    const char* urlText =
        "file:///usr/share/fonts/opentype/Source%20Serif%204/SourceSerif4-SemiboldItalic.otf";
    zel::Ref<const __ZelURL> fontURL = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(urlText),
        static_cast<ZelIndex>(std::strlen(urlText)), kZelStringEncodingUTF8, nullptr));
    for (auto _ : state) XTUIConfirmAllowOverrideOfProtectedFont(fontName.get(), fontURL.get());
}

// A notice as an application sends it, with the agent running: connect, send, wait until the
// agent has read it, close.
void NoticeWithAgent(benchmark::State& state) {
    zel::Ref<const __ZelString> fontName = MakeString("SourceSerif4-SemiboldItalic");
    const char* urlText =
        "file:///usr/share/fonts/opentype/Source%20Serif%204/SourceSerif4-SemiboldItalic.otf";
    zel::Ref<const __ZelURL> fontURL = zel::Ref<const __ZelURL>::Adopt(ZelURLCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(urlText),
        static_cast<ZelIndex>(std::strlen(urlText)), kZelStringEncodingUTF8, nullptr));
    // Passes no fixed reply, so a message that asks for an answer gets its own body back and a
    // notice is just read.
    RunningAgent agent = StartPortAgent(kXTUIAgentPortNameText, nullptr);
    // The connection made here is a temporary and is dropped at once. It only proves that the
    // agent is there; each notice opens its own.
    if (!ConnectWhenRegistered(kXTUIAgentPortNameText)) {
        StopPortAgent(agent);
        state.SkipWithError("the agent did not register");
        return;
    }
    XTUIConfirmAllowOverrideOfProtectedFont(fontName.get(), fontURL.get());  // untimed: warm-up
    BenchLatencies latencies;
    double switchesBefore = ContextSwitchesOfAll();
    for (auto _ : state) {
        auto start = BenchLatencies::Clock::now();
        XTUIConfirmAllowOverrideOfProtectedFont(fontName.get(), fontURL.get());
        latencies.Add(start);
    }
    ReportContextSwitches(state, switchesBefore);  // while the agent still counts
    // The port name must be free again for the no-agent rows, so the agent does not outlive this
    // benchmark.
    StopPortAgent(agent);
    latencies.Report(state);
}

// The whole two-way call as an application makes it: flatten, connect, send, wait for the agent's
// reply, resurrect it, read the answer. The agent runs only while this benchmark does, so that
// the no-agent rows find no agent. A warm call is a process's second and later: its name lookup
// has its answer kept. A first call is the first of a process: the lookup has no answer and reads
// the data directory's kept index (written by an earlier process, here the untimed calls); the
// row alternates between two copies of the data directory so that every call is one.
// With `realAgent`, the agent is the installed kind's own, `xtui-agent --answer allow` from this
// build: what a user who allows every question runs, with its name lookup, console line and
// checks of the caller at question time.
void FullCallWithAgent(benchmark::State& state, int desktopEntries, bool firstCall,
                       bool realAgent = false) {
    const BenchValue& message = RequestDataSet();
    // The data set's first entry is taken as the request dictionary and the second as the
    // candidate array. The casts in the call below rely on that order.
    zel::Ref<const void> request =
        zel::Ref<const void>::Adopt(CreateXTUIValue(message.entries[0].second));
    zel::Ref<const void> candidates =
        zel::Ref<const void>::Adopt(CreateXTUIValue(message.entries[1].second));
    RunningAgent agent = realAgent ? StartRealAgent()
                                   : StartPortAgent(kXTUIAgentPortNameText,
                                                    &TheMessageBodies().reply);
    // This early return comes before the data directory is switched, so only the agent has to be
    // cleaned up.
    if (!ConnectWhenRegistered(kXTUIAgentPortNameText)) {
        StopPortAgent(agent);
        state.SkipWithError("the agent did not register");
        return;
    }
    auto call = [&] {
        bool suppress = true;
        const __ZelArray* confirmed = CopyConfirmedFontsForAutoActivationRequest(
            static_cast<const __ZelDictionary*>(request.get()),
            static_cast<const __ZelArray*>(candidates.get()), &suppress);
        // The array is owned by the caller and released within the timed call. Beyond that, only
        // whether one came back matters.
        if (confirmed) ZelRelease(confirmed);
        return confirmed != nullptr;
    };
    // Untimed: the first call ever for each data directory scans its entries and keeps the index.
    for (int copy : {1, 2}) {
        // A warm row passes 0 both times and so calls twice on one directory, while a first-call
        // row prepares copy 1 and then copy 2.
        UseBenchDesktopEntries(desktopEntries, firstCall ? copy : 0);
        call();
    }
    BenchLatencies latencies;
    int copy = 1;
    double switchesBefore = ContextSwitchesOfAll();
    for (auto _ : state) {
        if (firstCall) {
            copy = 3 - copy;
            // Switching the directory happens before the clock is read, so it is not part of the
            // latency.
            UseBenchDesktopEntries(desktopEntries, copy);
        }
        auto start = BenchLatencies::Clock::now();
        if (!call()) {
            state.SkipWithError("no confirmed fonts came back");
            // Leaves the loop instead of returning, so that the code below still stops the agent
            // and puts the data directory back.
            break;
        }
        latencies.Add(start);
    }
    ReportContextSwitches(state, switchesBefore);  // while the agent still counts
    StopPortAgent(agent);
    // The directory is chosen through environment variables of the whole process, so later rows
    // would otherwise look names up among this row's entries.
    UseBenchDesktopEntries(10);
    latencies.Report(state);
    state.counters["bytes"] = static_cast<double>(TheMessageBodies().request.size());
}
#endif

// --- Scale ------------------------------------------------------------------------------------

constexpr size_t kScaleURLCounts[] = {10, 1000, 10000, 100000};

std::string URLCountLabel(size_t count) {
    // A comma goes in front of a digit when the digits from there on are a multiple of three. For
    // 10000 that is the third digit, with three left, which gives "10,000 URLs"; 10 has no such
    // place.
    std::string digits = std::to_string(count), label;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0) label += ',';
        label += digits[i];
    }
    return label + (count == 1 ? " URL" : " URLs");
}

#ifdef XTUI_BENCH_HAVE_CODEC
// xtui's codec prepared with the request of `count` URLs; lives to the end of the run.
BenchCodec& ScaleCodec(size_t count) {
    static std::map<size_t, std::unique_ptr<BenchCodec>> codecs;
    // The lookup inserts an empty pointer for a new count, which the test below then fills.
    // Elements of a std::map do not move, so codecs handed out earlier stay valid when more counts
    // are added.
    std::unique_ptr<BenchCodec>& codec = codecs[count];
    if (!codec) {
        codec = MakeXTUICodec();
        codec->Prepare(MessageWithURLs(count));
    }
    return *codec;
}

const std::string& ScaleBody(size_t count) {
    static std::map<size_t, std::string> bodies;
    std::string& body = bodies[count];
    // An empty string marks a body that has not been encoded yet. Callers keep references to it,
    // which later insertions leave intact.
    if (body.empty()) body = ScaleCodec(count).EncodedBytes();
    return body;
}
#endif

// `clients` threads, each connecting per call to the echo agent as a library call does, until
// every thread has made its share of `kCallsPerIteration` calls.
void ConcurrentClients(benchmark::State& state, int clients) {
    // Divides evenly by the client counts in use: 1, 8 and 64 threads make 3,200, 400 and 50 calls
    // each.
    constexpr int kCallsPerIteration = 3200;
    if (!TheEchoAgent().port) {
        state.SkipWithError("no echo agent");
        return;
    }
    const std::string& body = TheMessageBodies().request;
    zel::Ref<const __ZelString> name = MakeString(kEchoPortName);
    zel::Ref<const __ZelData> data = MakeData(body);
    zel::Ref<const __ZelString> mode = MakeString(kReplyModeText);
    BenchLatencies all;
    double seconds = 0, calls = 0;
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        // Sized before the threads start and written by each thread only at its own index, so the
        // latencies need no lock.
        std::vector<BenchLatencies> perThread(static_cast<size_t>(clients));
        std::vector<std::thread> threads;
        // Taken before the threads are created, so their start-up is part of the elapsed time
        // behind the rate, though not of the single latencies.
        auto start = BenchLatencies::Clock::now();
        for (int t = 0; t < clients; t++) {
            // The index is captured by value because the loop variable moves on while the thread
            // runs. The rest is captured by reference and outlives the threads, which are joined
            // in the same iteration.
            threads.emplace_back([&, t] {
                // Once one thread has failed, the others stop before their next call instead of
                // finishing their share.
                for (int call = 0; call < kCallsPerIteration / clients && !failed; call++) {
                    auto callStart = BenchLatencies::Clock::now();
                    if (!ConnectAndRoundTrip(name.get(), data.get(), mode.get())) failed = true;
                    perThread[static_cast<size_t>(t)].Add(callStart);
                }
            });
        }
        // All threads must be done before their latencies are merged and the clock is read again.
        for (std::thread& thread : threads) thread.join();
        seconds += std::chrono::duration<double>(BenchLatencies::Clock::now() - start).count();
        // Rounds as the threads do, so that only calls really made are counted. With 7 clients
        // each would make 457, and the sum would be 3,199, not 3,200.
        calls += kCallsPerIteration / clients * clients;
        for (const BenchLatencies& latencies : perThread) all.Merge(latencies);
        if (failed) {
            state.SkipWithError("a round trip failed");
            return;
        }
    }
    all.Report(state);
    // Calls per second of wall time over all the threads together. The test avoids dividing by
    // zero when nothing was timed.
    state.counters["rate"] = seconds > 0 ? calls / seconds : 0;
    state.counters["bytes"] = static_cast<double>(body.size());
}

// --- Desktop entries for the full call's name lookup ---------------------------------------------

std::string ExecutablePath() {
    char path[PATH_MAX];
    // readlink does not terminate what it writes, so its return value is the only record of the
    // length and is used to build the string.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

void UseBenchDesktopEntries(int count, int copy) {
    // A count of 10 with copy 0 gives "data-10", and with copy 2 "data-10-copy2". Each pair thus
    // has its own directory, and copies hold the same number of entries.
    const std::string data = BenchDirectory() + "/data-" + std::to_string(count) +
                             (copy ? "-copy" + std::to_string(copy) : "");
    const std::string applications = data + "/applications";
    // The files are written on the first use of a directory only. A later call just points the
    // environment at it.
    if (!std::filesystem::exists(applications)) {
        std::filesystem::create_directories(applications);
        // Other programs' entries, as a system has them, and last in the lookup's order the one of
        // this program.
        for (int i = 1; i < count; i++)
            std::ofstream(applications + "/org.example.App" + std::to_string(i) + ".desktop")
                << "[Desktop Entry]\nType=Application\nName=Example " << i << "\nName[de]=Beispiel "
                << i
                << "\nComment=An application of the benchmark's data directory\nExec=/usr/bin/example-app-"
                << i << " %U\nIcon=example\nCategories=Utility;\n";
        // The loop above writes count - 1 entries and this is the last one, so a count of 10 gives
        // 9 others and this program's own.
        std::ofstream(applications + "/zz.bench.desktop")
            << "[Desktop Entry]\nType=Application\nName=Benchmark\nExec=" << ExecutablePath()
            << "\n";
        // Installed long ago, as entries are: the lookup does not trust times of the last second.
        const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        // Done after all the files are written, since creating a file sets its directory's time
        // anew.
        for (const auto& item : std::filesystem::recursive_directory_iterator(data))
            std::filesystem::last_write_time(item.path(), hourAgo);
        // The recursive walk yields what is inside the directory but not the directory itself, so
        // that one is set separately.
        std::filesystem::last_write_time(data, hourAgo);
    }
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Points at a directory that nothing here creates, which keeps the desktop entries of the host
    // system out of the lookup.
    setenv("XDG_DATA_DIRS", (BenchDirectory() + "/no-data").c_str(), 1);
    // The lookup keeps its index of each data directory in the user's cache: here, the run's own.
    setenv("XDG_CACHE_HOME", (BenchDirectory() + "/cache").c_str(), 1);
}

// Encoded on first use and then unchanged until the process ends, so rows may keep pointers to the
// members. Without the codec all three bodies stay empty.
const MessageBodies& TheMessageBodies() {
    static const MessageBodies bodies = [] {
        MessageBodies made;
#ifdef XTUI_BENCH_HAVE_CODEC
        std::unique_ptr<BenchCodec> codec = MakeXTUICodec();
        codec->Prepare(RequestDataSet());
        // One codec serves the three data sets in turn, so each stream is stored before the next
        // Prepare replaces its source.
        made.request = codec->EncodedBytes();
        codec->Prepare(CatalogueDataSet());
        made.catalogue = codec->EncodedBytes();
        codec->Prepare(ReplyDataSet());
        made.reply = codec->EncodedBytes();
#endif
        return made;
    }();
    return bodies;
}

void RegisterMessageBenchmarks() {
    // The group and row names below serve twice: rows are registered under them, and the goals at
    // the end name the same rows by the same text.
    BenchReport& report = TheBenchReport();
    const std::string requestGroup = "round trip request", catalogueGroup = "round trip catalogue";
    const std::string portRow = "xtui port", connectingRow = "xtui port, connecting per call";
    const std::string floorRow = "ping-pong floor (one send, one receive per side)";
    const std::string freshFloorRow =
        "fresh-connection floor (socket, connect, one frame each way, close)";
    // Builds the row's name in one place, so that registration and goals cannot drift apart.
    // Arguments 5000 and true give "xtui first call (CopyConfirmedFonts…), 5,000 desktop entries".
    auto fullRowOf = [](int entries, bool first) {
        std::string count = entries == 5000 ? "5,000" : std::to_string(entries);
        return std::string(first ? "xtui first call" : "xtui full call") +
               " (CopyConfirmedFonts…), " + count + " desktop entries";
    };
    const std::string fullRow = fullRowOf(10, false);
    const std::string realAgentRow =
        "xtui full call (CopyConfirmedFonts…), xtui-agent --answer allow, 10 desktop entries";
    const std::string fullRow500 = fullRowOf(500, false);
    const std::string dbusRow = "D-Bus, sd-bus (peer)";
    for (const std::string& group : {requestGroup, catalogueGroup}) {
        report.DeclareGroup(
            group, portRow,
            "Message 1 with the data set's xtui stream as the body; the peer answers at once "
            "with the same bytes. \"xtui port\" reuses one connection; \"connecting per "
            "call\" opens and closes it around each message, as each library call does. "
            "p50 and p99 are of single round trips.",
            "xtui port");
        // A pointer into the static message bodies. The lambdas below copy the pointer and run
        // after this function has returned, when a reference to a local would no longer be valid.
        const std::string* body =
            group == requestGroup ? &TheMessageBodies().request : &TheMessageBodies().catalogue;
        RegisterBenchRow(group, portRow,
                         [body](benchmark::State& state) { RoundTripOnOpenPort(state, *body); });
        RegisterBenchRow(group, connectingRow, [body](benchmark::State& state) {
            RoundTripConnectingPerCall(state, *body);
        });
#ifdef XTUI_BENCH_HAVE_CLIENT
        // FullCallWithAgent builds its call from the request data set, so its rows belong to the
        // request group alone.
        if (group == requestGroup) {
            for (bool first : {false, true})
                for (int entries : {10, 500, 5000})
                    RegisterBenchRow(group, fullRowOf(entries, first),
                                     [entries, first](benchmark::State& state) {
                                         // The count and the kind of call are captured by value,
                                         // since the loop variables are gone by the time the row
                                         // runs.
                                         FullCallWithAgent(state, entries, first);
                                     });
#ifdef XTUI_BENCH_AGENT_PATH
            RegisterBenchRow(group, realAgentRow, [](benchmark::State& state) {
                FullCallWithAgent(state, 10, false, true);
            });
#endif
        }
#endif
        RegisterBenchRow(group, floorRow,
                         [body](benchmark::State& state) { PingPongFloor(state, *body); });
        RegisterBenchRow(group, freshFloorRow,
                         [body](benchmark::State& state) { FreshConnectionFloor(state, *body); });
        RegisterBenchRow(group, "socketpair, naive (length, then body)",
                         [body](benchmark::State& state) { RoundTripOnSocketPair(state, *body); });
    }
#ifdef XTUI_BENCH_HAVE_DBUS
    RegisterDBusBenchmarks(requestGroup, catalogueGroup);
#endif

    const std::string noAgentGroup = "one-way call, no agent";
    const std::string lstatRow = "bare lstat (floor)";
#ifdef XTUI_BENCH_HAVE_CLIENT
    // With the client library the one-way call is the group's main row; without it, creating the
    // remote port takes that place.
    const std::string oneWayRow = "xtui one-way call (XTUIConfirmAllowOverrideOfProtectedFont)";
    report.DeclareGroup(noAgentGroup, oneWayRow, "Nothing listens on the port's path.",
                        "one-way call");
    RegisterBenchRow(noAgentGroup, oneWayRow, OneWayCallWithNoAgent);
    report.DeclareGroup(kNoticeGroup, kNoticeRow,
                        "A notice with the agent (or the D-Bus service) running: the call returns "
                        "once the other side has the message.",
                        "xtui notice");
    RegisterBenchRow(kNoticeGroup, kNoticeRow, NoticeWithAgent);
#else
    report.DeclareGroup(noAgentGroup, "xtui ZelMessagePortCreateRemote",
                        "Nothing listens on the port's path.");
#endif
    // Registered in both builds, as the last goal of this function needs it either way.
    RegisterBenchRow(noAgentGroup, "xtui ZelMessagePortCreateRemote", CreateRemoteWithNoAgent);
    RegisterBenchRow(noAgentGroup, lstatRow, BareLstat);
    RegisterBenchRow(noAgentGroup, "failed connect(), naive (socket, connect, close)",
                     FailedConnect);

#ifdef XTUI_BENCH_HAVE_CLIENT
    // One goal for the median and one for the 99th percentile, both with the same limit of half
    // the D-Bus time.
    for (BenchStatistic statistic : {BenchStatistic::P50, BenchStatistic::P99})
        report.AddGoal({std::string("full call within ½ the D-Bus method call, ") +
                            (statistic == BenchStatistic::P50 ? "p50" : "p99"),
                        requestGroup, fullRow, dbusRow, true, 0.5, statistic});
#ifdef XTUI_BENCH_HAVE_DBUS
    // The goals against typed D-Bus rows are added only in builds that register the D-Bus
    // benchmarks.
    report.AddGoal({"notice within a typed D-Bus one-way message", kNoticeGroup, kNoticeRow,
                    kTypedDBusNoticeRow, true, 1.0});
    // Like with like: the application's values carried as typed D-Bus values, not as our bytes.
    report.AddGoal({"full call within 0.7× the typed D-Bus method call", requestGroup, fullRow,
                    kTypedDBusRow, true, 0.7});
#ifdef XTUI_BENCH_AGENT_PATH
    report.AddGoal({"full call answered by xtui-agent --answer allow within 0.7× the typed D-Bus "
                    "method call",
                    requestGroup, realAgentRow, kTypedDBusRow, true, 0.7});
#endif
#endif
    report.AddGoal({"full call within 2× the open-port round trip", requestGroup, fullRow, portRow,
                    true, 2.0});
    // The two rows differ only in the number of desktop entries, so this goal fails if the cost of
    // a warm lookup rises with the size of the directory.
    report.AddGoal({"full call with 500 desktop entries within 1.2× that with 10", requestGroup,
                    fullRow500, fullRow, true, 1.2});
    // The label takes the part of the row's name after the last comma followed by a space. The
    // comma inside "5,000" has no space after it, so the result is "5,000 desktop entries" and not
    // "000 desktop entries".
    for (int entries : {10, 500, 5000})
        report.AddGoal({"first call within 2× a warm call, " + fullRowOf(entries, false).substr(
                                                                   fullRowOf(entries, false).rfind(", ") + 2),
                        requestGroup, fullRowOf(entries, true), fullRowOf(entries, false), true,
                        2.0});
#endif
    // Shows what opening a connection per message adds over a port that is already open, while the
    // next goal compares the same row with plain sockets that do the same.
    report.AddGoal({"connect-per-call round trip within 1.3× the open-port round trip",
                    requestGroup, connectingRow, portRow, true, 1.3});
    report.AddGoal({"connect-per-call round trip within 1.3× the fresh-connection floor",
                    requestGroup, connectingRow, freshFloorRow, true, 1.3});
    report.AddGoal({"open-port round trip within 1.3× the ping-pong floor, p50", requestGroup,
                    portRow, floorRow, true, 1.3, BenchStatistic::P50});
    // The slowest round trips get a wider limit than the median, 1.5 against 1.3.
    report.AddGoal({"open-port round trip within 1.5× the ping-pong floor, p99", requestGroup,
                    portRow, floorRow, true, 1.5, BenchStatistic::P99});
#ifdef XTUI_BENCH_HAVE_CLIENT
    report.AddGoal({"one-way call with no agent within 2× a bare lstat", noAgentGroup, oneWayRow,
                    lstatRow, true, 2.0});
#endif
    report.AddGoal({"remote port with no agent within 2× a bare lstat", noAgentGroup,
                    "xtui ZelMessagePortCreateRemote", lstatRow, true, 2.0});
}

void RegisterScaleBenchmarks() {
    BenchReport& report = TheBenchReport();
#ifdef XTUI_BENCH_HAVE_CODEC
    const std::string encodeGroup = "scale: encode", decodeGroup = "scale: decode",
                      tripGroup = "scale: round trip";
    // The smallest count, "10 URLs", is the row that the others in the three groups are compared
    // with.
    const std::string first = URLCountLabel(kScaleURLCounts[0]);
    report.DeclareGroup(
        encodeGroup, first,
        "xtui's encode of the request with N candidate URLs; the ratio is of the time per URL.",
        first, "per URL");
    report.DeclareGroup(decodeGroup, first, "xtui's decode of the same streams.", first, "per URL");
    report.DeclareGroup(tripGroup, first, "The same streams as bodies of an open-port round trip.",
                        first, "per URL");
    for (size_t count : kScaleURLCounts) {
        // The same label is used in all three groups, so that a count can be followed from
        // encoding through decoding to the round trip.
        const std::string row = URLCountLabel(count);
        RegisterBenchRow(encodeGroup, row, [count](benchmark::State& state) {
            // Fetched before the loop: the first use of a count builds and prepares its codec,
            // which must not be timed.
            BenchCodec& codec = ScaleCodec(count);
            size_t bytes = 0;
            // The size is kept from the last encode for the counter below, and passing it to
            // DoNotOptimize keeps the call from being dropped.
            for (auto _ : state) benchmark::DoNotOptimize(bytes = codec.Encode());
            state.counters["bytes"] = static_cast<double>(bytes);
            // The number of URLs makes rows of different size comparable: 10 URLs in 20 µs and
            // 1,000 in 2 ms are both 2 µs per URL.
            state.counters["items"] = static_cast<double>(count);
        });
        RegisterBenchRow(decodeGroup, row, [count](benchmark::State& state) {
            BenchCodec& codec = ScaleCodec(count);
            // Taken before the loop as well, since the first request for a body encodes it.
            const std::string& bytes = ScaleBody(count);
            for (auto _ : state) {
                void* tree = codec.Decode(bytes);
                benchmark::DoNotOptimize(tree);
                // Freeing the tree is inside the timed loop, so a decode row covers both building
                // and releasing it.
                codec.FreeTree(tree);
            }
            state.counters["bytes"] = static_cast<double>(bytes.size());
            state.counters["items"] = static_cast<double>(count);
        });
        RegisterBenchRow(tripGroup, row, [count](benchmark::State& state) {
            RoundTripOnOpenPort(state, ScaleBody(count));
            // Added after the round trip has set its own counters, because that function knows the
            // body but not how many URLs are in it.
            state.counters["items"] = static_cast<double>(count);
        });
    }

    // The largest body, about 8 MB, against the floor of the same bytes.
    const std::string largeGroup = "round trip 8 MB";
    // The last entry of the table, so the table has to stay in ascending order for this to be the
    // largest body.
    const size_t largest = kScaleURLCounts[std::size(kScaleURLCounts) - 1];
    const std::string largeFloor = "ping-pong floor";
    report.DeclareGroup(
        largeGroup, largeFloor,
        "The stream of the request with " + URLCountLabel(largest) + " as the body.", "floor");
    RegisterBenchRow(largeGroup, "xtui port", [largest](benchmark::State& state) {
        RoundTripOnOpenPort(state, ScaleBody(largest));
    });
    // Uses the same stored stream as the port row above, so the two differ only in how the bytes
    // are carried.
    RegisterBenchRow(largeGroup, largeFloor, [largest](benchmark::State& state) {
        PingPongFloor(state, ScaleBody(largest));
    });
    report.AddGoal(
        {"8 MB round trip within 1.2× the floor", largeGroup, "xtui port", largeFloor, true, 1.2});
#endif

    const std::string clientsGroup = "concurrent clients, one agent";
    report.DeclareGroup(
        clientsGroup, "1 client",
        "Threads of one process, each connecting per call (the request's body) to one echo "
        "agent; throughput is calls per second of all of them, p50 and p99 of single calls.",
        "1 client");
    // Each of these counts divides the 3,200 calls of an iteration evenly, so the rows do the same
    // amount of work.
    for (int clients : {1, 8, 64})
        RegisterBenchRow(clientsGroup,
                         std::to_string(clients) + (clients == 1 ? " client" : " clients"),
                         [clients](benchmark::State& state) { ConcurrentClients(state, clients); });
}
