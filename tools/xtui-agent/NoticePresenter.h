// Shows the one-way notices: a line on the console always, and a desktop notification through
// notify-send when a display is there and notify-send is installed. notify-send runs as a child
// that nobody waits for, so a notice never holds up another client; NoticeFlow bounds how many run
// at once.
#ifndef XTUI_AGENT_NOTICE_PRESENTER_H
#define XTUI_AGENT_NOTICE_PRESENTER_H

#include "AgentMessage.h"
#include "ChildProcess.h"
#include "Console.h"
#include "NoticeFlow.h"
#include "PeerIdentity.h"

class NoticePresenter {
public:
    NoticePresenter(Console& console, ChildReaper& reaper, bool desktop);
    void Show(const NoticeContent& notice, const PeerIdentity& sender);
    // A notice of the agent's own (a question it had to decline), as a desktop notification
    // only: the caller has said it on the console already. False when it cannot be shown there.
    bool ShowOwn(const std::string& title, const std::string& text);

private:
    Console& fConsole;
    ChildReaper& fReaper;
    bool fDesktop;
    NoticeFlow fFlow;
    void StartDesktopNotice(const std::string& title, const std::string& text);
};

#endif
