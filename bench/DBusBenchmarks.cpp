// The peer IPC: a D-Bus method call carrying the same bytes (an "ay" argument, answered with the
// same "ay") through a private dbus-daemon that the benchmark starts, to a service in a child
// process. sd-bus on both ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "BenchMain.h"
#include "BenchProcess.h"
#include "BenchReport.h"

extern char** environ;

namespace {

constexpr const char* kService = "org.xtui.bench.Echo";
constexpr const char* kObject = "/org/xtui/bench/Echo";
constexpr const char* kInterface = "org.xtui.bench.Echo";
constexpr uint64_t kCallTimeoutMicroseconds = 30'000'000;

int Echo(sd_bus_message* call, void*, sd_bus_error*) {
    const void* bytes = nullptr;
    size_t length = 0;
    int result = sd_bus_message_read_array(call, 'y', &bytes, &length);
    if (result < 0) return result;
    sd_bus_message* reply = nullptr;
    result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_append_array(reply, 'y', bytes, length);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result < 0 ? result : 1;
}

const sd_bus_vtable kEchoVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "ay", "ay", Echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

void ServeEcho(const std::string& address) {
    sd_bus* bus = Connect(address);
    if (!bus) _exit(2);
    if (sd_bus_add_object_vtable(bus, nullptr, kObject, kInterface, kEchoVTable, nullptr) < 0 ||
        sd_bus_request_name(bus, kService, 0) < 0)
        _exit(3);
    for (;;) {
        int result = sd_bus_process(bus, nullptr);
        if (result < 0) break;
        if (result > 0) continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
    }
    sd_bus_unref(bus);
}

// One method call with `body`; the reply's length, or -1.
long CallEcho(sd_bus* bus, const std::string& body) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    long length = -1;
    if (sd_bus_message_new_method_call(bus, &call, kService, kObject, kInterface, "Echo") >= 0 &&
        sd_bus_message_append_array(call, 'y', body.data(), body.size()) >= 0 &&
        sd_bus_call(bus, call, kCallTimeoutMicroseconds, &error, &reply) >= 0) {
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0)
            length = static_cast<long>(size);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return length;
}

struct PrivateBus {
    sd_bus* client = nullptr;
    std::string problem;
};

// A bus daemon of our own (no system or session bus is touched), with a policy that lets this
// user own the echo service's name.
PrivateBus& ThePrivateBus() {
    static PrivateBus* bus = [] {
        auto* made = new PrivateBus;
        const std::string& directory = BenchDirectory();
        std::string socketPath = directory + "/bus", configPath = directory + "/bus.conf";
        std::ofstream(configPath)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
            << socketPath
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
               "  </policy>\n</busconfig>\n";
        std::string configArgument = "--config-file=" + configPath;
        pid_t daemon = StartChild([&] {
            char* arguments[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                                 configArgument.data(), const_cast<char*>("--nopidfile"), nullptr};
            // Its complaints about resource limits it cannot raise are noise in the report.
            int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (quiet >= 0) dup2(quiet, STDERR_FILENO);
            execvp("dbus-daemon", arguments);
            _exit(127);
        });
        std::string address = "unix:path=" + socketPath;
        struct stat status;
        for (int attempt = 0; attempt < 1000 && stat(socketPath.c_str(), &status) != 0; attempt++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (daemon < 0 || stat(socketPath.c_str(), &status) != 0) {
            made->problem = "dbus-daemon did not start";
            return made;
        }
        StartChild([&] { ServeEcho(address); });
        made->client = Connect(address);
        if (!made->client) {
            made->problem = "could not connect to the private bus";
            return made;
        }
        // The service is ready once its name answers.
        for (int attempt = 0; attempt < 1000 && CallEcho(made->client, "ready") != 5; attempt++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (CallEcho(made->client, "ready") != 5)
            made->problem = "the echo service did not come up";
        return made;
    }();
    return *bus;
}

void RoundTripOverDBus(benchmark::State& state, const std::string& body) {
    PrivateBus& bus = ThePrivateBus();
    if (!bus.problem.empty() || body.empty()) {
        state.SkipWithError(bus.problem.empty() ? "no body" : bus.problem.c_str());
        return;
    }
    BenchLatencies latencies;
    for (auto _ : state) {
        auto start = BenchLatencies::Clock::now();
        if (CallEcho(bus.client, body) != static_cast<long>(body.size())) {
            state.SkipWithError("the D-Bus call failed");
            return;
        }
        latencies.Add(start);
    }
    latencies.Report(state);
    state.counters["bytes"] = static_cast<double>(body.size());
}

}  // namespace

void RegisterDBusBenchmarks(const std::string& requestGroup, const std::string& catalogueGroup) {
    RegisterBenchRow(requestGroup, "D-Bus, sd-bus (peer)", [](benchmark::State& state) {
        RoundTripOverDBus(state, TheMessageBodies().request);
    });
    RegisterBenchRow(catalogueGroup, "D-Bus, sd-bus (peer)", [](benchmark::State& state) {
        RoundTripOverDBus(state, TheMessageBodies().catalogue);
    });
}
