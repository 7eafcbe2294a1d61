// SPDX-License-Identifier: MIT
// A small agent and client for the port tests, run as a separate process so that every test goes
// over a real socket between real processes.
//
//   port_fixture agent <name>          registers <name>, prints "ready <pid>" (or "error <code>"),
//                                      then serves (see Answer below) until killed
//   port_fixture deaf-agent <name>     registers <name> and never reads from any client
//   port_fixture client <name> <n> <seed>   n two-way echo requests; exit status 0 when all match
//   port_fixture hold-client <name>    asks message 77 (held by the agent) and waits
//   port_fixture ask-then-exec <name> <program> <argument>   one two-way request, then execs
//   port_fixture notify-and-exit <name> <id>   one one-way request (body: its pid), then exits
//   port_fixture partial-frame <name> <announced> <sent>   a one-way frame announcing <announced>
//                                      body bytes with <sent> of them; prints "sent", then
//                                      "dropped" when the agent closes the connection
//   port_fixture listen-as <uid> <path>     a bare listener whose credentials are another user's
//   port_fixture connect-as <uid> <path>    connects as another user; prints "dropped" on EOF
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelRef.h>

#include "ports/PortProtocol.h"

namespace {

using zel::Ref;

std::vector<__ZelMessagePortRequest*> gHeld;
std::string gOneWayLog;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    putchar('\n');
    fflush(stdout);
}

Ref<const __ZelData> DataFromText(const std::string& text) {
    return Ref<const __ZelData>::Adopt(ZelDataCreate(kZelAllocatorDefault,
                                                     reinterpret_cast<const uint8_t*>(text.data()),
                                                     static_cast<ZelIndex>(text.size())));
}

// Echo, held questions, and the one-way log, as tests/ports/PortProtocol.h describes.
void Answer(__ZelMessagePort*, __ZelMessagePortRequest* request, void*) {
    int32_t id = ZelMessagePortRequestGetMessageID(request);
    const __ZelData* body = ZelMessagePortRequestGetData(request);
    if (!ZelMessagePortRequestWantsReply(request)) {
        gOneWayLog += ports::OneWayLogEntry(id, ZelDataGetBytePtr(body),
                                            static_cast<size_t>(ZelDataGetLength(body)));
        return;
    }
    if (id == ports::kHoldMessage) {
        ZelRetain(request);
        gHeld.push_back(request);
        Say("held %d %d", id, static_cast<int>(ZelMessagePortRequestGetSenderPID(request)));
        return;
    }
    if (id == ports::kReleaseHeldMessage) {
        int answered = 0;
        Ref<const __ZelData> released = DataFromText("released");
        for (__ZelMessagePortRequest* held : gHeld) {
            if (ZelMessagePortRequestReply(held, released.get()) == kZelMessagePortSuccess)
                ++answered;
            ZelRelease(held);
        }
        gHeld.clear();
        ZelMessagePortRequestReply(request, DataFromText(std::to_string(answered)).get());
        return;
    }
    if (id == ports::kOneWayLogMessage) {
        ZelMessagePortRequestReply(request, DataFromText(gOneWayLog).get());
        return;
    }
    const __ZelString* mode = ZelMessagePortRequestGetReplyMode(request);
    std::string modeText;
    if (mode) {
        ZelIndex length = 0;
        const char* bytes = ZelStringGetUTF8Ptr(mode, &length);
        modeText.assign(bytes, static_cast<size_t>(length));
    }
    std::vector<uint8_t> echo = ports::EncodeEcho(
        id, ZelMessagePortRequestGetSenderPID(request), ZelMessagePortRequestGetSenderUID(request),
        modeText, ZelDataGetBytePtr(body), static_cast<size_t>(ZelDataGetLength(body)));
    Ref<const __ZelData> reply = Ref<const __ZelData>::Adopt(
        ZelDataCreate(kZelAllocatorDefault, echo.data(), static_cast<ZelIndex>(echo.size())));
    ZelMessagePortRequestReply(request, reply.get());
}

void Withdrawn(__ZelMessagePort*, __ZelMessagePortRequest* request, void*) {
    Say("withdrawn %d %d", ZelMessagePortRequestGetMessageID(request),
        static_cast<int>(ZelMessagePortRequestGetSenderPID(request)));
}

int RunAgent(const char* name, bool deaf) {
    int32_t error = 0;
    __ZelMessagePort* port = ZelMessagePortCreateLocal(
        kZelAllocatorDefault, ZelStringGetConstant(name), Answer, Withdrawn, nullptr, &error);
    if (!port) {
        Say("error %d", error);
        return 1;
    }
    Say("ready %d", static_cast<int>(getpid()));
    if (deaf) {
        for (;;) pause();
    }
    ZelMessagePortRun(port);
    ZelRelease(port);
    return 0;
}

