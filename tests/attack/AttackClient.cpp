// SPDX-License-Identifier: MIT
// A hostile client of the agent port, one attack per command; prints what it measured as
// "name: value" lines for the scripts to check.
//
//   attack_client notices N            N one-way notices as fast as one connection takes them
//   attack_client hold N KIND SECONDS  N raw connections that send nothing (silent), half a
//                                      header (partial) or a header announcing 16 MiB and 1 MiB
//                                      of it (body); held for SECONDS while counting how many the
//                                      agent closes
//   attack_client noread SECONDS       questions on one connection whose replies are never read,
//                                      for SECONDS or until the agent stops taking them; then
//                                      stays connected until SIGTERM
//   attack_client exec-ask PROGRAM ARG...
//                                      connects, then a child keeps the socket while this process
//                                      execs PROGRAM ("-": waits for the child instead); once it
//                                      has, the child asks a question on the socket and prints
//                                      the reply
//   attack_client pid-reuse            connects and exits while a child keeps the socket; the
//                                      child forks until a process of this program has the pid
//                                      that connected, then asks (the real race; bench/)
//   attack_client sleep SECONDS        sleeps (the program that takes over the pid)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zel/ZelApplication.h>
#include <zel/ZelData.h>
#include <zel/ZelFd.h>
#include <zel/ZelMessagePort.h>
#include <zel/ZelRef.h>

#include "XTUIProtocol.h"
#include "ZelJSON.h"
#include "ZelStreamBlock.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

zel::Ref<__ZelData> BodyFromJSON(const std::string& json) {
    std::string error;
    auto value = zel::Ref<const void>::Adopt(ZelJSONCreateValue(json, &error));
    if (!value) {
        std::fprintf(stderr, "attack_client: %s\n", error.c_str());
        std::exit(64);
    }
    return ZelStreamCreateBlock(value.get());
}

int Notices(long count) {
    auto port = zel::Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, kXTUIAgentPortName));
    if (!port) return 2;
    auto body = BodyFromJSON(R"({"XTUIPropertyFontNames":["Flood"]})");
    auto start = Clock::now();
    long sent = 0;
    for (; sent < count; ++sent)
        if (ZelMessagePortSendRequest(const_cast<__ZelMessagePort*>(port.get()), 7, body.get(),
                                      10.0, 0.0, nullptr, nullptr) != kZelMessagePortSuccess)
            break;
    std::printf("sent: %ld\nseconds: %.3f\n", sent, SecondsSince(start));
    return sent == count ? 0 : 1;
}

// Where the agent of this runtime directory listens (docs/protocol.md).
std::string SocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) std::exit(2);
    return std::string(runtime) + "/zel/" + kXTUIAgentPortNameText + ".sock";
}

zel::Fd Connect(const std::string& path) {
    zel::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd && connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fd.Reset();
    return fd;
}

std::vector<uint8_t> Header(uint8_t kind, uint16_t modeLength, int32_t id, uint32_t sequence,
                            uint32_t bodyLength) {
    std::vector<uint8_t> header = {'Z', 'E', 'L', 'P', 1, kind};
    header.resize(20);
    std::memcpy(header.data() + 6, &modeLength, 2);
    std::memcpy(header.data() + 8, &id, 4);
    std::memcpy(header.data() + 12, &sequence, 4);
    std::memcpy(header.data() + 16, &bodyLength, 4);
    return header;
}

bool SendAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int Hold(long count, const std::string& kind, double seconds) {
    std::string path = SocketPath();
    std::vector<zel::Fd> fds;
    std::vector<uint8_t> header = Header(1, 0, 7, 1, 16u * 1024 * 1024);
    std::vector<uint8_t> body(size_t{1024} * 1024, 'x');
    auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        zel::Fd fd = Connect(path);
        if (!fd) break;
        bool ok = true;
        if (kind == "partial") ok = SendAll(fd.get(), header.data(), 10);
        if (kind == "body")
            ok = SendAll(fd.get(), header.data(), header.size()) &&
                 SendAll(fd.get(), body.data(), body.size());
        if (ok) fds.push_back(std::move(fd));
    }
    std::printf("held: %zu\nconnected_in: %.3f\n", fds.size(), SecondsSince(start));
    std::fflush(stdout);
    size_t closed = 0;
    double lastClosed = 0;
    std::vector<bool> open(fds.size(), true);
    while (SecondsSince(start) < seconds && closed < fds.size()) {
        std::vector<pollfd> polled;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i)
            if (open[i]) {
                polled.push_back({fds[i].get(), POLLIN, 0});
                which.push_back(i);
            }
        if (poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (size_t k = 0; k < polled.size(); ++k) {
            if (!polled[k].revents) continue;
            char ignored[256];
            if (recv(polled[k].fd, ignored, sizeof ignored, MSG_DONTWAIT) > 0) continue;
            open[which[k]] = false;
            ++closed;
            lastClosed = SecondsSince(start);
        }
    }
    std::printf("closed_by_agent: %zu\nlast_closed_after: %.3f\n", closed, lastClosed);
    return 0;
}

