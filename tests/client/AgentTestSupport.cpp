// SPDX-License-Identifier: MIT
#include "AgentTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <zel/ZelFd.h>

#include "XTUIProtocol.h"
#include "xtui/XTUI.h"

namespace {

// Sets up what the agent tests run against: a private directory that the XDG variables point at, a
// child agent whose record file is parsed back into structs, a log sink and small builders for
// value objects. A TestDirectory must exist before a TestAgent, because the agent's record file
// lies in it and the child inherits the environment it set. Records pass from agent to test
// through that file, so waiting for them means reading it again until a deadline.
constexpr auto kGenerous = std::chrono::seconds(30);

// A lone "-" stands for an empty body. Otherwise two digits make one byte, so "0aff" gives 0x0a
// and 0xff. An odd last digit is dropped, and a pair that does not start with a hex digit makes
// std::stoi throw.
Bytes FromHex(const std::string& text) {
    Bytes bytes;
    if (text == "-") return bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

TestDirectory::TestDirectory() {
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/xtui-agent-test-XXXXXX";
    const char* made = mkdtemp(pattern);  // mode 0700
    if (!made) throw std::runtime_error("mkdtemp failed");
    fRoot = made;
    std::filesystem::create_directory(fRoot / "data");
    // The variables are process-wide and replace earlier values, so the newest TestDirectory
    // decides where calls and child processes look.
    setenv("XDG_RUNTIME_DIR", fRoot.c_str(), 1);
    setenv("XDG_DATA_HOME", (fRoot / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (fRoot / "data").c_str(), 1);
    // The name lookup keeps an index of each data directory in the cache: the test's own, not the
    // user's.
    setenv("XDG_CACHE_HOME", (fRoot / "cache").c_str(), 1);
}

TestDirectory::~TestDirectory() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, which would terminate
    // the process in a destructor.
    std::filesystem::remove_all(fRoot, ignored);
}

TestAgent::TestAgent(const TestDirectory& directory, const Options& options)
    : fRecordPath(directory.Path("agent-records")) {
    // An earlier agent in the same directory may have left records, which would be counted as this
    // one's.
    std::filesystem::remove(fRecordPath);
    int ends[2];
    // Close-on-exec keeps both original ends out of the child. Only the copy that dup2 makes on
    // its standard output survives the exec.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    zel::Fd readyRead(ends[0]), readyWrite(ends[1]);
    std::vector<std::string> arguments = {XTUI_TEST_AGENT_PATH, "--record", fRecordPath.string()};
    if (!options.replyFile.empty())
        arguments.insert(arguments.end(), {"--reply", options.replyFile});
    if (!options.holdFile.empty()) arguments.insert(arguments.end(), {"--hold", options.holdFile});
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, so that vector must not change until the
    // spawn is done.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readyWrite.get(), STDOUT_FILENO);
    // posix_spawn returns its error number directly. Passing environ hands the child the XDG
    // variables set by TestDirectory.
    int spawned = posix_spawn(&fPID, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the agent holds the write end now: its exit before "ready" ends the read.
    readyWrite.Reset();
    if (spawned != 0) throw std::runtime_error("cannot start the test agent");
    pollfd waitForReady = {readyRead.get(), POLLIN, 0};
    char line[16] = {};
    // Five bytes must arrive in one read within 30 s. A child that exits early closes the pipe, so
    // the read gives 0 and the start counts as failed.
    bool isReady = poll(&waitForReady, 1, 30000) == 1 && read(readyRead.get(), line, 5) == 5 &&
                   std::string(line, 5) == "ready";
    if (!isReady) {
        // A constructor that throws gets no destructor call, so the child has to be ended and
        // reaped here.
        Stop(SIGKILL);
        throw std::runtime_error("the test agent did not come up");
    }
}

TestAgent::~TestAgent() { Stop(SIGTERM); }

void TestAgent::Kill() { Stop(SIGKILL); }

void TestAgent::Stop(int signalNumber) {
    // Makes a second stop harmless, as when the destructor follows Kill. It also keeps kill from
    // getting -1, which would signal every process it may reach.
    if (fPID <= 0) return;
    kill(fPID, signalNumber);
    int status = 0;
    // A signal can interrupt the wait, which is then repeated. Any other failure ends the loop.
    while (waitpid(fPID, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may go to another process, so it must not be signalled again.
    fPID = -1;
}

// Reads the whole file afresh on each call and gives an empty list if it cannot be opened. Lines
// of a kind other than "message" fill only the kind and the message ID.
std::vector<AgentRecord> TestAgent::Records() const {
    std::vector<AgentRecord> records;
    std::ifstream in(fRecordPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        AgentRecord record;
        fields >> record.kind >> record.messageID;
        if (record.kind == "message") {
            std::string hex;
            int wantsReply = 0;
            fields >> record.senderPID >> record.senderUID >> wantsReply >> record.replyMode >> hex;
            record.wantsReply = wantsReply != 0;
            record.body = FromHex(hex);
        }
        records.push_back(record);
    }
    return records;
}

std::vector<AgentRecord> TestAgent::Messages() const {
    std::vector<AgentRecord> messages;
    for (AgentRecord& record : Records())
        if (record.kind == "message") messages.push_back(record);
    return messages;
}

// Returns records of all kinds, not just the counted one, and returns them too when time runs out,
// so callers still have to check what they got. With "message", "replied", "message" in the file,
// a count of 2 is met and three records come back.
std::vector<AgentRecord> TestAgent::WaitForRecords(size_t count, const std::string& kind) const {
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    for (;;) {
        std::vector<AgentRecord> records = Records();
        size_t found = 0;
        for (const AgentRecord& record : records) found += record.kind == kind;
        if (found >= count || std::chrono::steady_clock::now() > deadline) return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    // Written aside and renamed, so that the agent never reads half a reply.
    std::filesystem::path temporary = path.string() + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the rename makes the file
        // visible under its real name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(temporary, path);
}

// Registers this object as the context that Sink casts back, so it has to stay in place until the
// destructor clears the sink.
LogCapture::LogCapture() { ZelLogSetSink(&LogCapture::Sink, this); }

LogCapture::~LogCapture() { ZelLogSetSink(nullptr, nullptr); }

void LogCapture::Sink(int32_t, const char* line, void* context) {
    auto* capture = static_cast<LogCapture*>(context);
    // Calls under test may log from other threads while the test reads the lines.
    std::lock_guard<std::mutex> lock(capture->fMutex);
    capture->fLines.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(fMutex);
    return fLines;
}

bool AgentLockIsFree() {
    // Shared with the thread, so a call that finishes after the timeout still finds a live promise
    // to set.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detached: should the lock be held for good, the thread stays blocked and the test fails
    // instead of hanging.
    std::thread([done] {
        XTUIWarnUserNotToModifyGuardedFonts(0, nullptr);
        done->set_value();
    }).detach();
    return finished.wait_for(kGenerous) == std::future_status::ready;
}

zel::Ref<const __ZelString> MakeString(const char* text) {
    return zel::Ref<const __ZelString>::Adopt(
        ZelStringCreateWithCString(kZelAllocatorDefault, text, kZelStringEncodingUTF8));
}

zel::Ref<const __ZelURL> MakeURL(const char* text) {
    zel::Ref<const __ZelString> string = MakeString(text);
    return zel::Ref<const __ZelURL>::Adopt(
        ZelURLCreateWithString(kZelAllocatorDefault, string.get(), nullptr));
}

zel::Ref<const __ZelArray> MakeArray(std::initializer_list<const void*> values) {
    std::vector<const void*> members(values);
    return zel::Ref<const __ZelArray>::Adopt(ZelArrayCreate(
        kZelAllocatorDefault, members.data(), static_cast<ZelIndex>(members.size()), nullptr));
}

std::string URLText(const __ZelURL* url) {
    zel::Ref<const __ZelURL> absolute = zel::Ref<const __ZelURL>::Adopt(ZelURLCopyAbsoluteURL(url));
    // The first call, without a buffer, only yields the length. The second fills a string of that
    // size.
    ZelIndex length = ZelURLGetBytes(absolute.get(), nullptr, 0);
    std::string text(static_cast<size_t>(length), '\0');
    ZelURLGetBytes(absolute.get(), reinterpret_cast<uint8_t*>(text.data()), length);
    return text;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    // Two digits and the terminating null: 10 becomes "0a".
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

zel::Fd ListenWithoutReading() {
    auto path =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
    EXPECT_TRUE(path);
    ZelIndex length = 0;
    const char* utf8 = ZelStringGetUTF8Ptr(path.get(), &length);
    std::string text(utf8, static_cast<size_t>(length));
    std::filesystem::create_directories(std::filesystem::path(text).parent_path());
    // create_directories follows the umask, so the mode is set explicitly.
    chmod(std::filesystem::path(text).parent_path().c_str(), 0700);
    zel::Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. The zeroed address supplies the
    // terminating null.
    text.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog without an accept, so callers connect
    // although nobody serves them. The socket listens until the returned Fd is closed.
    EXPECT_EQ(listen(listener.get(), 4), 0);
    return listener;
}
