#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The notices against a real notification daemon: dunst on a display of our own (Xvfb) and a
# private session bus. Two notices of one program become one notification on the screen, named by
# the program's desktop entry; dunst's own history says what it showed. A screenshot of it goes to
# $XTUI_SCREENSHOT_DIR.
. "$(dirname "$0")/lib.sh"
for tool in Xvfb dunst dunstctl dbus-monitor import; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
SHOTS=${XTUI_SCREENSHOT_DIR:-$WORK/shots}
mkdir -p "$SHOTS"
cd "$FONT_DIR" || exit 1

Xvfb -displayfd 3 -noreset -screen 0 800x300x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.err" &
wait_for 30 test -s "$WORK/display" || { echo "Xvfb did not start"; cat "$WORK/xvfb.err"; exit 1; }
export DISPLAY=:$(cat "$WORK/display")
# The address is printed once the bus listens (its socket exists a moment before that).
dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/bus" --print-address=3 \
    3>"$WORK/bus.address" >"$WORK/dbus.err" 2>&1 </dev/null &
wait_for 30 test -s "$WORK/bus.address" || fail "the private bus did not come up"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/bus
# What the agent asks of the notification daemon, as the bus carries it.
dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" >"$WORK/monitor.out" 2>&1 </dev/null &
wait_for 30 grep -q NameAcquired "$WORK/monitor.out" || fail "dbus-monitor did not come up"
printf '[global]\n    font = DejaVu Sans 10\n    width = 600\n    offset = 20x20\n' >"$WORK/dunstrc"
dunst -config "$WORK/dunstrc" >"$WORK/dunst.err" 2>&1 </dev/null &
wait_for 30 dunstctl is-paused >/dev/null 2>&1 || fail "dunst did not come up"

xtui_path=$(readlink -f "$XTUI")
export XDG_DATA_DIRS=$WORK/no-system-entries
mkdir -p "$HOME/.local/share/applications"
printf '[Desktop Entry]\nType=Application\nName=Font Manager\nExec=%s\n' "$xtui_path" \
    >"$HOME/.local/share/applications/org.example.FontManager.desktop"

start_agent agent --answer allow
"$XTUI" override "DejaVu Sans" Alpha.ttf
"$XTUI" warn 7 Helvetica Times
# history() FIELD: the field of every notification in dunst's history, one a line.
history() { dunstctl history | tr -d '\n\t' | grep -o "\"$1\" : {\"type\" : \"[a-z]\",\"data\" : [^}]*}" | sed 's/.*"data" : //; s/}$//'; }
# The merged notification was sent, dunst took it and shows it alone, and it is drawn.
wait_for 10 grep -qF "2 notices from “Font Manager”" "$WORK/monitor.out" || fail "no merged notification was sent"
shown_merged() { [ "$(dunstctl count displayed)" -eq 1 ] && [ "$(dunstctl count waiting)" -eq 0 ]; }
wait_for 10 shown_merged || fail "dunst shows $(dunstctl count displayed) notifications, not one"
WINDOW=root
settled && cp "$CAPTURE" "$SHOTS/notice-dunst.png" || fail "no screenshot"
dunstctl close-all
in_history() { [ "$(dunstctl count history)" -ge 1 ]; }
wait_for 10 in_history || fail "nothing in dunst's history"
expect_eq "one notification for both notices" 1 "$(dunstctl count history)"
expect_eq "the program's name" '"Font Manager"' "$(history appname)"
expect_eq "the summary" '"2 notices from “Font Manager”"' "$(history summary)"
expect_contains "the sentences" '“Font Manager” is about to replace the protected font “DejaVu Sans”.\n“Font Manager” warns that the guarded fonts “Helvetica”, “Times” must not be modified.' "$(history body)"
finish
