#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop side without a desktop: a display is announced, a stand-in for zenity records how it
# was started and answers as a user would (or hangs until killed), and the tests' notification
# service on a private bus takes the notices. The agent asks in its default way, so its PATH
# (the script's own) decides: the stand-in is all there is.
. "$(dirname "$0")/lib.sh"

export FAKE_DIR=$WORK/fake
mkdir "$FAKE_DIR"
stand_in zenity <<'ZENITY'
printf '%s\n' "$@" >"$FAKE_DIR/zenity.args"
echo $$ >"$FAKE_DIR/zenity.pid"
mode=$(cat "$FAKE_DIR/zenity.mode")
[ "$mode" == hang ] && exec sleep 600
printf '%s\n' "${mode#* }"
exit "${mode%% *}"
ZENITY
announce_display
start_notification_service
zenity_answers() { echo "$1" >"$FAKE_DIR/zenity.mode"; rm -f "$FAKE_DIR/zenity.args" "$FAKE_DIR/zenity.pid"; }

# Without a terminal, with a display and zenity: questions become dialogs.
start_agent agent --log "$WORK/log" --timeout 30
expect_contains "dialogs chosen" "questions asked in dialogs" "$(cat "$WORK/agent.err")"

zenity_answers "0 1,3"
run "$XTUI" confirm "$FONT1" "$FONT2" "$FONT3"
expect_eq "dialog subset: exit" 0 "$RC"
expect_eq "dialog subset: output" "$URL1
$URL3
suppress: no" "$OUT"
args=$(cat "$FAKE_DIR/zenity.args")
expect_contains "dialog: a checklist" "--checklist" "$args"
expect_contains "dialog: the plain sentence first" "--text=<b>“xtui” wants to use 3 fonts</b>" "$args"
expect_contains "dialog: fonts after --, numbered, checked" "--
TRUE
1
$URL1
TRUE
2
$URL2" "$args"
expect_contains "dialog: verified program" "Program (verified): $(readlink -f "$XTUI")" "$args"
expect_contains "dialog: remembering offered as a row" "FALSE
remember
Remember these choices for $(readlink -f "$XTUI"): next time only fonts not listed here are asked about" "$args"
expect_contains "dialog: always deny offered" "--extra-button=Always deny" "$args"
[[ "$args" == *"Always allow"* ]] && fail "dialog: an Always allow button that cannot see the check boxes"

zenity_answers "1 "
run "$XTUI" confirm "$FONT1"
expect_eq "dialog deny: exit" 1 "$RC"
zenity_answers "5 "
run "$XTUI" confirm "$FONT1"
expect_eq "dialog timed out: exit (no answer, not a no)" 3 "$RC"
logged 3 || fail "dialog timed out: no log line"
expect_contains "dialog timed out: logged" '"by":"timeout"' "$(log_line 3)"

# Regression: remembering an allow confirmed every font, the unchecked ones too. Now the answer is
# the checked fonts, and the decision is kept for the program.
zenity_answers "0 1,3,remember"
run "$XTUI" confirm "$FONT1" "$FONT2" "$FONT3"
expect_eq "allow and remember: exit" 0 "$RC"
expect_eq "allow and remember: only the checked fonts" "$URL1
$URL3
suppress: yes" "$OUT"
# The font left unchecked stays unchecked: answered from memory, nothing confirmed, no dialog.
zenity_answers "1 "
run "$XTUI" confirm "$FONT2"
expect_eq "remembered: exit" 0 "$RC"
expect_eq "remembered: the unchecked font is not confirmed" "suppress: yes" "$OUT"
[ -e "$FAKE_DIR/zenity.args" ] && fail "remembered: a dialog was shown again"
# A font the answer did not cover is asked about, with the remembered ones as they were decided
# and the new one marked.
cp "$FONT1" "$FONT_DIR/Delta.ttf"
zenity_answers "0 2"
run "$XTUI" confirm "$FONT2" "$FONT_DIR/Delta.ttf"
expect_eq "a new font: asked, only the checked one" "file://$FONT_DIR/Delta.ttf
suppress: no" "$OUT"
args=$(cat "$FAKE_DIR/zenity.args" 2>/dev/null)
expect_contains "a new font: the remembered one as decided" "FALSE
1
$URL2" "$args"
expect_contains "a new font: marked new, checked" "TRUE
2
(new) file://$FONT_DIR/Delta.ttf" "$args"
"$XTUI_AGENT" --list-remembered >"$WORK/list" || fail "list failed"
expect_contains "listed per font" "deny-font	$URL2" "$(cat "$WORK/list")"
"$XTUI_AGENT" --forget xtui >/dev/null || fail "forget failed"

# Text from the client is escaped for the dialog's markup.
zenity_answers "1 "
run "$XTUI_SEND" --reply --json '{"XTUIPropertyRequestDictionary":{},"XTUIPropertyCandidateFontURLs":[],"XTUIPropertyApplicationName":"<b>Bold</b> & co"}' 1
expect_contains "markup escaped" "Name (as it says): &lt;b&gt;Bold&lt;/b&gt; &amp; co" "$(cat "$FAKE_DIR/zenity.args")"

