// SPDX-License-Identifier: MIT
// The peer IPC: a D-Bus method call through a private dbus-daemon that the benchmark starts, to a
// service in a child process, sd-bus on both ends. Two shapes: the same bytes as xtui's message
// (an "ay" argument, answered with the same "ay"), and the request as a typed application would
// send it (the request dictionary as a{sv}, the candidates as "as", the bundle and the name as
// strings), answered with a three-entry a{sv} as the agent answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "BenchProcess.h"
#include "BenchReport.h"
#include "BenchValue.h"

// Measures D-Bus calls from this process to a child process through a private daemon, all of it
// started once by the first row that needs it. ThePrivateBus writes the configuration, starts the
// daemon, starts the service, connects and waits until an echo succeeds; a failure is kept as
// text, and every row checks it before timing. On the service side a vtable maps the three methods
// to handlers, and on the client side each row builds a new message per iteration. The helpers
// carry one result through their sd-bus calls, so the first negative value skips the remaining
// steps and reaches the caller.
extern char** environ;

namespace {

// The service requests this name and the client addresses it, so both ends must use the same three
// constants.
constexpr const char* kService = "org.xtui.bench.Echo";
constexpr const char* kObject = "/org/xtui/bench/Echo";
constexpr const char* kInterface = "org.xtui.bench.Echo";
// Thirty seconds, in the microseconds sd_bus_call expects; a service that hangs ends as a failed
// row and not as an endless run.
constexpr uint64_t kCallTimeoutMicroseconds = 30'000'000;

int Echo(sd_bus_message* call, void*, sd_bus_error*) {
    const void* bytes = nullptr;
    size_t length = 0;
    // The pointer leads into the call message itself and is valid only as long as that message,
    // which sd-bus holds until the handler returns.
    int result = sd_bus_message_read_array(call, 'y', &bytes, &length);
    if (result < 0) return result;
    sd_bus_message* reply = nullptr;
    result = sd_bus_message_new_method_return(call, &reply);
    // Copies the bytes into the reply, so the reply does not depend on the call afterwards.
    if (result >= 0) result = sd_bus_message_append_array(reply, 'y', bytes, length);
    // With a null bus, the message goes out on the connection it was created for.
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // A positive result tells sd-bus that the call has been handled; a negative one makes it
    // answer the caller with an error.
    return result < 0 ? result : 1;
}

// --- The typed call ------------------------------------------------------------------------------

int AppendVariant(sd_bus_message* message, const BenchValue& value) {
    switch (value.kind) {
        case BenchValue::Kind::String:
        case BenchValue::Kind::URL: return sd_bus_message_append(message, "v", "s", value.text.c_str());
        case BenchValue::Kind::Integer:
            return sd_bus_message_append(message, "v", "x", static_cast<int64_t>(value.integer));
        case BenchValue::Kind::Real: return sd_bus_message_append(message, "v", "d", value.real);
        case BenchValue::Kind::Boolean:
            // sd-bus reads a boolean as an int from the variable arguments, so the value is
            // widened explicitly.
            return sd_bus_message_append(message, "v", "b", static_cast<int>(value.boolean));
        case BenchValue::Kind::Array: {
            int result = sd_bus_message_open_container(message, 'v', "as");
            if (result >= 0) result = sd_bus_message_open_container(message, 'a', "s");
            for (const BenchValue& element : value.elements)
                if (result >= 0) result = sd_bus_message_append_basic(message, 's', element.text.c_str());
            if (result >= 0) result = sd_bus_message_close_container(message);
            // The array was closed first and this closes the variant, since containers must end in
            // the reverse of the order in which they were opened.
            if (result >= 0) result = sd_bus_message_close_container(message);
            return result;
        }
        default: return -EINVAL;
    }
}

// Writes the outer array, then for each entry a container with the key and its variant. An empty
// dictionary gives an empty array, which is still valid. After an error the message is left half
// built, and the callers drop it without sending.
int AppendDictionary(sd_bus_message* message, const BenchValue& dictionary) {
    int result = sd_bus_message_open_container(message, 'a', "{sv}");
    for (const auto& [key, value] : dictionary.entries) {
        if (result >= 0) result = sd_bus_message_open_container(message, 'e', "sv");
        if (result >= 0) result = sd_bus_message_append_basic(message, 's', key.c_str());
        if (result >= 0) result = AppendVariant(message, value);
        if (result >= 0) result = sd_bus_message_close_container(message);
    }
    return result >= 0 ? sd_bus_message_close_container(message) : result;
}

// Reads an a{sv} to the end, as the application reads the answer; the number of entries, or < 0.
int ReadDictionary(sd_bus_message* message, std::vector<std::string>* strings) {
    int result = sd_bus_message_enter_container(message, 'a', "{sv}");
    int entries = 0;
    // Entering returns a positive number for another entry and 0 at the end of the array, so 0
    // ends the loop without being an error.
    while (result >= 0 && (result = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        result = sd_bus_message_read_basic(message, 's', &key);
        // The variant's inner signature has to be known before it can be entered; it arrives in
        // contents and also picks the branch below.
        if (result >= 0) result = sd_bus_message_peek_type(message, &type, &contents);
        if (result >= 0) result = sd_bus_message_enter_container(message, 'v', contents);
        if (result < 0) break;
        if (contents[0] == 'a') {
            result = sd_bus_message_enter_container(message, 'a', "s");
            const char* text = nullptr;
            // Reading gives 0 after the last string. Each text points into the message, so
            // push_back copies it to let the strings outlive the reply.
            while (result >= 0 && (result = sd_bus_message_read_basic(message, 's', &text)) > 0)
                strings->push_back(text);
            if (result >= 0) result = sd_bus_message_exit_container(message);
        } else if (contents[0] == 's') {
            const char* text = nullptr;
            result = sd_bus_message_read_basic(message, 's', &text);
            if (result >= 0) strings->push_back(text);
        } else {
            uint64_t scalar = 0;  // room for any of b, x, d
            result = sd_bus_message_read_basic(message, contents[0], &scalar);
        }
        if (result >= 0) result = sd_bus_message_exit_container(message);  // the variant
        if (result >= 0) result = sd_bus_message_exit_container(message);  // the entry
        entries++;
    }
    if (result >= 0) result = sd_bus_message_exit_container(message);
    // The count is returned only when everything was read and left properly, so a break inside the
    // loop yields the error and not a partial count.
    return result < 0 ? result : entries;
}

// The agent's answer: a fixed reply, as the agent of the full-call row gives.
int Ask(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = AppendDictionary(reply, ReplyDataSet());
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result < 0 ? result : 1;
}

// A notice: read and dropped.
int Notice(sd_bus_message* call, void*, sd_bus_error*) {
    const char* name = nullptr;
    const char* url = nullptr;
    return sd_bus_message_read(call, "ss", &name, &url) < 0 ? -EINVAL : 1;
}

// The signatures must match what the client appends: "a{sv}asss" is the dictionary, the string
// array and two single strings. The table is static because sd-bus keeps using it while the object
// is registered.
const sd_bus_vtable kEchoVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "ay", "ay", Echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Ask", "a{sv}asss", "a{sv}", Ask, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Notice", "ss", "", Notice,
                  SD_BUS_VTABLE_UNPRIVILEGED | SD_BUS_VTABLE_METHOD_NO_REPLY),
    SD_BUS_VTABLE_END,
};

