#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xtui-dialog on a real X display (Xvfb): the agent starts the real dialog for each question, the
# question comes through the xtui command line (libxtui), the dialog is driven with the keyboard
# alone through xdotool, and the answer that reaches the application is checked. A screenshot of
# each state goes to $XTUI_SCREENSHOT_DIR (scripts/screenshots copies some into docs/).
. "$(dirname "$0")/lib.sh"
: "${XTUI_DIALOG:?path of xtui-dialog}"
# scripts/test installs these; a build without them (a package build, say) skips this test.
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
SHOTS=${XTUI_SCREENSHOT_DIR:-$WORK/shots}
mkdir -p "$SHOTS"

# A display of our own; -displayfd picks a free number. -noreset: the server would otherwise
# reset whenever its last client leaves, and a client connecting just then is refused.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.err" &
wait_for 30 test -s "$WORK/display" || { echo "Xvfb did not start"; cat "$WORK/xvfb.err"; exit 1; }
export DISPLAY=:$(cat "$WORK/display")
# Software drawing and no accessibility bus: the same picture on every machine, no waiting on
# a bus that a test machine does not have.
export GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 GDK_BACKEND=x11
# The agent asks in its default way: its PATH (the script's own) holds this build's dialog and no
# zenity, so a dialog that fails is a failed question here, never another program's window. The
# dialog runs under a wrapper that keeps its standard error (the agent sends it to /dev/null) and
# its exit status, so that a dialog that ends badly (a sanitizer's report) is seen.
stand_in xtui-dialog <<WRAPPER
"$XTUI_DIALOG" "\$@" <&0 2>>"$WORK/dialog.err" &
dialog=\$!
trap 'kill -TERM \$dialog' TERM
wait \$dialog
status=\$?
while [ -n "\$(jobs -rp)" ]; do wait \$dialog; status=\$?; done  # woken by the trap
echo \$status >>"$WORK/dialog.status"
exit \$status
WRAPPER

# Real fonts, so that the dialog shows family and style names.
DEJAVU=/usr/share/fonts/truetype/dejavu
F1=$DEJAVU/DejaVuSans.ttf F2=$DEJAVU/DejaVuSans-Bold.ttf F3=$DEJAVU/DejaVuSerif.ttf F4=$DEJAVU/DejaVuSansMono.ttf
U1=file://$F1 U2=file://$F2 U3=file://$F3 U4=file://$F4

# The asking program has a desktop entry, installed as a package installs one (not in the user's
# own data directory, whose entries any program can write): the dialog names it by the entry's
# name and icon.
mkdir -p "$WORK/share/applications"
export XDG_DATA_DIRS=$WORK/share:$XDG_DATA_DIRS
cat >"$WORK/share/applications/org.example.TextEditor.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Text Editor
Icon=accessories-text-editor
Exec=$(readlink -f "$XTUI") %F
ENTRY

dialog_window() { xdotool search --onlyvisible --name "^(Allow fonts|Schriften erlauben)\?$" 2>/dev/null | head -n1; }
# open_dialog: waits for a new dialog (never the one of the question before, which may still be
# closing; the X server may give the new one the same window id, so it goes by process), gives
# it the keyboard and waits until it is drawn; WINDOW is its id, DIALOG_PID its process.
DIALOG_PID=
open_dialog() {
    local last=$DIALOG_PID deadline=$((SECONDS + $(scaled 30)))
    DIALOG_PID= WINDOW= CHANGE_FROM=
    while { [ -z "$DIALOG_PID" ] || [ "$DIALOG_PID" == "$last" ]; } && [ "$SECONDS" -lt "$deadline" ]; do
        WINDOW=$(dialog_window)
        DIALOG_PID=$([ -n "$WINDOW" ] && xdotool getwindowpid "$WINDOW" 2>/dev/null)
        sleep 0.05
    done
    [ -n "$DIALOG_PID" ] && [ "$DIALOG_PID" != "$last" ] || { WINDOW=; fail "no dialog appeared"; return 1; }
    xdotool windowfocus --sync "$WINDOW"
    settled || fail "the dialog was not drawn"
}
# keys KEY...: typed into the dialog; the next shot waits for the picture they change.
keys() {
    CHANGE_FROM=$PICTURE
    xdotool key --delay 60 "$@"
}
shot() {
    settled && cp "$CAPTURE" "$SHOTS/$1.png" || fail "screenshot $1: the window did not settle"
}
no_dialog() { [ -z "$(dialog_window)" ]; }

