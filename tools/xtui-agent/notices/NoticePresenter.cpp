// SPDX-License-Identifier: MIT
#include "NoticePresenter.h"

#include <zel/ZelProgramEntry.h>

#include "DisplayText.h"
#include "Translation.h"

namespace {

constexpr char kOthers[] = "";   // the key that notices share once kMaxSenders programs have one
constexpr char kOwn[] = "\x01";  // the agent's own notices (no executable path starts so)

NoticePresenter::SenderLook LookOf(const PeerIdentity& sender) {
    NoticePresenter::SenderLook look;
    if (sender.executable.empty()) {
        // TRANSLATORS: the sender of a notice whose program could not be told.
        look.name =
            XTUIFormat(_("a program that has exited (pid %d)"), static_cast<int>(sender.pid));
        look.from = XTUIFormat(_("pid %d, already exited"), static_cast<int>(sender.pid));
        return look;
    }
    look.from =
        SafeForDisplay(sender.executable, 1000) + " (pid " + std::to_string(sender.pid) + ")";
    size_t slash = sender.executable.rfind('/');
    look.name =
        SafeForDisplay(sender.executable.substr(slash == std::string::npos ? 0 : slash + 1), 80);
    std::optional<zel::ProgramEntry> entry = zel::FindProgramEntry(sender.executable);
    if (!entry) return look;
    if (!entry->name.empty()) look.name = SafeForDisplay(entry->name, 80);
    std::string id = entry->desktopFileID;
    if (id.size() > 8 && id.ends_with(".desktop")) id.resize(id.size() - 8);
    look.desktopEntry = SafeForDisplay(id, 200);
    if (!entry->icon.empty()) look.icon = SafeForDisplay(entry->icon, 1000);
    return look;
}

std::string Quoted(const std::string& text) {
    // TRANSLATORS: quotation marks around a name, as your language writes them.
    return XTUIFormat(_("“%s”"), text.c_str());
}

std::string Sentence(const NoticeContent& notice, const std::string& sender) {
    const char* who = sender.c_str();
    switch (notice.kind) {
        case NoticeContent::Kind::Override:
            if (notice.fontName.empty())
                return XTUIFormat(_("“%s” is about to replace a protected font."), who);
            return XTUIFormat(_("“%s” is about to replace the protected font “%s”."), who,
                              notice.fontName.c_str());
        case NoticeContent::Kind::GuardedFonts: {
            if (notice.totalNames == 0)
                return XTUIFormat(_("“%s” warns about guarded fonts, but named none."), who);
            std::string list;
            for (const std::string& name : notice.names)
                list += (list.empty() ? "" : _(", ")) + Quoted(name);
            unsigned long more = notice.totalNames - notice.names.size();
            if (more > 0)
                list =
                    XTUIFormat(P_("%s and %lu more", "%s and %lu more", more), list.c_str(), more);
            return XTUIFormat(
                P_("“%s” warns that the guarded font %s must not be modified.",
                   "“%s” warns that the guarded fonts %s must not be modified.", notice.totalNames),
                who, list.c_str());
        }
        case NoticeContent::Kind::Unreadable: break;
    }
    return XTUIFormat(_("“%s” sent a notice that could not be read."), who);
}

// Normal at most: a critical notification stays until it is closed, and any program of the user
// could keep the screen full of them. What the person should do is said in the text instead.
uint8_t UrgencyOf(NoticeContent::Kind kind) {
    switch (kind) {
        case NoticeContent::Kind::Override:
        case NoticeContent::Kind::GuardedFonts: return 1;
        case NoticeContent::Kind::Unreadable: return 0;
    }
    return 0;
}

int32_t ExpiryOf(NoticeContent::Kind kind) {
    return kind == NoticeContent::Kind::GuardedFonts
               ? NoticePresenter::kWarningExpiryMilliseconds
               : NoticePresenter::kOverrideExpiryMilliseconds;
}

// What the person can do about it, after the sentences.
std::string Advice(NoticeContent::Kind kind, const std::string& sender) {
    switch (kind) {
        case NoticeContent::Kind::Override:
            return XTUIFormat(_("If you did not expect this, quit “%s”."), sender.c_str());
        case NoticeContent::Kind::GuardedFonts:
            return XTUIFormat(_("Leave these fonts as they are while “%s” runs."),
                              sender.c_str());
        case NoticeContent::Kind::Unreadable: break;
    }
    return "";
}

std::string Summary(NoticeContent::Kind kind, size_t count, const std::string& sender) {
    if (count > 1) {
        unsigned long n = count;
        return XTUIFormat(P_("%lu notice from “%s”", "%lu notices from “%s”", n), n,
                          sender.c_str());
    }
    switch (kind) {
        case NoticeContent::Kind::Override: return _("Protected font about to be replaced");
        case NoticeContent::Kind::GuardedFonts: return _("Guarded fonts must not be modified");
        case NoticeContent::Kind::Unreadable: break;
    }
    return _("Unreadable notice");
}

}  // namespace

NoticePresenter::NoticePresenter(Console& console, NotificationSender* desktop, Now now)
    : fConsole(console), fDesktop(desktop), fNow(std::move(now)) {}

