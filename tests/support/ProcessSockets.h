// SPDX-License-Identifier: MIT
// What a test can see of another process's local sockets from outside, through /proc: whether it
// has connected (an event to wait for, where waiting a fixed time would only guess).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace xtui_test {

// Whether the process holds a connected local socket (state 03 in /proc/net/unix): a client that
// has connected, accepted or not yet.
inline bool HasConnectedSocket(pid_t pid) {
    std::set<std::string> connected;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode;
        if (fields >> number >> references >> protocol >> flags >> type >> state >> inode &&
            state == "03")
            connected.insert("socket:[" + inode + "]");
    }
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (!descriptors) return false;
    bool found = false;
    while (dirent* entry = readdir(descriptors)) {
        char target[256];
        ssize_t length =
            readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length > 0 && connected.count(std::string(target, static_cast<size_t>(length)))) {
            found = true;
            break;
        }
    }
    closedir(descriptors);
    return found;
}

// Whether the process has ended and waits to be reaped.
inline bool IsZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    return end != std::string::npos && text.size() > end + 2 && text[end + 2] == 'Z';
}

}  // namespace xtui_test
