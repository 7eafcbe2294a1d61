// The message path: a message-1 round trip through the real port to an agent in a child process
// that answers at once, the same bytes over a bare socketpair (the limit), and a call when no
// agent runs against a bare failed connect() (the limit). The D-Bus rows live beside, in
// DBusBenchmarks.cpp.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "BenchCodec.h"
#include "BenchMain.h"
#include "BenchProcess.h"
#include "BenchReport.h"

#ifdef XTUI_BENCH_HAVE_CLIENT
#include <xtui/XTUI.h>
#include "protocol/XTUIProtocol.h"
#endif

namespace {

constexpr const char* kEchoPortName = "org.xtui.bench.Echo";
constexpr const char* kAbsentPortName = "org.xtui.bench.Absent";
constexpr const char* kReplyModeText = "VantorUIAgentMessageMode";
constexpr int32_t kMessageOne = 1;

zel::Ref<__ZelString> MakeString(const char* text) {
    return zel::Ref<__ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, text, kZelStringEncodingUTF8));
}

zel::Ref<__ZelData> MakeData(const std::string& bytes) {
    return zel::Ref<__ZelData>::Adopt(ZelDataCreate(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<ZelIndex>(bytes.size())));
}

// --- The agent: a local port in a child process ------------------------------------------------

__ZelMessagePort* gAgentPort = nullptr;

void StopAgentOnSignal(int) {
    if (gAgentPort) ZelMessagePortStop(gAgentPort);
}

// Answers every request at once: with the fixed reply when there is one, else with the body.
void AnswerAtOnce(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
    if (!ZelMessagePortRequestWantsReply(request)) return;
    const __ZelData* fixed = static_cast<const __ZelData*>(info);
    ZelMessagePortRequestReply(request, fixed ? fixed : ZelMessagePortRequestGetData(request));
}

struct RunningAgent {
    pid_t pid = -1;
    std::string name;
};

RunningAgent StartPortAgent(const char* name, const std::string* fixedReply) {
    RunningAgent agent;
    agent.name = name;
    agent.pid = StartChild([&] {
        zel::Ref<__ZelString> portName = MakeString(name);
        zel::Ref<__ZelData> reply;
        if (fixedReply) reply = MakeData(*fixedReply);
        int32_t error = 0;
        gAgentPort = ZelMessagePortCreateLocal(kZelAllocatorDefault, portName.get(), AnswerAtOnce, nullptr,
                                               const_cast<__ZelData*>(reply.get()), &error);
        if (!gAgentPort) _exit(2);
        struct sigaction action = {};
        action.sa_handler = StopAgentOnSignal;
        sigaction(SIGTERM, &action, nullptr);
        ZelMessagePortRun(gAgentPort);
        ZelMessagePortInvalidate(gAgentPort);
        ZelRelease(gAgentPort);
    });
    return agent;
}

