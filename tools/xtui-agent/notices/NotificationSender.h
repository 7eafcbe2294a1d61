// SPDX-License-Identifier: MIT
// Where the notices' notifications go: the desktop's notification service (DesktopNotifications),
// or, in the tests, a sender that records the calls and answers them when told.
#ifndef XTUI_AGENT_NOTIFICATION_SENDER_H
#define XTUI_AGENT_NOTIFICATION_SENDER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct DesktopNotification {
    std::string applicationName;  // plain text: '<', '>' and '&' are replaced on the way
    std::string icon;  // a themed icon name or a path; empty for none
    std::string summary;
    std::string body;          // plain text; markup characters are escaped on the way
    std::string desktopEntry;  // the desktop-file ID without ".desktop"; empty for none
    uint8_t urgency = 1;       // 0 low, 1 normal, 2 critical
    uint32_t replaces = 0;     // the id of the notification to update; 0 for a new one
    int32_t expiry = -1;       // milliseconds until it goes away; -1: as the service likes
};

class NotificationSender {
public:
    // The notification id the service gave, or nothing when the call failed (no service, an
    // error, no reply in time, the bus went away).
    using Done = std::function<void(std::optional<uint32_t> id)>;

    virtual ~NotificationSender() = default;
    // Sends the notification; `done` runs later on the loop, never from inside this call. False
    // (and `done` never runs) when the call could not be made.
    virtual bool Notify(const DesktopNotification& notification, Done done) = 0;
};

#endif
