#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 32 programs keep sending notices and so hold every notification place: a program with one
# notice still gets a notification of its own (the loudest program gives up its place), and all
# these guarded-fonts warnings come at normal urgency with an expiry, never as critical
# notifications that stay on the screen until closed.
. "$(dirname "$0")/lib.sh"

start_notification_service
announce_display
start_agent agent --answer deny

# send PROGRAM COUNT: COUNT guarded-fonts warnings from PROGRAM (a copy of the test sender).
send() {
    [ -x "$WORK/bin/$1" ] || cp "$XTUI_SEND" "$WORK/bin/$1"
    local i
    for i in $(seq 1 "$2"); do
        "$WORK/bin/$1" --json '{"XTUIPropertyFontNames":["Held"]}' 9 >/dev/null 2>&1 ||
            fail "$1: a notice was not taken"
    done
}
apps() { sed -n 's/.*"app":"\([^"]*\)".*/\1/p' "$WORK/notifications" 2>/dev/null | sort -u; }
for i in $(seq 1 32); do send "holder$i" 2; done
holding() { [ "$(apps | grep -c '^holder')" -ge 32 ]; }
wait_for 30 holding || fail "the 32 programs do not hold their places ($(apps | grep -c '^holder'))"
send quiet 1
own() { apps | grep -qx quiet; }
wait_for 10 own || fail "a program's single notice got no notification of its own: $(tail -n1 "$WORK/notifications")"
echo "with 32 programs holding their places: the quiet program's notice $(own && echo "has its own notification" || echo "was merged")"

# Urgency and expiry of every warning sent.
urgencies=$(sed -n 's/.*"urgency":\([0-9-]*\).*/\1/p' "$WORK/notifications" | sort -u | tr '\n' ' ')
expiries=$(sed -n 's/.*"expire":\([0-9-]*\).*/\1/p' "$WORK/notifications" | sort -u | tr '\n' ' ')
echo "$(wc -l <"$WORK/notifications") calls: urgencies [$urgencies], expiries [$expiries] ms"
expect_eq "warnings at normal urgency" "1 " "$urgencies"
expect_eq "warnings expire" "30000 " "$expiries"
finish
