// How many notices are on their way to the desktop at once. A client that sends notices in a
// burst would otherwise start one presenter (a notification helper process, a call to the
// notification service) per notice and bury the screen. At most kMaxShowing are shown at a time;
// notices that come while all are taken are merged, and when one ends the merged ones are shown
// as one summary ("N more notices"). Whatever presents the notices asks here before it starts one
// and says when one has ended.
#ifndef XTUI_AGENT_NOTICE_FLOW_H
#define XTUI_AGENT_NOTICE_FLOW_H

#include <cstddef>
#include <optional>
#include <set>
#include <string>

// Notices merged while every slot was taken.
struct MergedNotices {
    size_t count = 0;
    std::set<std::string> senders;  // at most kMaxSendersNamed, then moreSenders is set
    bool moreSenders = false;
};

class NoticeFlow {
public:
    static constexpr size_t kMaxShowing = 3;
    static constexpr size_t kMaxSendersNamed = 3;

    // True when the notice may be shown now (it takes a slot); false when it was merged.
    bool Offer(const std::string& sender);
    // A shown notice ended and its slot is free. When notices were merged meanwhile, they are
    // returned and the slot is taken again for their summary (which ends with another Ended).
    std::optional<MergedNotices> Ended();
    // The presenter could not show a notice it was allowed to: the slot is free again.
    void Failed();

    size_t Showing() const { return fShowing; }

private:
    size_t fShowing = 0;
    MergedNotices fMerged;
};

// "3 more notices from /usr/bin/a, /usr/bin/b and others".
std::string DescribeMerged(const MergedNotices& merged);

#endif
