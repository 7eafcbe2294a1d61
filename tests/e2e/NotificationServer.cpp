// SPDX-License-Identifier: MIT
// A desktop notification service for the tests, on a private session bus: it owns
// org.freedesktop.Notifications, answers Notify with an id (the one to replace, else a new one)
// and writes one JSON line per call to its record file:
//   {"app":…,"replaces":N,"icon":…,"summary":…,"body":…,"urgency":N,"desktop_entry":…,"expire":N,
//    "id":N,"under_way":N}
// "under_way" counts the calls it holds unanswered when this one came, itself included.
//
//   e2e_notification_server RECORD [HOLD_MILLISECONDS]
// Connects to DBUS_SESSION_BUS_ADDRESS, prints "ready" once it owns the name, answers each call
// after HOLD_MILLISECONDS (default 0), runs until SIGTERM and dies with its parent.
#include <signal.h>
#include <sys/prctl.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZelJSONText.h"

namespace {

FILE* gRecord = nullptr;
uint64_t gHoldMicroseconds = 0;
uint32_t gNextID = 1;
int gUnderWay = 0;

struct Held {
    sd_bus_message* call;
    uint32_t id;
};

int Answer(sd_event_source* source, uint64_t, void* userdata) {
    auto* held = static_cast<Held*>(userdata);
    sd_bus_reply_method_return(held->call, "u", held->id);
    sd_bus_message_unref(held->call);
    --gUnderWay;
    delete held;
    sd_event_source_unref(source);
    return 0;
}

int OnNotify(sd_bus_message* m, void*, sd_bus_error*) {
    const char *app, *icon, *summary, *body;
    uint32_t replaces;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0)
        return -EINVAL;
    sd_bus_message_skip(m, "as");
    int64_t urgency = -1;
    std::string desktopEntry;
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key;
        sd_bus_message_read(m, "s", &key);
        std::string name = key;
        if (name == "urgency") {
            uint8_t value;
            if (sd_bus_message_read(m, "v", "y", &value) > 0) urgency = value;
        } else if (name == "desktop-entry") {
            const char* value;
            if (sd_bus_message_read(m, "v", "s", &value) > 0) desktopEntry = value;
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    int32_t expire = 0;
    sd_bus_message_read(m, "i", &expire);
    uint32_t id = replaces ? replaces : gNextID++;
    ++gUnderWay;
    std::string line = ZelJSONObject()
                           .Text("app", app)
                           .Integer("replaces", replaces)
                           .Text("icon", icon)
                           .Text("summary", summary)
                           .Text("body", body)
                           .Integer("urgency", urgency)
                           .Text("desktop_entry", desktopEntry)
                           .Integer("expire", expire)
                           .Integer("id", id)
                           .Integer("under_way", gUnderWay)
                           .Take();
    std::fprintf(gRecord, "%s\n", line.c_str());
    std::fflush(gRecord);
    sd_event_source* timer = nullptr;
    auto* held = new Held{sd_bus_message_ref(m), id};
    sd_event_add_time_relative(sd_bus_get_event(sd_bus_message_get_bus(m)), &timer, CLOCK_MONOTONIC,
                               gHoldMicroseconds, 0, Answer, held);
    return 1;
}

const sd_bus_vtable kVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !(gRecord = std::fopen(argv[1], "a"))) {
        std::fprintf(stderr, "usage: e2e_notification_server RECORD [HOLD_MILLISECONDS]\n");
        return 64;
    }
    if (argc > 2) gHoldMicroseconds = std::strtoull(argv[2], nullptr, 10) * 1000;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (sd_event_default(&event) < 0 || sd_bus_open_user(&bus) < 0) return 1;
    sd_event_add_signal(event, nullptr, SIGTERM, nullptr, nullptr);
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", kVTable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0 ||
        sd_bus_attach_event(bus, event, 0) < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    sd_event_loop(event);
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return 0;
}
