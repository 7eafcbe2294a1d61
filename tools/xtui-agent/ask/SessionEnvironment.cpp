// SPDX-License-Identifier: MIT
#include "SessionEnvironment.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "DisplayText.h"
#include "SdBusRef.h"
#include "ServiceManager.h"

namespace {

using SdBusMessage = SdBusRef<sd_bus_message, sd_bus_message_unref>;

// Carries the display settings of the user's service manager into this process's own environment.
// One function reads the manager's "NAME=value" entries over the user bus; another picks the three
// display variables out of such a list, checks each value's form, then sets, unsets or keeps it.
// The state changed is the process environment, so later getenv calls see it and child processes
// inherit it.
bool Plain(const std::string& value, size_t most) {
    if (value.empty() || value.size() > most) return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// An absolute path none of whose components is "..".
bool IsAbsolutePath(const std::string& value) {
    if (!Plain(value, 4096) || value[0] != '/') return false;
    // The added slashes let one search find ".." at either end too: "/tmp/.." becomes "//tmp/../"
    // and is refused, while "/tmp/..a" passes.
    return ("/" + value + "/").find("/../") == std::string::npos;
}

// The forms the variables have: "host:0.1", ":1", "unix:2"; "wayland-0" or an absolute path.
bool HasItsForm(const std::string& name, const std::string& value) {
    if (name == "DISPLAY") {
        static const std::regex form("[A-Za-z0-9._/-]*:[0-9]{1,5}(\\.[0-9]{1,3})?");
        return Plain(value, 255) && std::regex_match(value, form);
    }
    if (name == "WAYLAND_DISPLAY") {
        static const std::regex form("[A-Za-z0-9._-]{1,255}");
        // "." and ".." match the character class but name directories, so they are refused
        // separately. An empty value fails the {1,255}.
        return value[0] == '/' ? IsAbsolutePath(value)
                               : std::regex_match(value, form) && value != "." && value != "..";
    }
    return IsAbsolutePath(value);  // XAUTHORITY
}

}  // namespace

// Nothing means the read failed; an empty list is a real answer, on which AdoptSessionDisplay
// would unset all three variables.
std::optional<std::vector<std::string>> ReadServiceManagerEnvironment() {
    SdBusRef<sd_bus, sd_bus_close_unref> bus;
    if (sd_bus_open_user(bus.out()) < 0) return std::nullopt;
    sd_bus_set_method_call_timeout(bus.get(), 1000000);  // microseconds
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char** entries = nullptr;
    int status = sd_bus_get_property_strv(bus.get(), "org.freedesktop.systemd1",
                                          "/org/freedesktop/systemd1",
                                          "org.freedesktop.systemd1.Manager", "Environment",
                                          &error, &entries);
    sd_bus_error_free(&error);
    if (status < 0) return std::nullopt;
    std::vector<std::string> environment;
    // The array ends at a null pointer; the caller owns each string and the array itself, so both
    // are freed.
    for (char** entry = entries; entry && *entry; ++entry) {
        environment.emplace_back(*entry);
        std::free(*entry);
    }
    std::free(entries);
    return environment;
}

bool StartedByServiceManager() { return ProcessName(::getppid()) == "systemd"; }

std::vector<std::string> AdoptSessionDisplay(const std::vector<std::string>& environment) {
    std::vector<std::string> said;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
        std::string prefix = std::string(name) + "=";
        std::optional<std::string> value;
        // The prefix includes "=" and must stand at the start, so "WAYLAND_DISPLAY=x" is not taken
        // for DISPLAY. The last duplicate wins, and "DISPLAY=" gives an empty value, which is
        // refused below rather than treated as missing.
        for (const std::string& entry : environment)
            if (entry.compare(0, prefix.size(), prefix) == 0) value = entry.substr(prefix.size());
        const char* now = std::getenv(name);
        if (!value) {
            if (now) {
                ::unsetenv(name);
                said.push_back(std::string(name) + " is no longer set in the session");
            }
            continue;
        }
        if (!HasItsForm(name, *value)) {
            said.push_back("the session's " + std::string(name) + " is not of its form; kept as it was: " +
                           SafeForDisplay(*value, 80));
            continue;
        }
        if (now && *value == now) continue;
        ::setenv(name, value->c_str(), 1);
        said.push_back("the session's " + std::string(name) + " is now " + *value);
    }
    return said;
}
