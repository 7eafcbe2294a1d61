/*
 * Bounds notices by counting taken slots. Offer takes a slot or adds the notice to a tally, and
 * Ended frees one but takes it back at once when a tally is waiting to be shown. DescribeMerged
 * turns that tally into one line of text.
 */
#include "NoticeFlow.h"

bool NoticeFlow::Offer(const std::string& sender) {
    if (fShowing < kMaxShowing) {
        ++fShowing;
        return true;
    }
    ++fMerged.count;
    if (fMerged.senders.count(sender) == 0) {
        if (fMerged.senders.size() < kMaxSendersNamed) fMerged.senders.insert(sender);
        else fMerged.moreSenders = true;
    }
    return false;
}

std::optional<MergedNotices> NoticeFlow::Ended() {
    if (fShowing > 0) --fShowing;
    if (fMerged.count == 0) return std::nullopt;
    ++fShowing;
    MergedNotices merged = std::move(fMerged);
    fMerged = MergedNotices();
    return merged;
}

void NoticeFlow::Failed() {
    if (fShowing > 0) --fShowing;
}

std::string DescribeMerged(const MergedNotices& merged) {
    std::string text = std::to_string(merged.count) +
                       (merged.count == 1 ? " more notice from " : " more notices from ");
    size_t named = 0;
    for (const std::string& sender : merged.senders) {
        // After the increment named counts this sender too: a, b and c give "a, b and c", or "a,
        // b, c and others" when moreSenders is set.
        if (named++) text += named == merged.senders.size() && !merged.moreSenders ? " and " : ", ";
        text += sender;
    }
    if (merged.moreSenders) text += " and others";
    return text;
}