// Opens a connection to the given address, or returns null. The address and the client flag have
// to be set before the start; the flag makes sd-bus greet the daemon and so receive the unique
// name that routing needs.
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

// Runs in the child until the connection fails. Setup errors leave through _exit, which skips the
// exit handlers inherited from the parent, with 2 for no connection and 3 for a failed
// registration.
void ServeEcho(const std::string& address) {
    sd_bus* bus = Connect(address);
    if (!bus) _exit(2);
    // The object is added before the name is requested, so whoever can reach the name also finds
    // the methods.
    if (sd_bus_add_object_vtable(bus, nullptr, kObject, kInterface, kEchoVTable, nullptr) < 0 ||
        sd_bus_request_name(bus, kService, 0) < 0)
        _exit(3);
    for (;;) {
        int result = sd_bus_process(bus, nullptr);
        if (result < 0) break;
        // A positive result means work was done and more may be queued, so processing goes on
        // until it returns 0; waiting earlier could leave a received message lying.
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
        // Only the size is taken, and it is read before the reply is released, because bytes
        // points into that message.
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
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the daemon starts to read it.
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
            // The copy that dup2 makes does not inherit O_CLOEXEC, so stderr stays open across the
            // exec while the extra descriptor closes.
            if (quiet >= 0) dup2(quiet, STDERR_FILENO);
            execvp("dbus-daemon", arguments);
            // Reached only if execvp fails; the child must not return into the benchmark's own
            // code.
            _exit(127);
        });
        std::string address = "unix:path=" + socketPath;
        struct stat status;
        // Polls for the socket file for at most 1000 × 5 ms, about 5 seconds. The stat after the
        // loop tells a socket that appeared from a timeout.
        for (int attempt = 0; attempt < 1000 && stat(socketPath.c_str(), &status) != 0; attempt++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (daemon < 0 || stat(socketPath.c_str(), &status) != 0) {
            made->problem = "dbus-daemon did not start";
            return made;
        }
        StartChild([&] { ServeEcho(address); });
        // The client connects after the service child has been started, so the child inherits no
        // copy of this connection.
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

// One typed call of the request data set: built from the application's values, sent, and the
// answer read to the end. The number of strings the answer held, or -1.
long CallAsk(sd_bus* bus, const BenchValue& message) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    long strings = -1;
    int result = sd_bus_message_new_method_call(bus, &call, kService, kObject, kInterface, "Ask");
    // The arguments are taken by position: entry 0 is the dictionary, 1 the array of candidates, 2
    // and 3 the two strings. Reordering the request data set would break the call.
    if (result >= 0) result = AppendDictionary(call, message.entries[0].second);
    if (result >= 0) result = sd_bus_message_open_container(call, 'a', "s");
    for (const BenchValue& url : message.entries[1].second.elements)
        if (result >= 0) result = sd_bus_message_append_basic(call, 's', url.text.c_str());
    if (result >= 0) result = sd_bus_message_close_container(call);
    if (result >= 0)
        result = sd_bus_message_append(call, "ss", message.entries[2].second.text.c_str(),
                                       message.entries[3].second.text.c_str());
    if (result >= 0) result = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &error, &reply);
    if (result >= 0) {
        std::vector<std::string> read;
        // Any other number of entries, or a read error, leaves the result at -1 even though the
        // call itself succeeded.
        if (ReadDictionary(reply, &read) == 3) strings = static_cast<long>(read.size());
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return strings;
}

