// SPDX-License-Identifier: MIT
#include "ZelMessagePortPath.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zel {

namespace {

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// A directory that only we can enter: anything else would let another user plant or read a
// socket.
bool IsPrivateDirectory(const std::string& path, bool* missing) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (missing) *missing = (errno == ENOENT);
        return false;
    }
    if (missing) *missing = false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

bool IsValidPortName(const std::string& name) {
    if (name.empty() || name.size() > kZelPortNameMaxLength) return false;
    bool labelEmpty = true;
    for (char c : name) {
        if (c == '.') {
            if (labelEmpty) return false;  // leading dot, or ".." anywhere
            labelEmpty = true;
        } else if (IsNameCharacter(c)) {
            labelEmpty = false;
        } else {
            return false;  // '/', NUL, spaces, anything outside the reverse-domain alphabet
        }
    }
    return !labelEmpty;  // no trailing dot
}

bool PortNameFromString(const __ZelString* name, std::string* out) {
    if (!name) return false;
    ZelIndex length = 0;
    const char* bytes = ZelStringGetUTF8Ptr(name, &length);
    if (!bytes) return false;
    std::string text(bytes, static_cast<size_t>(length));
    if (!IsValidPortName(text)) return false;
    *out = std::move(text);
    return true;
}

bool PortDirectoryPath(std::string* directory) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string base(runtime);
        if (base[0] != '/') return false;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        *directory = base + "/zel";
    } else {
        *directory = "/tmp/zel-" + std::to_string(static_cast<unsigned long>(geteuid()));
    }
    return true;
}

PortDirectoryStatus ResolvePortDirectory(bool create, std::string* directory) {
    std::string path;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!PortDirectoryPath(&path) ||
        (runtime && *runtime && !IsPrivateDirectory(runtime, nullptr))) {
        *directory = runtime ? runtime : "";
        return PortDirectoryStatus::Bad;
    }

    bool missing = false;
    if (!IsPrivateDirectory(path, &missing)) {
        if (!missing) {
            *directory = std::move(path);
            return PortDirectoryStatus::Bad;
        }
        if (!create) {
            *directory = std::move(path);
            return PortDirectoryStatus::Missing;
        }
        if (mkdir(path.c_str(), 0700) == 0) {
            // The umask may have taken bits away; the directory is ours, so set the mode we check.
            chmod(path.c_str(), 0700);
        } else if (errno != EEXIST) {
            *directory = std::move(path);
            return PortDirectoryStatus::Bad;
        }
        // Checked again whatever happened: someone may have raced us to the name in /tmp.
        if (!IsPrivateDirectory(path, nullptr)) {
            *directory = std::move(path);
            return PortDirectoryStatus::Bad;
        }
    }
    *directory = std::move(path);
    return PortDirectoryStatus::Ready;
}

bool PortPathsForName(const std::string& directory, const std::string& name,
                      std::string* socketPath, std::string* lockPath) {
    // Distinct suffixes: no port name's socket can be another name's lock file.
    std::string socket = directory + "/" + name + ".sock";
    if (socket.size() >= sizeof(sockaddr_un::sun_path)) return false;
    *socketPath = std::move(socket);
    *lockPath = directory + "/" + name + ".lock";
    return true;
}

sockaddr_un SocketAddressForPath(const std::string& socketPath) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    return address;
}

}  // namespace zel
