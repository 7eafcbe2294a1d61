// SPDX-License-Identifier: MIT
// Test scaffolding for the port tests: a private runtime directory per test and fixture processes
// that are always killed and reaped.
#ifndef XTUI_TESTS_PORTS_PORT_TEST_SUPPORT_H
#define XTUI_TESTS_PORTS_PORT_TEST_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <zel/Zel.h>
#include <zel/ZelFd.h>
#include <zel/ZelRef.h>

namespace ports {

// A fresh directory, mode 0700, set as XDG_RUNTIME_DIR for this test and everything it starts.
class TempRuntimeDir {
public:
    TempRuntimeDir() {
        char pattern[] = "/tmp/xtui-ports-XXXXXX";
        fPath = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", fPath.c_str(), 1);
    }
    ~TempRuntimeDir() {
        unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::permissions(fPath, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(fPath, ignored);
    }
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

// A fixture process with its standard output on a pipe. It dies with the test process
// (PR_SET_PDEATHSIG) and is killed and reaped when this object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        zel::Fd readEnd(out[0]), writeEnd(out[1]);
        pid_t parent = getpid();
        fPid = fork();
        if (fPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(99);
            dup2(writeEnd.get(), STDOUT_FILENO);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(98);
        }
        fOutput = std::move(readEnd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    pid_t pid() const { return fPid; }

    // The next line of output, without its newline; "" when none came within `seconds` or the
    // process closed its output.
    std::string ReadLine(double seconds = 30) {
        for (;;) {
            size_t newline = fBuffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = fBuffer.substr(0, newline);
                fBuffer.erase(0, newline + 1);
                return line;
            }
            pollfd p = {fOutput.get(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(seconds * 1000)) != 1) return "";
            char chunk[512];
            ssize_t n = read(fOutput.get(), chunk, sizeof chunk);
            if (n <= 0) return "";
            fBuffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Skips lines until one starts with `prefix`; returns it, or "" when none came.
    std::string WaitForLine(const std::string& prefix, double seconds = 30) {
        for (;;) {
            std::string line = ReadLine(seconds);
            if (line.empty() || line.rfind(prefix, 0) == 0) return line;
        }
    }

    void Kill() {
        if (fPid <= 0) return;
        kill(fPid, SIGKILL);
        Wait();
    }

    // Exit status, or -1 for a signal; reaps the process.
    int Wait() {
        if (fPid <= 0) return fStatus;
        int status = 0;
        while (waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
        }
        fPid = -1;
        fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return fStatus;
    }

private:
    pid_t fPid = -1;
    zel::Fd fOutput;
    int fStatus = -1;
    std::string fBuffer;
};

inline const std::string& FixturePath() {
    static const std::string path = XTUI_PORT_FIXTURE;
    return path;
}

// An agent fixture that has registered `name` (check ready()).
class FixtureAgent {
public:
    FixtureAgent(const std::string& name, const char* role = "agent")
        : fProcess({FixturePath(), role, name}) {
        fFirstLine = fProcess.ReadLine();
    }
    bool ready() const { return fFirstLine.rfind("ready", 0) == 0; }
    const std::string& firstLine() const { return fFirstLine; }
    ChildProcess& process() { return fProcess; }

private:
    ChildProcess fProcess;
    std::string fFirstLine;
};

inline zel::Ref<const __ZelString> Text(const std::string& text) {
    return zel::Ref<const __ZelString>::Adopt(ZelStringCreateWithBytes(
        kZelAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
        static_cast<ZelIndex>(text.size()), kZelStringEncodingUTF8, false));
}

inline zel::Ref<const __ZelMessagePort> Connect(const std::string& name) {
    return zel::Ref<const __ZelMessagePort>::Adopt(
        ZelMessagePortCreateRemote(kZelAllocatorDefault, Text(name).get()));
}

inline __ZelMessagePort* Mutable(const zel::Ref<const __ZelMessagePort>& port) {
    return const_cast<__ZelMessagePort*>(port.get());
}

inline zel::Ref<const __ZelData> Bytes(const std::vector<uint8_t>& bytes) {
    return zel::Ref<const __ZelData>::Adopt(
        ZelDataCreate(kZelAllocatorDefault, bytes.data(), static_cast<ZelIndex>(bytes.size())));
}

inline std::string SocketPath(const std::string& name) {
    zel::Ref<const __ZelString> path =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(Text(name).get()));
    if (!path) return "";
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(path.get(), &length);
    return std::string(bytes, static_cast<size_t>(length));
}

}  // namespace ports

#endif
