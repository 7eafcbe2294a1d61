#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Notices on the desktop, through a notification service of the test's own on a private bus: what
# arrives names the sending program by its desktop entry, says in a sentence what happens, and
# merges a program's notices into one notification that is updated in place.
. "$(dirname "$0")/lib.sh"
cd "$FONT_DIR" || exit 1

# xtui sends the notices, so its desktop entry is the sender's.
xtui_path=$(readlink -f "$XTUI")
export XDG_DATA_DIRS=$WORK/no-system-entries
mkdir -p "$HOME/.local/share/applications"
cat >"$HOME/.local/share/applications/org.example.FontManager.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Font Manager
Name[de]=Schriftverwaltung
Icon=org.example.FontManager
Exec="$xtui_path" status
ENTRY

start_notification_service
announce_display
start_agent agent --answer allow --log "$WORK/log"

# last FIELD: the value (JSON text) of FIELD in the latest notification.
last() {
    tail -n1 "$WORK/notifications" 2>/dev/null |
        sed -n "s/.*\"$1\":\(\"\([^\"\\\\]\|\\\\.\)*\"\|[-0-9]*\).*/\1/p"
}
last_is() { [ "$(last "$1")" == "$2" ]; }

run "$XTUI" override "DejaVu Sans" Alpha.ttf
expect_eq "override: exit" 0 "$RC"
wait_for 10 test -s "$WORK/notifications" || fail "no notification arrived"
expect_eq "application name" '"Font Manager"' "$(last app)"
expect_eq "icon" '"org.example.FontManager"' "$(last icon)"
expect_eq "desktop-entry hint" '"org.example.FontManager"' "$(last desktop_entry)"
expect_eq "urgency: normal" 1 "$(last urgency)"
expect_eq "a new notification" 0 "$(last replaces)"
expect_eq "summary" '"Protected font about to be replaced"' "$(last summary)"
expect_contains "the sentence" '“Font Manager” is about to replace the protected font “DejaVu Sans”.' "$(last body)"
expect_contains "the verified sender" "Sent by $xtui_path (pid " "$(last body)"
first_id=$(last id)

# The same program again within seconds: the first notification is updated, not a second one
# stacked; the warning's identifier stays in the log.
run "$XTUI" warn 7 Helvetica "Times <b>New</b>"
wait_for 10 last_is summary '"2 notices from “Font Manager”"' || fail "merged: summary [$(last summary)]"
expect_eq "merged: replaces the first" "$first_id" "$(last replaces)"
expect_contains "merged: both sentences" '“Font Manager” is about to replace the protected font “DejaVu Sans”.\n“Font Manager” warns that the guarded fonts “Helvetica”, “Times &lt;b&gt;New&lt;/b&gt;” must not be modified.' "$(last body)"
expect_eq "merged: a warning at normal urgency too" 1 "$(last urgency)"
expect_eq "merged: the warning's expiry" 30000 "$(last expire)"
expect_contains "merged: what to do" 'Leave these fonts as they are while “Font Manager” runs.' "$(last body)"
[[ "$(last summary)$(last body)" =~ (^|[^0-9])7([^0-9]|$) ]] && fail "the warning's identifier reached the notification: $(last body)"
wait_for 10 grep -q '"id":7,' "$WORK/log" || fail "the warning's identifier is not in the log"
expect_said "console line keeps the identifier" "$WORK/agent.err" "warning 7"

# One name: the singular.
run "$XTUI" warn 8 Courier
wait_for 10 last_is summary '"3 notices from “Font Manager”"' || fail "three merged: summary [$(last summary)]"
expect_contains "one guarded font" 'warns that the guarded font “Courier” must not be modified.' "$(last body)"
expect_eq "three merged: still the first" "$first_id" "$(last replaces)"

# Another program, without a desktop entry: a notification of its own, named by its file name.
run "$XTUI_SEND" --json '{"XTUIPropertyFontNames":["Arial"]}' 9
wait_for 10 last_is app "\"$(basename "$XTUI_SEND")\"" || fail "other program: app [$(last app)]"
expect_eq "other program: a new notification" 0 "$(last replaces)"
expect_eq "other program: no desktop entry" '""' "$(last desktop_entry)"

# A file name with what markup starts with: the application name (plain text) carries none of it.
cp "$XTUI_SEND" "$WORK/bin/tag<i>&amp"
run "$WORK/bin/tag<i>&amp" --json '{"XTUIPropertyFontNames":["Arial"]}' 9
wait_for 10 last_is app '"tag‹i›＆amp"' || fail "markup in the application name: [$(last app)]"
expect_contains "markup in the sentence, escaped" '“tag&lt;i&gt;&amp;amp” warns' "$(last body)"

# Every notice names its sender, also from programs that exit right after sending: the one-way
# send returns once the agent has the frame, and the port recorded the sender when it accepted.
senders=()
for i in $(seq 1000 1099); do
    "$XTUI" warn "$i" Name >/dev/null 2>&1 &
    senders+=("$!")
done
for pid in "${senders[@]}"; do wait_exit "$pid"; done
verified() { [ "$(grep -c "\"executable\":\"$xtui_path\",\"id\":1[0-9][0-9][0-9]," "$WORK/log")" -eq 100 ]; }
wait_for 20 verified || fail "of 100 senders that exited at once, $(grep -c "\"executable\":\"$xtui_path\",\"id\":1[0-9][0-9][0-9]," "$WORK/log") carry their executable"
grep -q 'already exited' "$WORK/agent.err" && fail "a notice named only a pid"

# Without the service the notice is still on the console, and the agent keeps serving.
kill -TERM "$NOTIFIER_PID"
wait_exit "$NOTIFIER_PID"
run "$XTUI" override "Liberation Serif" Alpha.ttf
expect_eq "no service: handed over" 0 "$RC"
wait_for 10 grep -q "notice: .*font Liberation Serif" "$WORK/agent.err" || fail "no console line without the service"
run "$XTUI" confirm Alpha.ttf
expect_eq "no service: questions still answered" 0 "$RC"

finish