// The client's connection once the agent has registered; null when it did not within seconds.
zel::Ref<__ZelMessagePort> ConnectWhenRegistered(const char* name) {
    zel::Ref<__ZelString> portName = MakeString(name);
    for (int attempt = 0; attempt < 1000; attempt++) {
        __ZelMessagePort* port = ZelMessagePortCreateRemote(kZelAllocatorDefault, portName.get());
        if (port) return zel::Ref<__ZelMessagePort>::Adopt(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

void StopPortAgent(RunningAgent& agent) {
    StopChild(agent.pid);
    agent.pid = -1;
    // An agent killed before it could close leaves its socket; the no-agent rows must not see it.
    zel::Ref<__ZelString> path = zel::Ref<__ZelString>::Adopt(ZelMessagePortCopySocketPath(MakeString(agent.name.c_str()).get()));
    ZelIndex length = 0;
    const char* bytes = path ? ZelStringGetUTF8Ptr(path.get(), &length) : nullptr;
    if (bytes) unlink(std::string(bytes, static_cast<size_t>(length)).c_str());
}

// The echo agent lives for the whole run, shared by both round-trip groups.
struct EchoAgent {
    RunningAgent agent;
    zel::Ref<__ZelMessagePort> port;
};

EchoAgent& TheEchoAgent() {
    static EchoAgent* echo = [] {
        auto* made = new EchoAgent;
        made->agent = StartPortAgent(kEchoPortName, nullptr);
        made->port = ConnectWhenRegistered(kEchoPortName);
        return made;
    }();
    return *echo;
}

void RoundTripOnOpenPort(benchmark::State& state, const std::string& body) {
    zel::Ref<__ZelMessagePort> port = TheEchoAgent().port;
    if (!port || body.empty()) {
        state.SkipWithError("no echo agent");
        return;
    }
    zel::Ref<__ZelData> data = MakeData(body);
    zel::Ref<__ZelString> mode = MakeString(kReplyModeText);
    for (auto _ : state) {
        const __ZelData* reply = nullptr;
        int32_t status = ZelMessagePortSendRequest(const_cast<__ZelMessagePort*>(port.get()), kMessageOne,
                                                   data.get(), 30.0, 1000.0, mode.get(), &reply);
        if (status != kZelMessagePortSuccess || !reply || ZelDataGetLength(reply) != static_cast<ZelIndex>(body.size())) {
            if (reply) ZelRelease(reply);
            state.SkipWithError("the round trip failed");
            return;
        }
        ZelRelease(reply);
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}

// What one call of the library does: connect, send, wait, close.
void RoundTripConnectingPerCall(benchmark::State& state, const std::string& body) {
    if (!TheEchoAgent().port || body.empty()) {
        state.SkipWithError("no echo agent");
        return;
    }
    zel::Ref<__ZelString> name = MakeString(kEchoPortName);
    zel::Ref<__ZelData> data = MakeData(body);
    zel::Ref<__ZelString> mode = MakeString(kReplyModeText);
    for (auto _ : state) {
        __ZelMessagePort* port = ZelMessagePortCreateRemote(kZelAllocatorDefault, name.get());
        const __ZelData* reply = nullptr;
        int32_t status = port ? ZelMessagePortSendRequest(port, kMessageOne, data.get(), 30.0, 1000.0, mode.get(), &reply)
                              : kZelMessagePortIsInvalid;
        if (reply) ZelRelease(reply);
        if (port) ZelRelease(port);
        if (status != kZelMessagePortSuccess) {
            state.SkipWithError("the round trip failed");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}

// --- The limit: a bare socketpair ping-pong -------------------------------------------------------

bool WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = send(fd, bytes, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, char* bytes, size_t length) {
    while (length > 0) {
        ssize_t got = recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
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
        uint32_t length = 0;
        if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length)) return;
        buffer.resize(length);
        if (!ReadAll(fd, buffer.data(), length)) return;
        if (!WriteAll(fd, reinterpret_cast<const char*>(&length), sizeof length)) return;
        if (!WriteAll(fd, buffer.data(), length)) return;
    }
}

struct SocketPairEcho {
    int fd = -1;
    pid_t pid = -1;
};

SocketPairEcho& TheSocketPairEcho() {
    static SocketPairEcho* echo = [] {
        auto* made = new SocketPairEcho;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return made;
        made->pid = StartChild([&] {
            close(fds[0]);
            EchoFrames(fds[1]);
        });
        close(fds[1]);
        made->fd = fds[0];
        return made;
    }();
    return *echo;
}

void RoundTripOnSocketPair(benchmark::State& state, const std::string& body) {
    int fd = TheSocketPairEcho().fd;
    if (fd < 0 || body.empty()) {
        state.SkipWithError("no socketpair echo");
        return;
    }
    uint32_t length = static_cast<uint32_t>(body.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += body;
    std::string reply(body.size(), '\0');
    for (auto _ : state) {
        uint32_t replyLength = 0;
        if (!WriteAll(fd, frame.data(), frame.size()) ||
            !ReadAll(fd, reinterpret_cast<char*>(&replyLength), sizeof replyLength) || replyLength != length ||
            !ReadAll(fd, reply.data(), replyLength)) {
            state.SkipWithError("the socketpair echo failed");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}

// --- No agent ----------------------------------------------------------------------------------

std::string AbsentSocketPath() {
    zel::Ref<__ZelString> path =
        zel::Ref<__ZelString>::Adopt(ZelMessagePortCopySocketPath(MakeString(kAbsentPortName).get()));
    ZelIndex length = 0;
    const char* bytes = path ? ZelStringGetUTF8Ptr(path.get(), &length) : nullptr;
    return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

void FailedConnect(benchmark::State& state) {
    std::string path = AbsentSocketPath();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        state.SkipWithError("no socket path");
        return;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    for (auto _ : state) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        benchmark::DoNotOptimize(result);
        close(fd);
        if (result == 0) {
            state.SkipWithError("something listens on the absent port");
            return;
        }
    }
}

void CreateRemoteWithNoAgent(benchmark::State& state) {
    zel::Ref<__ZelString> name = MakeString(kAbsentPortName);
    for (auto _ : state) {
        __ZelMessagePort* port = ZelMessagePortCreateRemote(kZelAllocatorDefault, name.get());
        if (port) {
            ZelRelease(port);
            state.SkipWithError("something listens on the absent port");
            return;
        }
    }
}

#ifdef XTUI_BENCH_HAVE_CLIENT
void OneWayCallWithNoAgent(benchmark::State& state) {
    zel::Ref<__ZelString> fontName = MakeString("SourceSerif4-SemiboldItalic");
    const char* urlText = "file:///usr/share/fonts/opentype/Source%20Serif%204/SourceSerif4-SemiboldItalic.otf";
    zel::Ref<__ZelURL> fontURL = zel::Ref<__ZelURL>::Adopt(ZelURLCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(urlText), static_cast<ZelIndex>(std::strlen(urlText)),
        kZelStringEncodingUTF8, nullptr));
    for (auto _ : state) XTUIConfirmAllowOverrideOfProtectedFont(fontName.get(), fontURL.get());
}

// The whole two-way call as an application makes it: flatten, connect, send, wait for the agent's
// reply, resurrect it, read the answer. The agent runs only while this benchmark does, so that
// the no-agent rows find no agent.
void FullCallWithAgent(benchmark::State& state) {
    const BenchValue& message = RequestDataSet();
    zel::Ref<void> request = zel::Ref<void>::Adopt(CreateXTUIValue(message.entries[0].second));
    zel::Ref<void> candidates = zel::Ref<void>::Adopt(CreateXTUIValue(message.entries[1].second));
    RunningAgent agent = StartPortAgent(kXTUIAgentPortNameText, &TheMessageBodies().reply);
    if (!ConnectWhenRegistered(kXTUIAgentPortNameText)) {
        StopPortAgent(agent);
        state.SkipWithError("the agent did not register");
        return;
    }
    for (auto _ : state) {
        bool suppress = true;
        const __ZelArray* confirmed = CopyConfirmedFontsForAutoActivationRequest(
            static_cast<const __ZelDictionary*>(request.get()), static_cast<const __ZelArray*>(candidates.get()),
            &suppress);
        if (!confirmed) {
            state.SkipWithError("no confirmed fonts came back");
            break;
        }
        ZelRelease(confirmed);
    }
    StopPortAgent(agent);
    state.counters["bytes"] = static_cast<double>(TheMessageBodies().request.size());
}
#endif

}  // namespace

const MessageBodies& TheMessageBodies() {
    static const MessageBodies bodies = [] {
        MessageBodies made;
#ifdef XTUI_BENCH_HAVE_CODEC
        std::unique_ptr<BenchCodec> codec = MakeXTUICodec();
        codec->Prepare(RequestDataSet());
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
    BenchReport& report = TheBenchReport();
    const std::string requestGroup = "round trip request", catalogueGroup = "round trip catalogue";
    const std::string portRow = "xtui port";
    for (const std::string& group : {requestGroup, catalogueGroup}) {
        report.DeclareGroup(group, portRow,
                            "Message 1 with the data set's xtui stream as the body; the peer answers at once "
                            "with the same bytes. \"xtui port\" reuses one connection; \"connecting per "
                            "call\" opens and closes it around each message, as each library call does.");
        const std::string* body = group == requestGroup ? &TheMessageBodies().request : &TheMessageBodies().catalogue;
        RegisterBenchRow(group, portRow, [body](benchmark::State& state) { RoundTripOnOpenPort(state, *body); });
        RegisterBenchRow(group, "xtui port, connecting per call",
                         [body](benchmark::State& state) { RoundTripConnectingPerCall(state, *body); });
#ifdef XTUI_BENCH_HAVE_CLIENT
        if (group == requestGroup) RegisterBenchRow(group, "xtui full call (CopyConfirmedFonts…)", FullCallWithAgent);
#endif
        RegisterBenchRow(group, "socketpair (limit)",
                         [body](benchmark::State& state) { RoundTripOnSocketPair(state, *body); });
    }
#ifdef XTUI_BENCH_HAVE_DBUS
    RegisterDBusBenchmarks(requestGroup, catalogueGroup);
#endif

    const std::string noAgentGroup = "one-way call, no agent";
#ifdef XTUI_BENCH_HAVE_CLIENT
    const std::string oneWayRow = "xtui one-way call (XTUIConfirmAllowOverrideOfProtectedFont)";
    report.DeclareGroup(noAgentGroup, oneWayRow, "Nothing listens on the port's path.");
    RegisterBenchRow(noAgentGroup, oneWayRow, OneWayCallWithNoAgent);
#else
    report.DeclareGroup(noAgentGroup, "xtui ZelMessagePortCreateRemote", "Nothing listens on the port's path.");
#endif
    RegisterBenchRow(noAgentGroup, "xtui ZelMessagePortCreateRemote", CreateRemoteWithNoAgent);
    RegisterBenchRow(noAgentGroup, "failed connect() (limit)", FailedConnect);

    report.AddGoal({"round trip request: xtui within 1.5× the socketpair", requestGroup, portRow,
                    "socketpair (limit)", true, 1.5});
    report.AddGoal({"round trip request: xtui at least 5× D-Bus", requestGroup, "D-Bus, sd-bus (peer)", portRow,
                    false, 5.0});
#ifdef XTUI_BENCH_HAVE_CLIENT
    report.AddGoal({"one-way call with no agent: within 2× a failed connect()", noAgentGroup, oneWayRow,
                    "failed connect() (limit)", true, 2.0});
#endif
    report.AddGoal({"remote port with no agent: within 2× a failed connect()", noAgentGroup,
                    "xtui ZelMessagePortCreateRemote", "failed connect() (limit)", true, 2.0});
}