start_agent agent --log "$WORK/log" --timeout "$(scaled 60)"
expect_said "dialogs chosen" "$WORK/agent.err" "questions asked in dialogs"

# The checked fonts and nothing else: fonts 2 and 4 unchecked with Tab and Space, then Alt+A.
# The dialog opens with the focus on its default button; Tab goes on to the first font.
confirm_in_background --request '{"Document":"Quarterly report.odt"}' "$F1" "$F2" "$F3" "$F4"
open_dialog
shot question
keys Tab Tab space Tab Tab space
shot two-unchecked
keys alt+a
confirm_result
expect_eq "allow two of four: exit" 0 "$RC"
expect_eq "allow two of four: output" "$U1
$U3
suppress: no" "$OUT"
wait_for 10 grep -q "allowed 2 of 4 fonts, by the user in the dialog" "$WORK/agent.err" || fail "answer not logged"

# Select all (Alt+L) checks a font unchecked with Space; Select none (Alt+N) unchecks them all.
while IFS='|' read -r pressed expected; do
    confirm_in_background "$F1" "$F2"
    open_dialog
    # One key at a time, each drawn before the next, as a person types: a button pressed by its
    # access key clicks a moment later, and the focused Allow would otherwise answer first.
    # shellcheck disable=SC2086
    set -- $pressed
    while [ $# -gt 1 ]; do
        keys "$1"
        settled || fail "keys [$pressed]: $1 changed nothing"
        shift
    done
    keys "$1"
    confirm_result
    expect_eq "keys [$pressed]: output" "$(printf "$expected")" "$OUT"
done <<CASES
Tab space alt+l alt+a|$U1\\n$U2\\nsuppress: no
alt+n alt+a|suppress: no
CASES

# Details open with Alt+T; Escape denies.
confirm_in_background --request '{"Document":"Quarterly report.odt"}' "$F1" "$F2" "$F3" "$F4"
open_dialog
keys alt+t
shot details
keys Escape
confirm_result
expect_eq "deny: exit" 1 "$RC"
expect_eq "deny: output" "suppress: no" "$OUT"
wait_for 10 grep -q "denied, by the user in the dialog" "$WORK/agent.err" || fail "denial not logged"

# Remember: font 2 unchecked, remember switched on; the answer is the checked fonts, and the
# next question of the same program is answered without a dialog.
confirm_in_background "$F1" "$F2" "$F3" "$F4"
open_dialog
keys Tab Tab space alt+r
shot remember
keys alt+a
confirm_result
expect_eq "remember: exit" 0 "$RC"
expect_eq "remember: only the checked fonts" "$U1
$U3
$U4
suppress: yes" "$OUT"
shown=$(grep -c "shown in a dialog" "$WORK/agent.err")
run "$XTUI" confirm "$F2"
expect_eq "remembered: exit" 0 "$RC"
expect_eq "remembered: the unchecked font stays unchecked" "suppress: yes" "$OUT"
expect_eq "remembered: no dialog shown" "$shown" "$(grep -c "shown in a dialog" "$WORK/agent.err")"
# A font the remembered answer did not cover: asked, the remembered ones as decided, the new one
# marked; Escape denies (and, not remembered, leaves the kept answer as it was).
F5=$DEJAVU/DejaVuSans-Oblique.ttf
confirm_in_background "$F1" "$F2" "$F5"
open_dialog
shot remembered-and-new
keys Escape
confirm_result
expect_eq "a new font: asked, then denied" 1 "$RC"
"$XTUI_AGENT" --forget xtui >/dev/null || fail "forget failed"

# A sender that claims another program, with a font from the network: a warning, every font
# unchecked, no remembering; Enter presses the default button, which here is Deny.
mismatch="{\"XTUIPropertyRequestDictionary\":{\"Document\":\"Invoice.pdf\"},\"XTUIPropertyCandidateFontURLs\":[{\"\$url\":\"$U1\"},{\"\$url\":\"https://fonts.example.com/Brand.ttf\"}],\"XTUIPropertyBundleURL\":{\"\$url\":\"file:///usr/bin/trusted-editor\"},\"XTUIPropertyApplicationName\":\"Trusted Editor\"}"
# The sender is a program of another name, as a stranger's would be.
cp "$XTUI_SEND" "$WORK/bin/report-viewer"
"$WORK/bin/report-viewer" --reply --json "$mismatch" 1 >"$WORK/claim.out" 2>&1 &
claim=$!
open_dialog
shot mismatch
keys Return
wait_for 30 exited "$claim" || fail "mismatch: no answer"
expect_contains "mismatch: Enter denies" '"XTUIPropertyResult":false' "$(cat "$WORK/claim.out")"
# Alt+R finds no remember box; Alt+A with nothing checked allows no font.
"$XTUI_SEND" --reply --json "$mismatch" 1 >"$WORK/claim.out" 2>&1 &
claim=$!
open_dialog
keys alt+r alt+a
wait_for 30 exited "$claim" || fail "mismatch: no answer"
expect_contains "mismatch: nothing checked" '"XTUIPropertyCandidateFontURLs":[]' "$(cat "$WORK/claim.out")"
expect_contains "mismatch: not remembered" '"XTUIPropertySuppress":false' "$(cat "$WORK/claim.out")"

# The dialog is killed while it asks: nobody answered, so it is no "no" of the user's; with no
# other way to ask on this PATH the agent declines it itself (4), and goes on.
confirm_in_background "$F1"
open_dialog
kill -KILL "$DIALOG_PID"
confirm_result
expect_eq "killed: exit (declined by the agent)" 4 "$RC"
wait_for 10 grep -q "declined, the dialog ended without an answer" "$WORK/agent.err" || fail "killed: not logged"
agent_running || fail "killed: the agent stopped"
confirm_in_background "$F1"
open_dialog
# The window's area in pixels.
area() {
    local size
    size=$(xdotool getwindowgeometry "$WINDOW" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 * \2/p')
    [ -n "$size" ] && echo $((size))
}
normal=$(area)
keys alt+a
confirm_result
expect_eq "after a killed dialog: exit" 0 "$RC"

# The desktop's text size: with a larger font set for the desktop the same question's dialog
# grows with it, wider and taller (no sizes in pixels).
mkdir -p "$HOME/.config/gtk-4.0"
printf '[Settings]\ngtk-font-name=DejaVu Sans 16\n' >"$HOME/.config/gtk-4.0/settings.ini"
confirm_in_background "$F1"
open_dialog
shot large-text
large=$(area)
[ -n "$normal" ] && [ -n "$large" ] && [ "$large" -gt $((normal * 36 / 25)) ] ||
    fail "larger desktop text: the dialog did not grow ($normal -> $large)"
keys alt+a
confirm_result
rm "$HOME/.config/gtk-4.0/settings.ini"

# In German: the dialog speaks the user's language, and its access keys follow the translation
# (Alt+A is "Ablehnen", deny; a clash with "Einzelheiten"/"Erlauben" on E was fixed).
stop_agent "$AGENT_PID"
export LANG=C.UTF-8 LANGUAGE=de
start_agent german --timeout "$(scaled 60)"
confirm_in_background --request '{"Document":"Quartalsbericht.odt"}' "$F1" "$F2" "$F3"
open_dialog
shot question-de
keys alt+a
confirm_result
expect_eq "German: Alt+A denies" 1 "$RC"
wait_for 10 grep -q "denied, by the user in the dialog" "$WORK/german.err" || fail "German: denial not logged"
unset LANGUAGE
export LANG=C

# No answer in time: the countdown runs out and the question is declined. (3 s times the factor:
# a dialog that is not drawn before the agent's own deadline is ended by the agent.)
stop_agent "$AGENT_PID"
start_agent short --log "$WORK/log" --timeout "$(scaled 3)"
confirm_in_background "$F1" "$F2"
open_dialog
shot countdown
confirm_result
expect_eq "timeout: exit (no answer, not a no)" 3 "$RC"
wait_for 10 grep -q "declined, no answer in time" "$WORK/short.err" || fail "timeout: not logged"
wait_for 10 no_dialog || fail "timeout: the dialog stayed"

# Every dialog ended as it does in a plain build: status 0, but the one killed on purpose, and the
# last one (the countdown's), which the agent may end (SIGTERM, 143) when its own time is up first.
expect_eq "dialogs' exit statuses other than 0" "137" "$(head -n -1 "$WORK/dialog.status" | grep -vx 0 | tr '\n' ' ' | sed 's/ $//')"
[[ "$(tail -n1 "$WORK/dialog.status")" =~ ^(0|143)$ ]] || fail "the countdown's dialog ended with status $(tail -n1 "$WORK/dialog.status")"

finish