void TypedCallOverDBus(benchmark::State& state) {
    // Fetched before the loop, so starting the daemon and the service falls into no latency
    // sample.
    PrivateBus& bus = ThePrivateBus();
    if (!bus.problem.empty()) {
        state.SkipWithError(bus.problem.c_str());
        return;
    }
    const BenchValue& message = RequestDataSet();
    BenchLatencies latencies;
    // Read after the bus is up, so the switches spent on starting it are not charged to the calls.
    double switchesBefore = ContextSwitchesOfAll();
    for (auto _ : state) {
        auto start = BenchLatencies::Clock::now();
        // Ten is the number of strings in a complete answer, with array elements counted one by
        // one. A failed call gives -1 and so fails the same check.
        if (CallAsk(bus.client, message) != 10) {
            state.SkipWithError("the typed D-Bus call failed");
            return;
        }
        latencies.Add(start);
    }
    ReportContextSwitches(state, switchesBefore);
    latencies.Report(state);
    // This is the size of the request body that the echo row sends, not the length of the typed
    // D-Bus message.
    state.counters["bytes"] = static_cast<double>(TheMessageBodies().request.size());
}

// A one-way typed message: sent without a reply expected, and flushed, so that the call returns
// once the bus daemon has it (the daemon takes it for the service, which reads it then).
void TypedNoticeOverDBus(benchmark::State& state) {
    PrivateBus& bus = ThePrivateBus();
    if (!bus.problem.empty()) {
        state.SkipWithError(bus.problem.c_str());
        return;
    }
    const char* name = "SourceSerif4-SemiboldItalic";
    const char* url =
        "file:///usr/share/fonts/opentype/Source%20Serif%204/SourceSerif4-SemiboldItalic.otf";
    BenchLatencies latencies;
    double switchesBefore = ContextSwitchesOfAll();
    for (auto _ : state) {
        auto start = BenchLatencies::Clock::now();
        sd_bus_message* call = nullptr;
        int result =
            sd_bus_message_new_method_call(bus.client, &call, kService, kObject, kInterface, "Notice");
        // Marks the message as wanting no answer, which matches the no-reply flag of the method in
        // the vtable.
        if (result >= 0) result = sd_bus_message_set_expect_reply(call, 0);
        if (result >= 0) result = sd_bus_message_append(call, "ss", name, url);
        if (result >= 0) result = sd_bus_send(bus.client, call, nullptr);
        if (result >= 0) result = sd_bus_flush(bus.client);
        // Released before the result is checked, so the error path frees the message too.
        sd_bus_message_unref(call);
        if (result < 0) {
            state.SkipWithError("the D-Bus notice failed");
            return;
        }
        latencies.Add(start);
    }
    ReportContextSwitches(state, switchesBefore);
    latencies.Report(state);
}

