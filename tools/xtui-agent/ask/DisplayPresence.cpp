// SPDX-License-Identifier: MIT
#include "DisplayPresence.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Decides from the environment and the file system whether a desktop can be reached, without
// connecting to it. HasDisplay drops unset and empty variables, then hands the Wayland name and
// the X name to their own checks, and either one is enough. A socket path counts as there when
// stat succeeds on it.
bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool WaylandDisplayIsThere(const std::string& name) {
    if (name[0] == '/') return Exists(name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && Exists(std::string(runtime) + "/" + name);
}

// ":0", ":0.0", "unix:0" are local and have a socket in /tmp/.X11-unix; "host:0" is reached over
// the network, which only connecting would tell.
bool XDisplayIsThere(const std::string& name) {
    // For "unix:0.1" the host is "unix" and the number "0.1", which is cut at the dot to "0", so
    // /tmp/.X11-unix/X0 is looked for.
    size_t colon = name.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = name.substr(0, colon);
    if (!host.empty() && host != "unix") return true;
    std::string number = name.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    // Digits only, so that text such as "0/../x" cannot lead the path out of the socket directory.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    return Exists("/tmp/.X11-unix/X" + number);
}

}  // namespace

bool HasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (wayland && *wayland && WaylandDisplayIsThere(wayland)) ||
           (x11 && *x11 && XDisplayIsThere(x11));
}
