// SPDX-License-Identifier: MIT
// An answer the person asks to remember is kept for the program that connected only if that
// process still runs it when the answer goes out: a process that exec'd another program while
// its question was open must not leave an "allow" behind for the program it was before.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include <zel/Zel.h>
#include <zel/ZelReleaseScope.h>

#include "AgentService.h"
#include "AgentTestParts.h"
#include "XTUIAutoActivationMessage.h"
#include "XTUIProtocol.h"
#include "ZelStreamBlock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds the question until the test answers it.
class HoldingAsker : public QuestionAsker {
public:
    void Ask(const Question& question, AnswerHandler done) override {
        fonts = question.content.fonts.size();
        answer = std::move(done);
    }
    void Withdraw(const std::string&) override { answer = nullptr; }
    const char* Name() const override { return "held"; }
    AnswerHandler answer;
    size_t fonts = 0;
};

std::string SelfExecutable() {
    char path[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Message 1 as libxtui frames it, the bundle claimed being this very program.
std::string QuestionFrame(const std::string& executable) {
    zel::ReleaseScope scope;
    auto font = MakeFontURL("file:///usr/share/fonts/Remembered.otf");
    auto bundle = MakeFontURL(("file://" + executable).c_str());
    auto request = MakeDictionary({});
    const __ZelDictionary* body = XTUIMakeAutoActivationRequest(
        request.get(), MakeList({font.get()}).get(), bundle.get(), ZelStringGetConstant("test"));
    zel::Ref<__ZelData> block = ZelStreamCreateBlock(body);
    std::string out = "ZELP";
    out.push_back(1);
    out.push_back(2);
    const uint16_t mode = sizeof kXTUIAgentReplyModeText - 1;
    const int32_t id = 1;
    const uint32_t sequence = 1, length = static_cast<uint32_t>(ZelDataGetLength(block.get()));
    out.append(reinterpret_cast<const char*>(&mode), 2);
    out.append(reinterpret_cast<const char*>(&id), 4);
    out.append(reinterpret_cast<const char*>(&sequence), 4);
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(kXTUIAgentReplyModeText);
    out.append(reinterpret_cast<const char*>(ZelDataGetBytePtr(block.get())), length);
    return out;
}

TEST(RememberedIdentity, AnAnswerIsKeptOnlyForTheProgramThatStillAsks) {
    const struct {
        const char* what;
        bool execBeforeTheAnswer;
        bool kept;
    } cases[] = {
        {"the process still runs the program that asked", false, true},
        {"the process exec'd another program while its question was open", true, false},
    };
    const std::string self = SelfExecutable();
    ASSERT_FALSE(self.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        ASSERT_EQ(mkdir(scratch.Path("run").c_str(), 0700), 0);
        ScopedVariable runtime("XDG_RUNTIME_DIR", scratch.Path("run").c_str());
        RememberedAnswers store(scratch.Path("remembered-answers").string());
        Console console;
        NoticePresenter notices(console, nullptr);
        HoldingAsker asker;
        AgentServiceSettings settings;
        settings.asker = &asker;
        settings.remembered = &store;
        AgentService service(console, notices, settings);
        int32_t error = 0;
        auto port = zel::Ref<__ZelMessagePort>::Adopt(ZelMessagePortCreateLocal(
            kZelAllocatorDefault, kXTUIAgentPortName, AgentService::OnRequest,
            AgentService::OnWithdrawn, &service, &error));
        ASSERT_TRUE(port) << error;
        auto path =
            zel::Ref<const __ZelString>::Adopt(ZelMessagePortCopySocketPath(kXTUIAgentPortName));
        ZelIndex pathLength = 0;
        std::string socketPath(ZelStringGetUTF8Ptr(path.get(), &pathLength));

        const std::string frame = QuestionFrame(self);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The connection stays open across the exec (no close-on-exec), so the question is
            // not withdrawn; the shell waits for the pipe to close.
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
                _exit(1);
            close(go[1]);
            char what = 0;
            if (read(go[0], &what, 1) != 1) _exit(0);
            if (what == 'x') {
                dup2(go[0], 0);
                execl("/bin/sh", "sh", "-c", "read line", static_cast<char*>(nullptr));
            }
            while (read(go[0], &what, 1) > 0) {
            }
            _exit(0);
        }
        close(go[0]);

        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!asker.answer && Clock::now() < deadline) ZelMessagePortDispatch(port.get(), 0.05);
        ASSERT_TRUE(asker.answer) << "the question never reached the asker";
        ASSERT_EQ(write(go[1], c.execBeforeTheAnswer ? "x" : "s", 1), 1);
        if (c.execBeforeTheAnswer) {
            const std::string link = "/proc/" + std::to_string(child) + "/exe";
            char now[PATH_MAX] = {};
            while (Clock::now() < deadline) {
                ssize_t n = readlink(link.c_str(), now, sizeof now - 1);
                if (n > 0 && std::string(now, static_cast<size_t>(n)) != self) break;
                ZelMessagePortDispatch(port.get(), 0.005);
            }
        }
        Answer answer;
        answer.allow = true;
        answer.chosen.assign(asker.fonts, true);
        answer.remember = true;
        answer.by = AnswerSource::Dialog;
        asker.answer(answer);
        EXPECT_EQ(store.Find(self).has_value(), c.kept);

        close(go[1]);
        int status = 0;
        waitpid(child, &status, 0);
    }
}

}  // namespace
