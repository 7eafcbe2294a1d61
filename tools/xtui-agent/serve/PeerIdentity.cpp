// SPDX-License-Identifier: MIT
#include "PeerIdentity.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <string>

#include <zel/ZelRef.h>

#include "DisplayText.h"

PeerIdentity PeerIdentityOfRequest(const __ZelMessagePortRequest* request) {
    PeerIdentity peer;
    peer.pid = ZelMessagePortRequestGetSenderPID(request);
    peer.uid = ZelMessagePortRequestGetSenderUID(request);
    auto executable =
        zel::Ref<const __ZelString>::Adopt(ZelMessagePortRequestCopySenderExecutable(request));
    if (executable) {
        peer.executable = TextOfString(executable.get());
        return peer;
    }
    // Not recorded: an executable path that is not UTF-8, say. It is read now only while the
    // sender's pidfd says that the pid still names the process that connected.
    int pidfd = ZelMessagePortRequestGetSenderPIDFileDescriptor(request);
    auto alive = [pidfd] {
        return pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
    };
    if (peer.pid <= 0 || !alive()) return peer;
    std::string link = "/proc/" + std::to_string(peer.pid) + "/exe";
    char target[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && alive()) peer.executable.assign(target, static_cast<size_t>(length));
    return peer;
}

ClaimCheck CheckClaimedBundle(const PeerIdentity& peer, const std::string& claimedBundlePath,
                              bool claimedBundleIsFile) {
    if (peer.executable.empty()) return ClaimCheck::Unverified;
    if (!claimedBundleIsFile || claimedBundlePath.empty()) return ClaimCheck::NotAFileURL;
    if (claimedBundlePath == peer.executable) return ClaimCheck::Matches;
    // The claim may name the program through a symbolic link; the kernel names the real file.
    char resolved[PATH_MAX];
    if (::realpath(claimedBundlePath.c_str(), resolved) && peer.executable == resolved)
        return ClaimCheck::Matches;
    return ClaimCheck::Mismatch;
}

const char* DescribeClaimCheck(ClaimCheck check) {
    switch (check) {
        case ClaimCheck::Matches: return "matches the claimed bundle";
        case ClaimCheck::Mismatch: return "MISMATCH: the claimed bundle is another program";
        case ClaimCheck::NotAFileURL: return "the claimed bundle is not a file: cannot compare";
        case ClaimCheck::Unverified: return "UNVERIFIED: the process could not be inspected";
    }
    return "";
}
