// SPDX-License-Identifier: MIT
// One program that tries to take more than its share of the agent's port, one attack per
// command; prints what it measured as "name: value" lines for the scripts to check.
//
//   attack_share frames N SECONDS     N connections, each announcing a body one byte short of
//                                     16 MiB and sending all of it but the last byte; a
//                                     connection the agent drops is made again, until SECONDS
//   attack_share bursts SECONDS       connects and closes again, as fast as it can, for SECONDS
//   attack_share questions N SECONDS  N connections, each with one question sent; held for
//                                     SECONDS (or until the agent has closed all of them)
//   attack_share exec-window FONTS MICROSECONDS PROGRAM ARG...
//                                     sends a question of FONTS fonts on one connection (0: none),
//                                     connects again, waits MICROSECONDS, then execs PROGRAM while
//                                     a child keeps the second connection; once the exec is done
//                                     the child asks on it and prints the reply (bench/);
//                                     PROGRAM "-": no exec, the process stays itself
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include <zel/ZelRef.h>

#include "XTUIProtocol.h"
#include "ZelJSON.h"
#include "ZelStreamBlock.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string SocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) std::exit(2);
    return std::string(runtime) + "/zel/" + kXTUIAgentPortNameText + ".sock";
}

zel::Fd Connect(const std::string& path, bool nonBlocking) {
    zel::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd && connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fd.Reset();
    return fd;
}

std::vector<uint8_t> Header(uint8_t kind, uint16_t modeLength, uint32_t bodyLength) {
    std::vector<uint8_t> header = {'Z', 'E', 'L', 'P', 1, kind};
    header.resize(20);
    int32_t id = 1;
    uint32_t sequence = 1;
    std::memcpy(header.data() + 6, &modeLength, 2);
    std::memcpy(header.data() + 8, &id, 4);
    std::memcpy(header.data() + 12, &sequence, 4);
    std::memcpy(header.data() + 16, &bodyLength, 4);
    return header;
}

// Frames that never end, each as large as the agent takes: they hold the budget of unfinished
// frames until the frame deadline, and are sent again when dropped.
int Frames(size_t count, double seconds) {
    const uint32_t announced = 16u * 1024 * 1024 - 1;
    std::vector<uint8_t> header = Header(1, 0, announced);
    std::vector<uint8_t> chunk(size_t{256} * 1024, 'x');
    struct Sender {
        zel::Fd fd;
        size_t sent = 0;  // bytes of the frame, header included
    };
    std::vector<Sender> senders(count);
    std::string path = SocketPath();
    auto start = Clock::now();
    unsigned long made = 0, dropped = 0;
    while (SecondsSince(start) < seconds) {
        std::vector<pollfd> polled;
        for (Sender& s : senders) {
            if (!s.fd) {
                s.fd = Connect(path, true);
                s.sent = 0;
                if (s.fd) ++made;
            }
            // Everything but the last byte: the frame stays unfinished.
            bool more = s.sent < header.size() + announced - 1;
            polled.push_back({s.fd.get(), static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0});
        }
        if (poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (size_t i = 0; i < senders.size(); ++i) {
            Sender& s = senders[i];
            if (!s.fd || !polled[i].revents) continue;
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char byte;
                if (recv(s.fd.get(), &byte, 1, MSG_DONTWAIT) <= 0) {
                    s.fd.Reset();
                    ++dropped;
                    continue;
                }
            }
            if (!(polled[i].revents & POLLOUT)) continue;
            size_t total = header.size() + announced - 1;
            const uint8_t* bytes;
            size_t length;
            if (s.sent < header.size()) {
                bytes = header.data() + s.sent;
                length = header.size() - s.sent;
            } else {
                bytes = chunk.data();
                length = std::min(chunk.size(), total - s.sent);
            }
            ssize_t n = send(s.fd.get(), bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) s.sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN) {
                s.fd.Reset();
                ++dropped;
            }
        }
    }
    senders.clear();
    std::printf("connections: %lu\ndropped_by_agent: %lu\nseconds: %.3f\n", made, dropped,
                SecondsSince(start));
    return 0;
}

int Bursts(double seconds) {
    std::string path = SocketPath();
    auto start = Clock::now();
    unsigned long made = 0, failed = 0;
    while (SecondsSince(start) < seconds) {
        if (!Connect(path, true)) {
            ++failed;
            continue;
        }
        ++made;
    }
    std::printf("connections: %lu\nrefused: %lu\nseconds: %.3f\n", made, failed,
                SecondsSince(start));
    return 0;
}