void NoticePresenter::Show(const NoticeContent& notice, const PeerIdentity& sender) {
    SenderLook look = LookOf(sender);
    fConsole.Status("notice: " + notice.title + ": " + notice.text + " [from " +
                    (sender.executable.empty()
                         ? "pid " + std::to_string(sender.pid) + ", already exited"
                         : look.from) +
                    "]");
    if (!fDesktop) return;

    Clock::time_point now = fNow();
    ForgetQuiet(now);
    std::string key =
        sender.executable.empty() ? "pid " + std::to_string(sender.pid) : sender.executable;
    std::string senderName =
        look.name;  // the sentence names the program even in a shared notification
    key = PlaceFor(key, now);
    if (key == kOthers) {
        look.name = _("several programs");
        look.icon.clear();
        look.desktopEntry.clear();
        look.from = _("several programs");
    }
    Notification& shown = fNotifications[key];
    if (shown.count == 0) {
        shown.look = look;
        shown.firstKind = notice.kind;
    }
    // The same program, but this process: "Sent by" names the latest one.
    if (key != kOthers) shown.look.from = look.from;
    shown.last = now;
    ++shown.count;
    shown.sentences.push_back(Sentence(notice, senderName));
    if (shown.sentences.size() > kSentencesShown) shown.sentences.pop_front();
    shown.urgency = std::max(shown.urgency, UrgencyOf(notice.kind));
    shown.expiry = std::max(shown.expiry, ExpiryOf(notice.kind));
    shown.advice = key == kOthers ? std::string() : Advice(notice.kind, senderName);
    shown.waiting = true;
    if (!shown.underWay && fUnderWay < kMaxCallsUnderWay) Send(key);
}

std::string NoticePresenter::PlaceFor(const std::string& key, Clock::time_point now) {
    auto sharing = fSharing.find(key);
    if (sharing != fSharing.end()) {
        sharing->second = now;
        return kOthers;
    }
    if (fNotifications.count(key) || fNotifications.size() < kMaxSenders) return key;
    // At the bound: the program with most notices in its window makes room, if it has several.
    auto loudest = fNotifications.end();
    for (auto it = fNotifications.begin(); it != fNotifications.end(); ++it) {
        if (it->first == kOthers || it->first == kOwn) continue;
        if (loudest == fNotifications.end() || it->second.count > loudest->second.count)
            loudest = it;
    }
    if (loudest == fNotifications.end() || loudest->second.count < 2) return kOthers;
    // Its notification stays on the screen until it expires; its next notices are shared.
    fSharing[loudest->first] = now;
    fNotifications.erase(loudest);
    return key;
}

void NoticePresenter::Send(const std::string& key) {
    Notification& shown = fNotifications[key];
    DesktopNotification call;
    call.applicationName = shown.look.name;
    call.icon = shown.look.icon;
    call.desktopEntry = shown.look.desktopEntry;
    call.urgency = shown.urgency;
    call.expiry = shown.expiry;
    call.replaces = shown.id;
    call.summary = shown.ownSummary.empty() || shown.count > 1
                       ? Summary(shown.firstKind, shown.count, shown.look.name)
                       : shown.ownSummary;
    for (const std::string& sentence : shown.sentences) call.body += sentence + "\n";
    if (shown.count > shown.sentences.size()) {
        unsigned long earlier = shown.count - shown.sentences.size();
        call.body +=
            XTUIFormat(P_("… and %lu earlier notice", "… and %lu earlier notices", earlier),
                       earlier) +
            "\n";
    }
    if (!shown.advice.empty()) call.body += shown.advice + "\n";
    if (shown.ownSummary.empty()) call.body += XTUIFormat(_("Sent by %s"), shown.look.from.c_str());
    else if (!call.body.empty()) call.body.pop_back();
    shown.waiting = false;
    bool sent = fDesktop->Notify(call, [this, key](std::optional<uint32_t> id) {
        --fUnderWay;
        auto found = fNotifications.find(key);
        if (found != fNotifications.end()) {
            found->second.underWay = false;
            if (id) found->second.id = *id;
        }
        SendWaiting();
    });
    if (sent) {
        shown.underWay = true;
        ++fUnderWay;
    }
}

// Oldest first would need more bookkeeping than it is worth: the waiting programs are few (at
// most kMaxSenders), and each is sent within a call or two.
void NoticePresenter::SendWaiting() {
    for (auto& [key, shown] : fNotifications) {
        if (fUnderWay >= kMaxCallsUnderWay) return;
        if (shown.waiting && !shown.underWay) Send(key);
    }
}

// A program quiet for kMergeWindow starts a new notification with its next notice.
void NoticePresenter::ForgetQuiet(Clock::time_point now) {
    for (auto it = fNotifications.begin(); it != fNotifications.end();) {
        const Notification& shown = it->second;
        if (!shown.underWay && !shown.waiting && now - shown.last >= kMergeWindow)
            it = fNotifications.erase(it);
        else ++it;
    }
    for (auto it = fSharing.begin(); it != fSharing.end();) {
        if (now - it->second >= kMergeWindow) it = fSharing.erase(it);
        else ++it;
    }
}

// The agent's own notices go through the same merging and bound as the clients', so that a
// client sending questions that cannot be asked cannot flood the desktop either.
bool NoticePresenter::ShowOwn(const std::string& title, const std::string& text) {
    if (!fDesktop) return false;
    Clock::time_point now = fNow();
    ForgetQuiet(now);
    Notification& shown = fNotifications[kOwn];
    if (shown.count == 0) {
        shown.look.name = "xtui-agent";
        shown.look.from = "xtui-agent";
        shown.ownSummary = title;
    }
    shown.last = now;
    ++shown.count;
    shown.sentences.push_back(text);
    if (shown.sentences.size() > kSentencesShown) shown.sentences.pop_front();
    shown.urgency = std::max<uint8_t>(shown.urgency, 1);
    shown.waiting = true;
    if (!shown.underWay && fUnderWay < kMaxCallsUnderWay) Send(kOwn);
    return true;
}
