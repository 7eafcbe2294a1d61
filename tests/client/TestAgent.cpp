// SPDX-License-Identifier: MIT
// A UI agent for the tests, run as a child process. It registers the agent port, writes one line
// per event to its record file and answers requests that want a reply with the bytes of its reply
// file, read when it answers:
//
//   message <id> <sender pid> <sender uid> <wants reply 0|1> <reply mode or -> <body in hex or ->
//   replied <id>
//   withdrawn <id>
//
// Options: --record FILE (required); --reply FILE: no answer while FILE does not exist (an empty
// file gives an empty reply); --hold FILE: answer only once FILE exists. Prints "ready" on
// standard output once the port is registered; stops on SIGTERM and dies with its parent.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zel/Zel.h>

#include "XTUIProtocol.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnTerminate(int) { gStop = 1; }

struct Agent {
    int recordFd = -1;
    std::string replyPath;
    std::string holdPath;
    std::vector<__ZelMessagePortRequest*> pending;
};

void WriteLine(const Agent& agent, const std::string& line) {
    std::string text = line + "\n";
    // One write per line, on an O_APPEND descriptor: a reader never sees half a record.
    if (write(agent.recordFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        _exit(3);
}

std::string Hex(const uint8_t* bytes, ZelIndex length) {
    if (length == 0) return "-";
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (ZelIndex i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Text(const __ZelString* string) {
    if (!string) return "-";
    ZelIndex length = 0;
    const char* utf8 = ZelStringGetUTF8Ptr(string, &length);
    return utf8 ? std::string(utf8, static_cast<size_t>(length)) : "?";
}

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

void OnRequest(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
    auto* agent = static_cast<Agent*>(info);
    const __ZelData* body = ZelMessagePortRequestGetData(request);
    WriteLine(*agent, "message " + std::to_string(ZelMessagePortRequestGetMessageID(request)) +
                          " " + std::to_string(ZelMessagePortRequestGetSenderPID(request)) + " " +
                          std::to_string(ZelMessagePortRequestGetSenderUID(request)) + " " +
                          (ZelMessagePortRequestWantsReply(request) ? "1" : "0") + " " +
                          Text(ZelMessagePortRequestGetReplyMode(request)) + " " +
                          Hex(ZelDataGetBytePtr(body), ZelDataGetLength(body)));
    if (ZelMessagePortRequestWantsReply(request)) {
        ZelRetain(request);
        agent->pending.push_back(request);
    }
}

void OnWithdrawn(__ZelMessagePort*, __ZelMessagePortRequest* request, void* info) {
    WriteLine(*static_cast<Agent*>(info),
              "withdrawn " + std::to_string(ZelMessagePortRequestGetMessageID(request)));
}

void AnswerPending(Agent& agent) {
    bool mayAnswer = Exists(agent.replyPath) && (agent.holdPath.empty() || Exists(agent.holdPath));
    std::vector<__ZelMessagePortRequest*> waiting;
    for (__ZelMessagePortRequest* request : agent.pending) {
        if (ZelMessagePortRequestIsPending(request) && !mayAnswer) {
            waiting.push_back(request);
            continue;
        }
        if (ZelMessagePortRequestIsPending(request)) {
            std::ifstream in(agent.replyPath, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            const __ZelData* reply = ZelDataCreate(kZelAllocatorDefault, bytes.data(),
                                                   static_cast<ZelIndex>(bytes.size()));
            int32_t status = ZelMessagePortRequestReply(request, reply);
            ZelRelease(reply);
            if (status == kZelMessagePortSuccess)
                WriteLine(agent,
                          "replied " + std::to_string(ZelMessagePortRequestGetMessageID(request)));
        }
        ZelRelease(request);
    }
    agent.pending.swap(waiting);
}

}  // namespace

int main(int argc, char** argv) {
    Agent agent;
    std::string recordPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--record") recordPath = argv[i + 1];
        else if (option == "--reply") agent.replyPath = argv[i + 1];
        else if (option == "--hold") agent.holdPath = argv[i + 1];
        else return 2;
    }
    if (recordPath.empty()) return 2;
    // A test that crashes must not leave its agent behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGTERM, OnTerminate);

    agent.recordFd = open(recordPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (agent.recordFd < 0) return 3;
    int32_t error = 0;
    __ZelMessagePort* port = ZelMessagePortCreateLocal(kZelAllocatorDefault, kXTUIAgentPortName,
                                                       OnRequest, OnWithdrawn, &agent, &error);
    if (!port) {
        std::fprintf(stderr, "test agent: cannot register the port (%d)\n", error);
        return 4;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!gStop) {
        ZelMessagePortDispatch(port, 0.01);
        AnswerPending(agent);
    }
    for (__ZelMessagePortRequest* request : agent.pending) ZelRelease(request);
    ZelMessagePortInvalidate(port);
    ZelRelease(port);
    return 0;
}
