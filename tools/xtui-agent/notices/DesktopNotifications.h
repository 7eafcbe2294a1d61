// The desktop's notification service, spoken to over the session bus (the freedesktop
// Notifications interface). Calls are asynchronous and run on the agent's event loop: a slow or
// hung service holds up no client, and each call gives up after a few seconds.
#ifndef XTUI_AGENT_DESKTOP_NOTIFICATIONS_H
#define XTUI_AGENT_DESKTOP_NOTIFICATIONS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "EventLoop.h"

#include <systemd/sd-bus.h>

struct DesktopNotification {
    std::string applicationName;
    std::string icon;  // a themed icon name or a path; empty for none
    std::string summary;
    std::string body;          // plain text; markup characters are escaped on the way
    std::string desktopEntry;  // the desktop-file ID without ".desktop"; empty for none
    uint8_t urgency = 1;       // 0 low, 1 normal, 2 critical
    uint32_t replaces = 0;     // the id of the notification to update; 0 for a new one
};

class DesktopNotifications {
public:
    // The notification id the service gave, or nothing when the call failed (no service, an
    // error, no reply in time, the bus went away).
    using Done = std::function<void(std::optional<uint32_t> id)>;

    // Connected to this user's session bus (DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus); null when there is none.
    static std::unique_ptr<DesktopNotifications> Connect(EventLoop& loop);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Sends the notification; `done` runs later on the loop, never from inside this call. False
    // (and `done` never runs) when the call could not be made.
    bool Notify(const DesktopNotification& notification, Done done);

private:
    DesktopNotifications(EventLoop& loop, sd_bus* bus);
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void Process();
    void Rearm();
    void Disconnect();

    EventLoop& fLoop;
    sd_bus* fBus;
    // A call under way; its address is the handler's userdata.
    struct Call {
        DesktopNotifications* owner;
        sd_bus_slot* slot;
        Done done;
    };
    std::map<Call*, std::unique_ptr<Call>> fCalls;
    std::optional<EventLoop::TimerID> fTimer;
};

#endif
