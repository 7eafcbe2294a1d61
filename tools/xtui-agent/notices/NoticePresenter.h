// SPDX-License-Identifier: MIT
// Shows the one-way notices. Each one is a line on the console (English, with the message
// identifier, for the journal and for people reading logs), and, when the desktop has a
// notification service, a notification in the user's language that names the sending program
// by its desktop entry, with its icon. The notices of one program within kMergeWindow of each
// other are one notification, updated in place (replaces-id), not a stack of them. At most
// kMaxCallsUnderWay calls to the service are under way at once; notices that come meanwhile are
// merged into their program's notification and sent when a call returns, so a flood of notices
// costs a handful of calls and leaves one notification per program.
//
// At most kMaxSenders programs have a notification of their own at a time. A program with one
// notice always gets its own: at the bound, the program that has sent most notices within the
// merge window gives up its place and its later notices go to the shared notification, until it
// is quiet for the merge window. Only when every place is held by a program with one notice do
// the newcomers share. Notices expire (kOverrideExpiry, kWarningExpiry) at normal urgency, so
// that no program can keep the screen full of them.
#ifndef XTUI_AGENT_NOTICE_PRESENTER_H
#define XTUI_AGENT_NOTICE_PRESENTER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "AgentMessage.h"
#include "Console.h"
#include "NotificationSender.h"
#include "PeerIdentity.h"

class NoticePresenter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kMergeWindow = std::chrono::seconds(5);
    static constexpr size_t kMaxCallsUnderWay = 3;
    static constexpr size_t kMaxSenders = 32;  // programs with a notification of their own
    static constexpr size_t kSentencesShown = 5;
    static constexpr int32_t kOverrideExpiryMilliseconds = 15'000;
    static constexpr int32_t kWarningExpiryMilliseconds = 30'000;

    using Now = std::function<Clock::time_point()>;

    // `desktop` may be null: then the console line is all. `now` tells the time for the merge
    // window.
    NoticePresenter(Console& console, NotificationSender* desktop, Now now = Clock::now);
    void Show(const NoticeContent& notice, const PeerIdentity& sender);
    // A notice of the agent's own (a question it had to decline), as a desktop notification
    // only: the caller has said it on the console already. False when it cannot be shown there.
    bool ShowOwn(const std::string& title, const std::string& text);

    // Who sent a notice, as the notification shows it.
    struct SenderLook {
        std::string name;  // the desktop entry's (localized) name, else the file name
        std::string icon;
        std::string desktopEntry;  // the desktop-file ID without ".desktop"
        std::string from;          // "/usr/bin/editor (pid 42)", safe to show
    };

private:
    struct Notification {
        SenderLook look;
        uint32_t id = 0;  // the service's id once it answered; 0 before
        Clock::time_point last;
        NoticeContent::Kind firstKind = NoticeContent::Kind::Unreadable;
        std::string ownSummary;             // the agent's own notices: the summary as given
        std::deque<std::string> sentences;  // the latest kSentencesShown
        size_t count = 0;
        uint8_t urgency = 0;
        int32_t expiry = -1;  // milliseconds; -1: as the service likes
        std::string advice;   // what the person can do, for the latest notice
        bool underWay = false;
        bool waiting = false;  // changed since the last call was sent
    };

    void Send(const std::string& key);
    void SendWaiting();
    void ForgetQuiet(Clock::time_point now);
    // The key of the notification a new notice of `key` goes to at the bound.
    std::string PlaceFor(const std::string& key, Clock::time_point now);

    Console& fConsole;
    NotificationSender* fDesktop;
    Now fNow;
    std::map<std::string, Notification> fNotifications;  // by sending program
    // Programs that gave up their place at the bound, with their latest notice's time.
    std::map<std::string, Clock::time_point> fSharing;
    size_t fUnderWay = 0;
};

#endif