# A sender that claims to be another program: its fonts start unchecked, and its answer cannot
# be remembered (no row, no button), even when the stand-in says "Always deny".
zenity_answers "1 Always deny"
mismatch="{\"XTUIPropertyRequestDictionary\":{},\"XTUIPropertyCandidateFontURLs\":[{\"\$url\":\"$URL1\"}],\"XTUIPropertyBundleURL\":{\"\$url\":\"file:///usr/bin/trusted-editor\"},\"XTUIPropertyApplicationName\":\"Trusted Editor\"}"
run "$XTUI_SEND" --reply --json "$mismatch" 1
args=$(cat "$FAKE_DIR/zenity.args")
expect_contains "mismatch: font unchecked" "--
FALSE
1
$URL1" "$args"
[[ "$args" == *"Always deny"* || "$args" == *"Remember this answer"* ]] && fail "mismatch: remembering offered"
zenity_answers "1 "
run "$XTUI_SEND" --reply --json "$mismatch" 1
[ -e "$FAKE_DIR/zenity.args" ] || fail "mismatch: a refused remember was kept"

# The client goes away while its dialog is open: the dialog is closed.
zenity_answers hang
confirm_in_background "$FONT1"
wait_for 30 test -s "$FAKE_DIR/zenity.pid" || fail "hanging dialog not started"
dialog=$(cat "$FAKE_DIR/zenity.pid")
kill -KILL "$CONFIRM_PID"
wait_for 30 gone "$dialog" || fail "the dialog of a withdrawn question is still open"
wait_for 30 grep -q "withdrawn (the application went away): dialog closed" "$WORK/agent.err" || fail "withdrawal not said"

# zenity killed while it asks: the question is declined, the agent goes on.
zenity_answers hang
confirm_in_background "$FONT1"
wait_for 30 test -s "$FAKE_DIR/zenity.pid" || fail "hanging dialog not started"
kill -KILL "$(cat "$FAKE_DIR/zenity.pid")"
confirm_result
expect_eq "zenity killed: exit (declined by the agent, nobody answered)" 4 "$RC"
agent_running || fail "zenity killed: the agent stopped"
wait_for 10 grep -q "declined, the dialog ended without an answer" "$WORK/agent.err" || fail "zenity killed: not logged"

# No silent decline: with a display but neither xtui-dialog nor zenity, the question is declined
# and a desktop notification says why. The way to ask is looked for at each question, so zenity
# coming back is used again at once.
mv "$WORK/bin/zenity" "$WORK/zenity.away"
run "$XTUI" confirm "$FONT1"
expect_eq "no way to ask: exit" 4 "$RC"
wait_for 30 grep -q "install xtui-dialog or zenity" "$WORK/notifications" || fail "no notification for a declined question"
expect_contains "the notification says why" "install xtui-dialog or zenity" "$(cat "$WORK/notifications")"
expect_contains "no way to ask: logged" "declined, there is no way to ask" "$(cat "$WORK/agent.err")"
mv "$WORK/zenity.away" "$WORK/bin/zenity"
# ...nor when the display goes away: then the reason is that there is none.
rm "$WAYLAND_DISPLAY"
run "$XTUI" confirm "$FONT1"
expect_eq "display gone: exit" 4 "$RC"
expect_contains "display gone: said" "no display, no terminal" "$(cat "$WORK/agent.err")"
: >"$WAYLAND_DISPLAY"
zenity_answers "0 1"
run "$XTUI" confirm "$FONT1"
expect_eq "display back: asked again" 0 "$RC"

# xtui-dialog, where it finds no display it can open after all (the one announced is only a
# path), says so, and the same question goes to the next way: zenity. Under the sanitizers too,
# where a leak report at its exit once hid that it had found no display.
if [ -n "${XTUI_DIALOG:-}" ]; then
    ln -s "$XTUI_DIALOG" "$WORK/bin/xtui-dialog"
    zenity_answers "0 1"
    run "$XTUI" confirm "$FONT1"
    expect_eq "dialog without a display: answered through zenity" 0 "$RC"
    [ -e "$FAKE_DIR/zenity.args" ] || fail "dialog without a display: zenity was not asked"
    rm "$WORK/bin/xtui-dialog"
else
    echo "skipped: this build has no xtui-dialog (GTK 4 was not found), so no dialog without a display"
fi

# Notices also go to the desktop.
run "$XTUI" override DejaVuSans "$FONT1"
wait_for 30 test -s "$WORK/notifications" || fail "no desktop notification"
expect_contains "notification" "Protected font about to be replaced" "$(cat "$WORK/notifications")"

# --notify terminal keeps notices off the desktop.
stop_agent "$AGENT_PID"
rm -f "$WORK/notifications"
start_agent quiet --notify terminal --answer allow
run "$XTUI" warn 9 Courier
wait_for 30 grep -q "warning 9" "$WORK/quiet.err" || fail "notice line missing"
[ -e "$WORK/notifications" ] && fail "--notify terminal: a desktop notification was sent"

finish
