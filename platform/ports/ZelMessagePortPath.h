// SPDX-License-Identifier: MIT
// Where a named port lives: a private per-user directory and a file name that only a checked port
// name can produce. See docs/protocol.md, "Where the socket is".
#ifndef ZEL_MESSAGE_PORT_PATH_H
#define ZEL_MESSAGE_PORT_PATH_H

#include <sys/un.h>

#include <string>

#include <zel/ZelString.h>

namespace zel {

inline constexpr size_t kZelPortNameMaxLength = 64;

enum class PortDirectoryStatus {
    Ready,    // exists and passes the checks
    Missing,  // does not exist (and was not to be created)
    Bad,      // exists but fails a check, or the environment names an unusable place
};

// Dot-separated labels of [A-Za-z0-9_-], none empty, at most kZelPortNameMaxLength bytes in all.
bool IsValidPortName(const std::string& name);
// The name's text when it is a valid port name.
bool PortNameFromString(const __ZelString* name, std::string* out);

// $XDG_RUNTIME_DIR/zel when XDG_RUNTIME_DIR is set (it must be an absolute path to a directory
// of ours, mode 0700, not a symlink), else /tmp/zel-<uid>. With `create` the last component is
// made (mode 0700) when absent. Either way the result is checked with lstat: a directory, not a
// symlink, owned by the effective user, mode exactly 0700. *directory is filled in for Ready, for
// Missing with the path the directory will have, and for Bad with the one that failed the checks
// (XDG_RUNTIME_DIR itself, or the port directory).
PortDirectoryStatus ResolvePortDirectory(bool create, std::string* directory);
// The path ResolvePortDirectory would check, without checking it; false when the environment names
// an unusable place.
bool PortDirectoryPath(std::string* directory);

// The socket and lock file of `name` inside `directory`; false when the socket path would not fit
// in a socket address.
bool PortPathsForName(const std::string& directory, const std::string& name,
                      std::string* socketPath, std::string* lockPath);

// The socket address of a path that PortPathsForName made (it fits, with its terminating zero).
sockaddr_un SocketAddressForPath(const std::string& socketPath);

}  // namespace zel

#endif
