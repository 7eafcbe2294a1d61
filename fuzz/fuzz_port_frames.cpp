// SPDX-License-Identifier: MIT
// Whatever bytes a client writes reach a real local port's frame reader over a real socket. The
// agent side must drop a connection that sends a bad frame, answer good ones, and never crash,
// hang or leak, whatever the header announces.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zel/Zel.h>

#include "FuzzSupport.h"

namespace {

const char kPortName[] = "org.xtui.FuzzFrames";
__ZelMessagePort* gLocal = nullptr;
std::string gSocketPath;
std::string gDirectory;

void AnswerWithTheBody(__ZelMessagePort*, __ZelMessagePortRequest* request, void*) {
    if (ZelMessagePortRequestWantsReply(request))
        ZelMessagePortRequestReply(request, ZelMessagePortRequestGetData(request));
}

// The runtime directory is the run's own: nothing of it stays behind.
void RemovePort() {
    ZelMessagePortInvalidate(gLocal);
    ZelRelease(gLocal);
    std::string ports = gDirectory + "/zel";
    unlink((ports + "/" + kPortName + ".lock").c_str());
    unlink(gSocketPath.c_str());
    rmdir(ports.c_str());
    rmdir(gDirectory.c_str());
}

void RegisterPort() {
    char directory[] = "/tmp/xtui-fuzz-frames.XXXXXX";
    FUZZ_CHECK(mkdtemp(directory) != nullptr);
    FUZZ_CHECK(chmod(directory, 0700) == 0);
    setenv("XDG_RUNTIME_DIR", directory, 1);
    gDirectory = directory;
    const __ZelString* name = ZelStringGetConstant(kPortName);
    gLocal = ZelMessagePortCreateLocal(kZelAllocatorDefault, name, AnswerWithTheBody, nullptr,
                                       nullptr, nullptr);
    FUZZ_CHECK(gLocal != nullptr);
    const __ZelString* path = ZelMessagePortCopySocketPath(name);
    FUZZ_CHECK(path != nullptr);
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(path, &length);
    gSocketPath.assign(bytes, static_cast<size_t>(length));
    ZelRelease(path);
    atexit(RemovePort);
}

int Connect() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, gSocketPath.c_str(), gSocketPath.size() + 1);
    FUZZ_CHECK(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    return fd;
}

// Reads and drops what the agent sends back; false once the agent has closed the connection.
bool DrainReplies(int fd) {
    char scratch[65536];
    for (;;) {
        ssize_t got = recv(fd, scratch, sizeof scratch, 0);
        if (got > 0) continue;
        if (got == 0) return false;
        return errno == EAGAIN || errno == EINTR;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSilenceLog();
    RegisterPort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = Connect();
    ZelMessagePortDispatch(gLocal, 0);  // the agent accepts the connection
    size_t written = 0;
    bool open = true;
    // The agent reads as the bytes come; a bad frame makes it close the connection early.
    for (int round = 0; open && written < size && round < 10000; ++round) {
        ssize_t sent = send(fd, data + written, size - written, MSG_NOSIGNAL);
        if (sent > 0) written += static_cast<size_t>(sent);
        else if (sent < 0 && errno != EAGAIN && errno != EINTR) break;
        ZelMessagePortDispatch(gLocal, 0);
        open = DrainReplies(fd);
    }
    shutdown(fd, SHUT_WR);
    // The agent answers what it has and drops the connection once it sees the end of the bytes.
    for (int round = 0; open && round < 1000; ++round) {
        ZelMessagePortDispatch(gLocal, 0.001);
        open = DrainReplies(fd);
    }
    FUZZ_CHECK(!open);
    close(fd);
    ZelMessagePortDispatch(gLocal, 0);
    return 0;
}
