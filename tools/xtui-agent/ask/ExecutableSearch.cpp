// SPDX-License-Identifier: MIT
#include "ExecutableSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// Walks PATH from left to right, or a fixed list of system directories when PATH is unset or
// empty, and returns the first regular file of that name which the agent may execute.
std::optional<std::string> FindExecutableOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With "/a:/b" start goes 0, 3, 6, and 6 is past the size of 5, which ends the loop.
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string directory = directories.substr(start, end - start);
        start = end + 1;
        if (directory.empty() || directory[0] != '/') continue;  // never the current directory
        std::string candidate = directory;
        candidate += "/";
        candidate += name;
        struct stat info;
        // Directories can pass the X_OK test too, hence S_ISREG.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}
