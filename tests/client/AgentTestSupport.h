// SPDX-License-Identifier: MIT
// What the end-to-end agent tests share: a private runtime directory per test, the test agent in
// a child process with its records, a log capture and a check that the agent lock is free.
#ifndef XTUI_TESTS_AGENT_TEST_SUPPORT_H
#define XTUI_TESTS_AGENT_TEST_SUPPORT_H

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zel/Zel.h>
#include <zel/ZelFd.h>
#include <zel/ZelRef.h>

#include "StreamBytes.h"

// A fresh directory (mode 0700) that holds XDG_RUNTIME_DIR, where ports live, and the XDG data
// directories, which hold no desktop entry: the application name falls back to the file name.
class TestDirectory {
public:
    TestDirectory();
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;
    std::filesystem::path Path(const std::string& name) const { return fRoot / name; }

private:
    std::filesystem::path fRoot;
};

struct AgentRecord {
    std::string kind;  // "message", "replied" or "withdrawn"
    int32_t messageID = 0;
    pid_t senderPID = 0;
    uid_t senderUID = 0;
    bool wantsReply = false;
    std::string replyMode;  // "-" when none was named
    Bytes body;
};

// The test agent (TestAgent.cpp) in a child process, registered under the agent's port name.
class TestAgent {
public:
    struct Options {
        std::string replyFile;  // answers with its bytes; no answer while it does not exist
        std::string holdFile;   // when set, answers only once it exists
    };
    TestAgent(const TestDirectory& directory, const Options& options);
    ~TestAgent();  // stops the agent and waits for it
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;

    pid_t GetPID() const { return fPID; }
    void Kill();  // SIGKILL: leaves a stale socket behind, as a crash does
    std::vector<AgentRecord> Records() const;
    // Waits (generously) until at least `count` records of `kind` are there.
    std::vector<AgentRecord> WaitForRecords(size_t count,
                                            const std::string& kind = "message") const;
    // Only the "message" records.
    std::vector<AgentRecord> Messages() const;

private:
    void Stop(int signalNumber);
    std::filesystem::path fRecordPath;
    pid_t fPID = -1;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// Collects the lines the value model logs while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;

private:
    static void Sink(int32_t level, const char* line, void* context);
    mutable std::mutex fMutex;
    std::vector<std::string> fLines;
};

// Makes an agent call on another thread and reports whether it finished in a generous time: a
// call that finds the agent lock still held would never finish.
bool AgentLockIsFree();

// A port that takes connections into its queue and never reads them, at the agent's socket of
// the current XDG_RUNTIME_DIR: a one-way call with a large body waits to hand it over, one with a
// small body waits (a short while) for a read that never comes.
zel::Fd ListenWithoutReading();

zel::Ref<const __ZelString> MakeString(const char* text);
zel::Ref<const __ZelURL> MakeURL(const char* text);
// An array that holds the given objects.
zel::Ref<const __ZelArray> MakeArray(std::initializer_list<const void*> values);
// The absolute bytes of a URL, as the stream carries them.
std::string URLText(const __ZelURL* url);
std::string Hex(const Bytes& bytes);

#endif