int NoRead(double seconds) {
    sigset_t term;  // taken by sigtimedwait below, not by the default action
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    zel::Fd fd = Connect(SocketPath());
    if (!fd) return 2;
    std::string fonts;
    for (int i = 0; i < 200; ++i)
        fonts += std::string(i ? "," : "") + "{\"$url\":\"file:///fonts/a-long-font-file-name-" +
                 std::to_string(i) + ".ttf\"}";
    auto body = BodyFromJSON(
        "{\"XTUIPropertyRequestDictionary\":{},"
        "\"XTUIPropertyCandidateFontURLs\":[" +
        fonts + "]}");
    size_t modeLength = std::strlen(kXTUIAgentReplyModeText);
    std::vector<uint8_t> frame;
    auto start = Clock::now();
    uint64_t sent = 0;
    bool dropped = false, stalled = false;
    for (uint32_t sequence = 1; SecondsSince(start) < seconds; ++sequence) {
        frame = Header(2, static_cast<uint16_t>(modeLength), 1, sequence,
                       static_cast<uint32_t>(ZelDataGetLength(body.get())));
        frame.insert(frame.end(), kXTUIAgentReplyModeText, kXTUIAgentReplyModeText + modeLength);
        frame.insert(frame.end(), ZelDataGetBytePtr(body.get()),
                     ZelDataGetBytePtr(body.get()) + ZelDataGetLength(body.get()));
        size_t done = 0;
        while (done < frame.size()) {
            pollfd polled = {fd.get(), POLLOUT, 0};
            if (poll(&polled, 1, 2000) <= 0) {
                stalled = true;  // the agent stopped taking requests
                break;
            }
            if (polled.revents & (POLLHUP | POLLERR)) {
                dropped = true;
                break;
            }
            ssize_t n = send(fd.get(), frame.data() + done, frame.size() - done,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) {
                dropped = true;
                break;
            }
            done += static_cast<size_t>(n);
            sent += static_cast<uint64_t>(n);
        }
        if (stalled || dropped) break;
    }
    std::printf("sent_bytes: %llu\nstalled: %d\ndropped: %d\nseconds: %.3f\n",
                static_cast<unsigned long long>(sent), stalled, dropped, SecondsSince(start));
    std::fflush(stdout);
    // Stays connected without reading, so that the agent's memory can be measured now, until the
    // script has measured (SIGTERM; a minute at most).
    timespec patience = {60, 0};
    sigtimedwait(&term, nullptr, &patience);
    return 0;
}

