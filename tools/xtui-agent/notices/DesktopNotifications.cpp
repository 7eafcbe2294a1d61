// SPDX-License-Identifier: MIT
#include "DesktopNotifications.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include "DisplayText.h"

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;

// The application name and the summary are plain text, but some services read markup in them:
// the characters markup starts with are replaced by ones that look alike.
std::string PlainText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "\u2039";       // ‹
        else if (c == '>') out += "\u203A";  // ›
        else if (c == '&') out += "\uFF06";  // ＆
        else out += c;
    }
    return out;
}

// The message, or null when a part of it could not be added (text that is not UTF-8 among them).
SdBusMessage NewNotifyCall(sd_bus* bus, const DesktopNotification& n) {
    SdBusMessage message;
    if (sd_bus_message_new_method_call(bus, message.out(), kService, kPath, kService, "Notify") < 0)
        return {};
    sd_bus_message* m = message.get();
    std::string body = EscapedForMarkup(n.body, false);
    std::string name = PlainText(n.applicationName), summary = PlainText(n.summary);
    bool ok = sd_bus_message_append(m, "susss", name.c_str(), n.replaces, n.icon.c_str(),
                                    summary.c_str(), body.c_str()) >= 0 &&
              sd_bus_message_append(m, "as", 0) >= 0 &&
              sd_bus_message_open_container(m, 'a', "{sv}") >= 0 &&
              sd_bus_message_append(m, "{sv}", "urgency", "y", n.urgency) >= 0 &&
              (n.desktopEntry.empty() || sd_bus_message_append(m, "{sv}", "desktop-entry", "s",
                                                               n.desktopEntry.c_str()) >= 0) &&
              sd_bus_message_close_container(m) >= 0 &&
              sd_bus_message_append(m, "i", n.expiry) >= 0;
    if (!ok) message.reset();
    return message;
}

}  // namespace

std::unique_ptr<DesktopNotifications> DesktopNotifications::Connect(EventLoop& loop) {
    SdBus bus;
    if (sd_bus_open_user(bus.out()) < 0) return nullptr;
    auto notifications =
        std::unique_ptr<DesktopNotifications>(new DesktopNotifications(loop, std::move(bus)));
    notifications->Rearm();
    return notifications;
}

DesktopNotifications::DesktopNotifications(EventLoop& loop, SdBus bus)
    : fLoop(loop), fBus(std::move(bus)) {}

DesktopNotifications::~DesktopNotifications() { Disconnect(); }

void DesktopNotifications::Disconnect() {
    if (!fBus) return;
    fLoop.Unwatch(sd_bus_get_fd(fBus.get()));
    if (fTimer) fLoop.CancelTimer(*fTimer);
    fTimer.reset();
    fCalls.clear();  // their slots, before the bus
    fBus.reset();
}

bool DesktopNotifications::Notify(const DesktopNotification& notification, Done done) {
    if (!fBus) return false;
    SdBusMessage m = NewNotifyCall(fBus.get(), notification);
    if (!m) return false;
    auto call = std::make_unique<Call>(Call{this, {}, std::move(done)});
    int r = sd_bus_call_async(fBus.get(), call->slot.out(), m.get(), OnReply, call.get(),
                              kCallTimeoutMicroseconds);
    if (r < 0) return false;
    Call* key = call.get();
    fCalls.emplace(key, std::move(call));
    Rearm();
    return true;
}

// A reply, an error, or the timeout sd-bus reports as an error reply.
int DesktopNotifications::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* call = static_cast<Call*>(userdata);
    DesktopNotifications* self = call->owner;
    auto found = self->fCalls.find(call);
    if (found == self->fCalls.end()) return 0;
    std::unique_ptr<Call> owned = std::move(found->second);
    self->fCalls.erase(found);
    std::optional<uint32_t> id;
    uint32_t value = 0;
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "u", &value) > 0)
        id = value;
    // sd-bus holds the slot while the handler runs; this drops the call's own reference.
    owned->slot.reset();
    if (owned->done) owned->done(id);
    return 0;
}

void DesktopNotifications::Process() {
    if (!fBus) return;
    int r;
    while ((r = sd_bus_process(fBus.get(), nullptr)) > 0) {
    }
    if (r < 0) {
        // The bus went away: the calls under way fail, later notices stay on the console.
        std::map<Call*, std::unique_ptr<Call>> calls = std::move(fCalls);
        fCalls.clear();
        for (auto& [key, call] : calls) call->slot.reset();
        Disconnect();
        for (auto& [key, call] : calls)
            if (call->done) call->done(std::nullopt);
        return;
    }
    Rearm();
}

// The descriptor is watched for what the connection waits for, and a timer runs the call
// timeouts.
void DesktopNotifications::Rearm() {
    if (!fBus) return;
    int events = sd_bus_get_events(fBus.get());
    fLoop.Watch(sd_bus_get_fd(fBus.get()), static_cast<short>(events > 0 ? events : POLLIN),
                [this](short) { Process(); });
    if (fTimer) fLoop.CancelTimer(*fTimer);
    fTimer.reset();
    uint64_t deadline = 0;
    if (sd_bus_get_timeout(fBus.get(), &deadline) >= 0 && deadline != UINT64_MAX) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t nowMicroseconds = static_cast<uint64_t>(now.tv_sec) * 1'000'000 +
                                   static_cast<uint64_t>(now.tv_nsec) / 1000;
        auto wait =
            std::chrono::microseconds(deadline > nowMicroseconds ? deadline - nowMicroseconds : 0);
        fTimer = fLoop.AddTimer(EventLoop::Clock::now() + wait, [this] {
            fTimer.reset();
            Process();
        });
    }
}
