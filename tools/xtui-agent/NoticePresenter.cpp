#include "NoticePresenter.h"

#include <cstdlib>

#include "DisplayText.h"

NoticePresenter::NoticePresenter(Console& console, ChildReaper& reaper, bool desktop)
    : fConsole(console), fReaper(reaper), fDesktop(desktop) {}

void NoticePresenter::Show(const NoticeContent& notice, const PeerIdentity& sender) {
    // A one-way client may be gone before its notice is read: then only its pid is known.
    std::string from = sender.executable.empty() ? "pid " + std::to_string(sender.pid) + ", already exited"
                                                 : SafeForDisplay(sender.executable, 1000) +
                                                       " (pid " + std::to_string(sender.pid) + ")";
    fConsole.Status("notice: " + notice.title + ": " + notice.text + " [from " + from + "]");
    if (!fDesktop || !fFlow.Offer(from)) return;
    StartDesktopNotice(notice.title, notice.text + "\nfrom " + from);
}

void NoticePresenter::StartDesktopNotice(const std::string& title, const std::string& text) {
    std::vector<std::string> argv = {"notify-send", "--app-name=xtui-agent", "--", title,
                                     EscapedForMarkup(text)};
    std::optional<ChildProcess> child = StartChildProcess(argv, false);
    if (!child) {
        fFlow.Failed();
        return;
    }
    fReaper.Watch(child->pid, [this](int) {
        if (std::optional<MergedNotices> merged = fFlow.Ended())
            StartDesktopNotice("xtui: notices merged", DescribeMerged(*merged));
    });
}

bool NoticePresenter::ShowOwn(const std::string& title, const std::string& text) {
    // The agent's own notices go through the same bound as the clients', so that a client
    // sending questions that cannot be asked cannot flood the desktop either.
    if (!fDesktop || !fFlow.Offer("xtui-agent")) return false;
    StartDesktopNotice(title, text);
    return true;
}
