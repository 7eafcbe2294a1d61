// SPDX-License-Identifier: MIT
// A recording stand-in for the platform operations the agent calls use: the remote message port
// and the application's identity. Linked into one test executable together with the library's
// own objects, it takes the place of libzel's definitions, records each operation with the state
// of the agent lock at that moment, and hands the calls whatever reply the test sets.
#ifndef XTUI_TESTS_RECORDING_PLATFORM_H
#define XTUI_TESTS_RECORDING_PLATFORM_H

#include <optional>
#include <string>
#include <vector>

#include <zel/Zel.h>

#include "StreamBytes.h"

namespace recording {

struct SentRequest {
    const void* port = nullptr;
    int32_t messageID = 0;
    Bytes body;
    const __ZelData* stream = nullptr;  // retained by the recorder, so its release can be seen
    double sendTimeout = -1;
    double receiveTimeout = -1;
    const __ZelString* replyMode = nullptr;
    bool askedForReply = false;
    bool replySlotStartedNull = false;
};

enum class Identity {
    Real,              // the platform's own answers
    NoBundleURL,       // the bundle has no URL
    NoDesktopEntry,    // bundle .../Tool, the name lookup fails
    NamedEntry,        // bundle .../Tool, the lookup gives "Font Tool"
    EntryWithoutName,  // bundle .../Tool, the lookup succeeds without a name
};

// Starts recording afresh; the agent is there, answers nothing and sending works.
void Reset();
void SetAgentPresent(bool present);
void SetReply(std::optional<Bytes> reply);
void SetSendThrows(bool throws);
void SetIdentity(Identity identity);

// "<operation> <lock state>", the lock state being "held" or "free".
std::vector<std::string> Events();
std::vector<SentRequest> Sent();
std::string ConnectedName();
bool ConnectedWithDefaultAllocator();
int PortsCreated();
int PortsReleased();

// Whether the agent lock is held right now (by this single-threaded test: by the call).
bool AgentLockHeld();

}  // namespace recording

#endif