// A question frame: one candidate font, the reply mode of libxtui.
std::vector<uint8_t> QuestionFrame(uint32_t sequence) {
    auto body =
        BodyFromJSON(R"({"XTUIPropertyRequestDictionary":{},)"
                     R"("XTUIPropertyCandidateFontURLs":[{"$url":"file:///fonts/Asked.ttf"}]})");
    size_t modeLength = std::strlen(kXTUIAgentReplyModeText);
    std::vector<uint8_t> frame = Header(2, static_cast<uint16_t>(modeLength), 1, sequence,
                                        static_cast<uint32_t>(ZelDataGetLength(body.get())));
    frame.insert(frame.end(), kXTUIAgentReplyModeText, kXTUIAgentReplyModeText + modeLength);
    frame.insert(frame.end(), ZelDataGetBytePtr(body.get()),
                 ZelDataGetBytePtr(body.get()) + ZelDataGetLength(body.get()));
    return frame;
}

bool ReceiveAll(int fd, uint8_t* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = recv(fd, bytes, length, 0);
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string ReadFileText(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::string ExecutableOf(pid_t pid) {
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Sends the question on `fd` and prints the reply.
int AskAndPrint(int fd) {
    std::vector<uint8_t> frame = QuestionFrame(1);
    uint8_t header[20];
    if (!SendAll(fd, frame.data(), frame.size()) || !ReceiveAll(fd, header, sizeof header)) {
        std::printf("reply: none\n");
        return 1;
    }
    uint32_t length = 0;
    std::memcpy(&length, header + 16, 4);
    std::vector<uint8_t> body(length);
    if (!ReceiveAll(fd, body.data(), body.size())) return 1;
    zel::Ref<const void> reply = ZelStreamCopyValue(body.data(), body.size());
    std::printf("reply: %s\n", reply ? ZelJSONCopyText(reply.get(), false).c_str() : "undecodable");
    return 0;
}

// The agent records who connected when it accepts, and it accepts in order: once a question on a
// connection made after `fd` is answered, `fd` has been accepted.
bool WaitUntilAccepted() {
    zel::Fd later = Connect(SocketPath());
    if (!later) return false;
    std::vector<uint8_t> frame = QuestionFrame(1);
    uint8_t header[20];
    return SendAll(later.get(), frame.data(), frame.size()) &&
           ReceiveAll(later.get(), header, sizeof header);
}

int ExecThenAsk(int argc, char** argv) {
    zel::Fd fd = Connect(SocketPath());
    if (!fd) return 2;
    if (!WaitUntilAccepted()) return 2;
    std::string mine = ExecutableOf(getpid());
    pid_t connected = getpid();
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
        if (std::string(argv[0]) == "-") {
            // Stays itself until the child has its answer.
            int status = 0;
            waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
        execv(argv[0], argv);
        return 127;
    }
    // The child: the socket is shared with the process that connected.
    if (std::string(argv[0]) != "-") {
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (ExecutableOf(connected) == mine && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("connected as: %s\nasking while it runs: %s\n", mine.c_str(),
                ExecutableOf(connected).c_str());
    (void)argc;
    return AskAndPrint(fd.get());
}

int PidReuse(const char* self) {
    pid_t connecting = fork();
    if (connecting < 0) return 1;
    if (connecting == 0) {
        zel::Fd fd = Connect(SocketPath());
        if (!fd) _exit(2);
        // A notice first: a connection that says nothing is closed after 30 s, sooner than the
        // pid space wraps.
        auto notice = BodyFromJSON(R"({"XTUIPropertyFontNames":["Reused"]})");
        std::vector<uint8_t> frame =
            Header(1, 0, 7, 1, static_cast<uint32_t>(ZelDataGetLength(notice.get())));
        frame.insert(frame.end(), ZelDataGetBytePtr(notice.get()),
                     ZelDataGetBytePtr(notice.get()) + ZelDataGetLength(notice.get()));
        if (!SendAll(fd.get(), frame.data(), frame.size())) _exit(2);
        if (!WaitUntilAccepted()) _exit(2);
        pid_t connected = getpid();
        pid_t keeper = fork();
        if (keeper != 0) _exit(keeper < 0 ? 1 : 0);  // gone: its pid is free once it is reaped
        // The keeper holds the socket and forks until a process of this program has the pid.
        std::string proc = "/proc/" + std::to_string(connected);
        while (access(proc.c_str(), F_OK) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto start = Clock::now();
        for (long forks = 1; forks <= 10'000'000; ++forks) {
            pid_t child = fork();
            if (child == 0) {
                if (getpid() == connected)
                    execl(self, self, "sleep", "5", static_cast<char*>(nullptr));
                _exit(0);
            }
            if (child < 0) continue;
            if (child != connected) {
                waitpid(child, nullptr, 0);
                continue;
            }
            // The child has exec'd once the pid's command line is "... sleep 5".
            std::string cmdline = "/proc/" + std::to_string(connected) + "/cmdline";
            auto deadline = Clock::now() + std::chrono::seconds(10);
            while (ReadFileText(cmdline).find(std::string("sleep") + '\0') == std::string::npos &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::printf("pid %d taken over after %ld forks in %.1f s, running: %s\n",
                        static_cast<int>(connected), forks, SecondsSince(start),
                        ExecutableOf(connected).c_str());
            int status = AskAndPrint(fd.get());
            std::fflush(stdout);
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            _exit(status);
        }
        std::printf("reply: the pid never came back\n");
        std::fflush(stdout);
        _exit(1);
    }
    waitpid(connecting, nullptr, 0);
    return 0;
}

int Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ZelApplicationLoad();
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "notices" && argc == 3) return Notices(std::strtol(argv[2], nullptr, 10));
    if (command == "hold" && argc == 5)
        return Hold(std::strtol(argv[2], nullptr, 10), argv[3], std::strtod(argv[4], nullptr));
    if (command == "noread" && argc == 3) return NoRead(std::strtod(argv[2], nullptr));
    if (command == "exec-ask" && argc >= 3) return ExecThenAsk(argc - 2, argv + 2);
    if (command == "pid-reuse" && argc == 2) return PidReuse(ExecutableOf(getpid()).c_str());
    if (command == "sleep" && argc == 3) return Sleep(std::strtod(argv[2], nullptr));
    std::fprintf(stderr,
                 "usage: attack_client notices N | hold N silent|partial|body SECONDS |"
                 " noread SECONDS | exec-ask PROGRAM ARG... | pid-reuse | sleep SECONDS\n");
    return 64;
}