int RunClient(const char* name, int count, unsigned seed) {
    Ref<const __ZelMessagePort> port = Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, ZelStringGetConstant(name)));
    if (!port) {
        fprintf(stderr, "client: no port\n");
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        std::string failure = ports::EchoRoundTrip(const_cast<__ZelMessagePort*>(port.get()),
                                                   ports::SizeFor(seed, i), seed + i);
        if (!failure.empty()) {
            fprintf(stderr, "client %d: %s\n", i, failure.c_str());
            return 1;
        }
    }
    return 0;
}

int RunHoldClient(const char* name) {
    Ref<const __ZelMessagePort> port = Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, ZelStringGetConstant(name)));
    if (!port) return 2;
    const __ZelData* reply = nullptr;
    ZelMessagePortSendRequest(const_cast<__ZelMessagePort*>(port.get()), ports::kHoldMessage,
                              nullptr, 30, 600, nullptr, &reply);
    if (reply) ZelRelease(reply);
    return 0;
}

// The process that asked becomes another program, keeping its pid (and the connection).
int RunAskThenExec(const char* name, const char* program, const char* argument) {
    Ref<const __ZelMessagePort> port = Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, ZelStringGetConstant(name)));
    if (!port) return 2;
    const __ZelData* reply = nullptr;
    if (ZelMessagePortSendRequest(const_cast<__ZelMessagePort*>(port.get()), 1, nullptr, 30, 60,
                                  nullptr, &reply) != kZelMessagePortSuccess)
        return 1;
    ZelRelease(reply);
    execl(program, program, argument, static_cast<char*>(nullptr));
    return 3;
}

int RunNotifyAndExit(const char* name, int32_t id) {
    Ref<const __ZelMessagePort> port = Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, ZelStringGetConstant(name)));
    if (!port) return 2;
    std::string pid = std::to_string(getpid());
    int32_t status = ZelMessagePortSendRequest(const_cast<__ZelMessagePort*>(port.get()), id,
                                               DataFromText(pid).get(), 30, 0, nullptr, nullptr);
    // Exits at once, closing nothing first: the agent must know us anyway.
    _exit(status == kZelMessagePortSuccess ? 0 : 1);
}

// Another user's credentials on the socket, while path lookups still use ours (fsuid 0), so that
// only the SO_PEERCRED check can tell.
bool BecomeOtherUser(uid_t uid) {
    if (setresuid(uid, uid, 0) != 0) return false;
    setfsuid(0);
    return setfsuid(static_cast<uid_t>(-1)) == 0;
}

sockaddr_un AddressFor(const char* path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return address;
}

int RunListenAs(uid_t uid, const char* path) {
    if (!BecomeOtherUser(uid)) return 3;
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressFor(path);
    unlink(path);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        Say("error %d", errno);
        return 1;
    }
    Say("ready %d", static_cast<int>(getpid()));
    for (;;) pause();
}

int RunConnectAs(uid_t uid, const char* path) {
    if (!BecomeOtherUser(uid)) return 3;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressFor(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Say("error %d", errno);
        return 1;
    }
    // A well-formed request; an agent that checks credentials drops us without reading it.
    std::vector<uint8_t> frame = ports::Frame(1, 2, 1, "", "hello");
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char byte;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30000) == 1 && recv(fd, &byte, 1, 0) <= 0) Say("dropped");
    else Say("answered");
    return 0;
}

int RunPartialFrame(const char* name, uint32_t announced, uint32_t sent) {
    Ref<const __ZelString> path =
        Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(ZelStringGetConstant(name)));
    if (!path) return 2;
    ZelIndex length = 0;
    std::string socketPath(ZelStringGetUTF8Ptr(path.get(), &length));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressFor(socketPath.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    std::vector<uint8_t> frame = ports::Frame(1, 2, 1, "", std::string(sent, 'x'));
    std::memcpy(frame.data() + 16, &announced, 4);
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return 1;
    Say("sent");
    char byte;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30000) == 1 && recv(fd, &byte, 1, 0) <= 0) Say("dropped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    std::string role = argv[1];
    if (role == "agent") return RunAgent(argv[2], false);
    if (role == "deaf-agent") return RunAgent(argv[2], true);
    if (role == "client" && argc == 5)
        return RunClient(argv[2], atoi(argv[3]),
                         static_cast<unsigned>(strtoul(argv[4], nullptr, 10)));
    if (role == "hold-client") return RunHoldClient(argv[2]);
    if (role == "ask-then-exec" && argc == 5) return RunAskThenExec(argv[2], argv[3], argv[4]);
    if (role == "notify-and-exit" && argc == 4) return RunNotifyAndExit(argv[2], atoi(argv[3]));
    if (role == "partial-frame" && argc == 5)
        return RunPartialFrame(argv[2], static_cast<uint32_t>(atol(argv[3])),
                               static_cast<uint32_t>(atol(argv[4])));
    if (role == "listen-as" && argc == 4)
        return RunListenAs(static_cast<uid_t>(atoi(argv[2])), argv[3]);
    if (role == "connect-as" && argc == 4)
        return RunConnectAs(static_cast<uid_t>(atoi(argv[2])), argv[3]);
    return 64;
}
