// SPDX-License-Identifier: MIT
// --log: one JSON object per line for each message the agent received, written when the message
// is done with (for a question: once it is answered or withdrawn).
//   {"time": "2024-05-01T10:00:00.123Z", "pid": 4242, "uid": 1000,
//    "executable": "/usr/bin/app" | null, "id": 1, "wantsReply": true,
//    "claim": "matches" | "mismatch" | "not-a-file" | "unverified"   (message 1 only),
//    "request": <the decoded body in zelstream's JSON form> | null,
//    "error": "..."                          (only when the body did not decode),
//    "answer": {"result": true, "fonts": ["file:///..."], "suppress": false, "by": "terminal"}
//              | {"withdrawn": true} | null  (notices)}
// A client over its rate limit (LineRateLimit) has its lines dropped; then a line
//   {"time": "...", "pid": 4242, "suppressed": 180}
// says how many, within about a second.
#ifndef XTUI_AGENT_MESSAGE_LOG_H
#define XTUI_AGENT_MESSAGE_LOG_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "LineRateLimit.h"
#include "PeerIdentity.h"

struct MessageLogEntry {
    PeerIdentity sender;
    int32_t messageID = 0;
    bool wantsReply = false;
    const char* claim = nullptr;
    const void* request = nullptr;  // the decoded body, or null
    std::string error;
    std::string answerJSON = "null";
};

class MessageLog {
public:
    // "-" is standard output; otherwise the file is opened for appending. Null on failure.
    static std::unique_ptr<MessageLog> Open(const std::string& where, std::string* error);
    ~MessageLog();
    // Writes the entry's line, unless its sender is over its rate limit.
    void Write(const MessageLogEntry& entry);
    bool HasSuppressed() const { return fLimit.HasSuppressed(); }
    // One "suppressed" line per client whose lines were dropped.
    void ReportSuppressed();

private:
    explicit MessageLog(FILE* file, bool owned) : fFile(file), fOwned(owned) {}
    FILE* fFile;
    bool fOwned;
    LineRateLimit fLimit;
    void WriteLine(const std::string& line);
};

#endif
