#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A burst of notices costs a few calls to the notification service, never many at once, and ends
# as one notification for its sender, updated in place. The service holds each call 0.3 s and
# records how many it held at once.
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

flood=1500
start_notification_service 300
announce_display
# marked TEXT COMMAND...: COMMAND sends one more notice after a burst; once its notification
# (holding TEXT) is shown, what the burst cost is all in. MARKED: the count of lines before it.
marked() {
    local text=$1
    shift
    "$@" >/dev/null 2>&1 || fail "the marking notice was not taken"
    wait_for 30 grep -qF "$text" "$WORK/notifications" || fail "the marking notice was not shown"
    MARKED=$(($(grep -nF "$text" "$WORK/notifications" | head -n1 | cut -d: -f1) - 1))
}
start_agent agent --answer deny
"$XTUI_ATTACK" notices $flood >"$WORK/flood.out" 2>&1 || fail "the flood was not taken"
all_shown() { grep -q "\"$flood notices from" "$WORK/notifications" 2>/dev/null; }
wait_for 30 all_shown || fail "no notification counts all $flood notices"
# One more from the same sender: merged into the same notification, after every call before.
marked "\"$((flood + 1)) notices from" "$XTUI_ATTACK" notices 1
head -n "$MARKED" "$WORK/notifications" >"$WORK/burst"
calls=$MARKED
most=$(sed -n 's/.*"under_way":\([0-9]*\).*/\1/p' "$WORK/burst" | sort -n | tail -n1)
ids=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/burst" | sort -u | wc -l)
echo "$flood notices: $calls calls to the service, at most $most at once, $ids notification(s)"
[ "$most" -le 3 ] || fail "$most calls at once"
[ "$calls" -le 40 ] || fail "$calls calls for one burst"
[ "$ids" -eq 1 ] || fail "$ids notifications for one sender"

# Many programs at once: still at most three calls under way, one notification per program up to
# 32 programs, and the rest share one.
before=$(notifications)
programs=()
for i in $(seq 1 40); do
    cp "$XTUI_SEND" "$WORK/bin/sender$i"
    programs+=("$WORK/bin/sender$i")
done
senders=()
for program in "${programs[@]}"; do
    "$program" --json '{"XTUIPropertyFontNames":["Arial"]}' 9 >/dev/null 2>&1 &
    senders+=("$!")
done
for pid in "${senders[@]}"; do wait_exit "$pid"; done
names() { tail -n +$((before + 1)) "$WORK/notifications" | grep -v '“marker” warns' | sed -n 's/.*"app":"\([^"]*\)".*/\1/p' | sort -u | wc -l; }
# The flood's sender may still hold one of the 32 places: 31 or 32 programs of their own.
all_named() { [ "$(names)" -ge 32 ] && grep -q '"app":"several programs"' "$WORK/notifications"; }
wait_for 30 all_named || fail "40 programs: only $(names) notifications"
# A 41st program: its sentence lands in the shared notification, after every call before.
cp "$XTUI_SEND" "$WORK/bin/marker"
marked '“marker” warns' "$WORK/bin/marker" --json '{"XTUIPropertyFontNames":["Marked"]}' 9
sed -n "$((before + 1)),${MARKED}p" "$WORK/notifications" >"$WORK/programs"
most=$(sed -n 's/.*"under_way":\([0-9]*\).*/\1/p' "$WORK/programs" | sort -n | tail -n1)
echo "40 programs: $(wc -l <"$WORK/programs") calls, at most $most at once, $(names) notifications"
[ "$most" -le 3 ] || fail "40 programs: $most calls at once"
[ "$(names)" -le 33 ] || fail "40 programs: $(names) notifications, more than 32 and one shared"
grep -q '"app":"several programs".*“sender[0-9]*” warns' "$WORK/programs" ||
    fail "the shared notification does not name the programs in its sentences"
finish
