// SPDX-License-Identifier: MIT
#include "ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstring>
#include <fstream>

// Reads what the service manager passed and sends it the agent's state through libsystemd, and
// looks up process names in /proc. The result of TakePassedListener has three forms: a descriptor,
// a problem text, or neither when nothing was passed. It clears the environment variables as it
// reads them, so a second call would find no socket.
PassedListener TakePassedListener() {
    PassedListener passed;
    int count = sd_listen_fds(1);
    if (count < 0) {
        passed.problem = std::string("cannot read the passed sockets: ") + std::strerror(-count);
    } else if (count > 1) {
        passed.problem = "the service manager passed " + std::to_string(count) +
                         " sockets; the agent port is one (check xtui-agent.socket)";
    } else if (count == 1) {
        passed.fd = SD_LISTEN_FDS_START;
    }
    return passed;
}

void NotifyReady(const std::string& status) {
    std::string message = "READY=1\nSTATUS=" + status;
    sd_notify(0, message.c_str());
}

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

std::string ProcessName(pid_t pid) {
    if (pid <= 0) return "";
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}
