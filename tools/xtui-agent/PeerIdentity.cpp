/*
 * Finds the program behind a pid through /proc and compares it with the bundle that process claims
 * to be. A program that could not be read leaves executable empty, and CheckClaimedBundle turns
 * that empty value into Unverified.
 */
#include "PeerIdentity.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

PeerIdentity PeerIdentityFromCredentials(pid_t pid, uid_t uid) {
    PeerIdentity peer;
    peer.pid = pid;
    peer.uid = uid;
    if (pid <= 0) return peer;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the returned length marks the end. On failure it is
    // -1 and executable stays empty.
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0) peer.executable.assign(target, static_cast<size_t>(length));
    return peer;
}

ClaimCheck CheckClaimedBundle(const PeerIdentity& peer, const std::string& claimedBundlePath,
                              bool claimedBundleIsFile) {
    // This comes before any look at the claim: without a known program there is nothing to compare
    // it with.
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