// Sends the body and requires an answer of the same length; the content is not compared. An empty
// body is refused up front, because its echo of length 0 would pass that check and measure nothing
// useful.
void RoundTripOverDBus(benchmark::State& state, const std::string& body) {
    PrivateBus& bus = ThePrivateBus();
    if (!bus.problem.empty() || body.empty()) {
        // The bus problem takes precedence in the message; "no body" appears only when the bus
        // itself is working.
        state.SkipWithError(bus.problem.empty() ? "no body" : bus.problem.c_str());
        return;
    }
    BenchLatencies latencies;
    double switchesBefore = ContextSwitchesOfAll();
    for (auto _ : state) {
        auto start = BenchLatencies::Clock::now();
        if (CallEcho(bus.client, body) != static_cast<long>(body.size())) {
            state.SkipWithError("the D-Bus call failed");
            return;
        }
        latencies.Add(start);
    }
    ReportContextSwitches(state, switchesBefore);
    latencies.Report(state);
    state.counters["bytes"] = static_cast<double>(body.size());
}

}  // namespace

// Adds two rows to the request group, one to the notice group and one to the catalogue group. The
// bodies and the bus are fetched inside the row functions, so registering starts no daemon.
void RegisterDBusBenchmarks(const std::string& requestGroup, const std::string& catalogueGroup) {
    RegisterBenchRow(requestGroup, "D-Bus, sd-bus (peer)", [](benchmark::State& state) {
        RoundTripOverDBus(state, TheMessageBodies().request);
    });
    RegisterBenchRow(requestGroup, kTypedDBusRow, TypedCallOverDBus);
    RegisterBenchRow(kNoticeGroup, kTypedDBusNoticeRow, TypedNoticeOverDBus);
    RegisterBenchRow(catalogueGroup, "D-Bus, sd-bus (peer)", [](benchmark::State& state) {
        RoundTripOverDBus(state, TheMessageBodies().catalogue);
    });
}