std::vector<uint8_t> QuestionFrame(size_t fonts) {
    std::string urls;
    for (size_t i = 0; i < std::max<size_t>(fonts, 1); ++i)
        urls += std::string(i ? "," : "") + "{\"$url\":\"file:///fonts/family-" + std::to_string(i) +
                "/a-font-file-with-a-longer-name.ttf\"}";
    std::string error;
    auto value = zel::Ref<const void>::Adopt(ZelJSONCreateValue(
        "{\"XTUIPropertyRequestDictionary\":{},\"XTUIPropertyCandidateFontURLs\":[" + urls + "]}",
        &error));
    auto body = ZelStreamCreateBlock(value.get());
    size_t modeLength = std::strlen(kXTUIAgentReplyModeText);
    std::vector<uint8_t> frame = Header(2, static_cast<uint16_t>(modeLength),
                                        static_cast<uint32_t>(ZelDataGetLength(body.get())));
    frame.insert(frame.end(), kXTUIAgentReplyModeText, kXTUIAgentReplyModeText + modeLength);
    frame.insert(frame.end(), ZelDataGetBytePtr(body.get()),
                 ZelDataGetBytePtr(body.get()) + ZelDataGetLength(body.get()));
    return frame;
}

std::string ExecutableOf(pid_t pid) {
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The race of a program that connects and then becomes another: how long after its connect an
// exec still makes the agent record the new program depends on how soon the agent accepts, and
// a large question sent just before is what keeps a one-threaded agent from accepting.
int ExecWindow(size_t fonts, long microseconds, char** program) {
    std::string path = SocketPath();
    std::vector<uint8_t> large = QuestionFrame(fonts);
    std::vector<uint8_t> small = QuestionFrame(1);
    zel::Fd busy;
    if (fonts) {
        busy = Connect(path, false);
        if (!busy || !SendAll(busy.get(), large)) return 2;
    }
    zel::Fd connection = Connect(path, false);
    if (!connection) return 2;
    int fd = connection.get();
    auto connected = Clock::now();
    while (std::chrono::duration<double, std::micro>(Clock::now() - connected).count() <
           static_cast<double>(microseconds)) {
    }
    std::string mine = ExecutableOf(getpid());
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
        // "-": stays itself a while (the remembered program asking, for comparison).
        if (std::string(program[0]) == "-") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return 0;
        }
        execv(program[0], program);
        return 127;
    }
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (std::string(program[0]) != "-" && ExecutableOf(parent) == mine &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!SendAll(fd, small)) return 1;
    uint8_t header[20];
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t n = recv(fd, header + got, sizeof header - got, 0);
        if (n <= 0) {
            std::printf("reply: none\n");
            return 1;
        }
        got += static_cast<size_t>(n);
    }
    uint32_t length = 0;
    std::memcpy(&length, header + 16, 4);
    std::vector<uint8_t> body(length);
    for (got = 0; got < body.size();) {
        ssize_t n = recv(fd, body.data() + got, body.size() - got, 0);
        if (n <= 0) return 1;
        got += static_cast<size_t>(n);
    }
    zel::Ref<const void> reply = ZelStreamCopyValue(body.data(), body.size());
    std::printf("reply: %s\n", reply ? ZelJSONCopyText(reply.get(), false).c_str() : "undecodable");
    return 0;
}

// Questions that the agent queues (its front end does not answer): each holds a connection and
// a place in the agent's queue.
int Questions(size_t count, double seconds) {
    std::vector<uint8_t> frame = QuestionFrame(1);
    std::string path = SocketPath();
    std::vector<zel::Fd> fds;
    auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        zel::Fd fd = Connect(path, false);
        if (!fd) break;
        if (send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(frame.size()))
            fds.push_back(std::move(fd));
    }
    std::printf("sent: %zu\n", fds.size());
    std::fflush(stdout);
    size_t closed = 0;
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
        }
    }
    std::printf("closed_by_agent: %zu\n", closed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ZelApplicationLoad();
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "frames" && argc == 4)
        return Frames(std::strtoul(argv[2], nullptr, 10), std::strtod(argv[3], nullptr));
    if (command == "bursts" && argc == 3) return Bursts(std::strtod(argv[2], nullptr));
    if (command == "exec-window" && argc >= 5)
        return ExecWindow(std::strtoul(argv[2], nullptr, 10), std::strtol(argv[3], nullptr, 10),
                          argv + 4);
    if (command == "questions" && argc == 4)
        return Questions(std::strtoul(argv[2], nullptr, 10), std::strtod(argv[3], nullptr));
    std::fprintf(stderr,
                 "usage: attack_share frames N SECONDS | bursts SECONDS | questions N SECONDS |"
                 " exec-window FONTS MICROSECONDS PROGRAM ARG...\n");
    return 64;
}
