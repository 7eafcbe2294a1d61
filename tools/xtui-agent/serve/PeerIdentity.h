// SPDX-License-Identifier: MIT
// Who really sent a request: the pid and uid come from the socket's credentials, the executable
// from /proc/<pid>/exe. What the request says about its sender (name, bundle URL) is a claim and
// is only ever compared with this.
#ifndef XTUI_AGENT_PEER_IDENTITY_H
#define XTUI_AGENT_PEER_IDENTITY_H

#include <sys/types.h>

#include <string>

#include <zel/ZelMessagePort.h>

struct PeerIdentity {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    std::string executable;  // empty when it could not be read (the process may be gone)
};

// The sender of a request as the port recorded it when it accepted the connection: the sender may
// have exited since (a one-way client returns once the agent has its frame), and a pid read again
// now could belong to another process. The executable is empty when it could not be recorded.
PeerIdentity PeerIdentityOfRequest(const __ZelMessagePortRequest* request);

// How the claimed bundle relates to the verified executable.
enum class ClaimCheck {
    Matches,      // the claimed bundle URL is a file URL naming the verified executable
    Mismatch,     // it names something else
    NotAFileURL,  // no bundle URL, or not a file URL: nothing to compare
    Unverified,   // the executable could not be read
};

ClaimCheck CheckClaimedBundle(const PeerIdentity& peer, const std::string& claimedBundlePath,
                              bool claimedBundleIsFile);

const char* DescribeClaimCheck(ClaimCheck check);

#endif
