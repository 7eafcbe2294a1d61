// SPDX-License-Identifier: MIT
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
#include "NotificationSender.h"
#include "SdBusRef.h"

#include <systemd/sd-bus.h>

class DesktopNotifications : public NotificationSender {
public:
    // Connected to this user's session bus (DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus); null when there is none.
    static std::unique_ptr<DesktopNotifications> Connect(EventLoop& loop);
    ~DesktopNotifications() override;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    bool Notify(const DesktopNotification& notification, Done done) override;

private:
    DesktopNotifications(EventLoop& loop, SdBus bus);
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void Process();
    void Rearm();
    void Disconnect();

    EventLoop& fLoop;
    SdBus fBus;
    // A call under way; its address is the handler's userdata.
    struct Call {
        DesktopNotifications* owner;
        SdBusSlot slot;
        Done done;
    };
    std::map<Call*, std::unique_ptr<Call>> fCalls;
    std::optional<EventLoop::TimerID> fTimer;
};

#endif
