#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xtui-dialog on a Wayland desktop: Debian's weston is the compositor, and the dialog a Wayland
# client of it (GDK_BACKEND=wayland, no X display in its environment). weston runs in its X11
# backend on a display of the test's own (Xvfb), so that the keyboard reaches it (xdotool) and its
# screen can be photographed; the question comes from xtui through the real agent (its default way
# of asking, with this build's dialog on its PATH). The focus and size are read through a private
# accessibility bus (AT-SPI); the answer is the one xtui prints.
. "$(dirname "$0")/lib.sh"
: "${XTUI_DIALOG:?path of xtui-dialog}"
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb weston xdotool import dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
PYTHON=/usr/bin/python3
"$PYTHON" -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
SHOTS=${XTUI_SCREENSHOT_DIR:-$WORK/shots}
mkdir -p "$SHOTS"
ln -s "$XTUI_DIALOG" "$WORK/bin/xtui-dialog"

# A small screen, 800x600: the dialog, with more fonts than fit, must still fit it.
Xvfb -displayfd 3 -noreset -screen 0 800x600x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.err" &
wait_for 30 test -s "$WORK/display" || { echo "Xvfb did not start"; cat "$WORK/xvfb.err"; exit 1; }
X_DISPLAY=:$(cat "$WORK/display")
x() { DISPLAY=$X_DISPLAY "$@"; }

# The compositor, filling the X display: no panel, no screen lock, software drawing.
mkdir -p "$HOME/.config"
printf '[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\nbackground-color=0xff303030\n' >"$HOME/.config/weston.ini"
DISPLAY=$X_DISPLAY weston --backend=x11-backend.so --use-pixman --width=800 --height=600 \
    --socket=wayland-xtui >"$WORK/weston.log" 2>&1 &
wait_for 30 test -S "$XDG_RUNTIME_DIR/wayland-xtui" || { fail "weston did not start"; cat "$WORK/weston.log"; finish; }
export WAYLAND_DISPLAY=wayland-xtui GDK_BACKEND=wayland GSK_RENDERER=cairo
# The keyboard goes to weston's window.
wait_for 30 eval 'COMPOSITOR=$(x xdotool search --onlyvisible --class weston 2>/dev/null | head -n1); [ -n "$COMPOSITOR" ]' ||
    { fail "weston has no window"; finish; }
x xdotool windowfocus --sync "$COMPOSITOR"

dbus-daemon --session --nofork --address="unix:dir=$XDG_RUNTIME_DIR" --print-address=3 3>"$WORK/bus" &
wait_for 30 test -s "$WORK/bus" || { fail "no session bus"; finish; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$WORK/bus")

# The asking program has a desktop entry, installed as a package installs one (not in the user's
# own data directory, whose entries any program can write): the dialog shows its name and icon.
mkdir -p "$WORK/share/applications"
export XDG_DATA_DIRS=$WORK/share:$XDG_DATA_DIRS
printf '[Desktop Entry]\nType=Application\nName=Text Editor\nIcon=accessories-text-editor\nExec=%s %%F\n' \
    "$(readlink -f "$XTUI")" >"$WORK/share/applications/org.example.TextEditor.desktop"

DEJAVU=/usr/share/fonts/truetype/dejavu
F1=$DEJAVU/DejaVuSans.ttf F2=$DEJAVU/DejaVuSerif.ttf
# Ten more, after the two the keys go to.
MORE=()
for font in "$DEJAVU"/DejaVuSansMono*.ttf "$DEJAVU"/DejaVuSerif-*.ttf "$DEJAVU"/DejaVuSansCondensed*.ttf; do
    [ "${#MORE[@]}" -lt 10 ] && MORE+=("$font")
done

start_agent agent --log "$WORK/log" --timeout 60
expect_said "dialogs chosen" "$WORK/agent.err" "questions asked in dialogs"
confirm_in_background --request '{"Document":"Quarterly report.odt"}' "$F1" "$F2" "${MORE[@]}"
wait_for 30 eval 'DIALOG_PID=$(pgrep -P "$AGENT_PID" -x xtui-dialog); [ -n "$DIALOG_PID" ]' || fail "no dialog was started"
# Its keys go in through X, to weston.
atspi() { DISPLAY=$X_DISPLAY "$PYTHON" "$HERE/atspi.py" "$DIALOG_PID" "$@"; }

# The focus: on the default button, as on X; the sentence and the icon name the entry.
expect_eq "first focus" "push button|Allow" "$(atspi focus)"
expect_contains "named by the entry" "dialog|<LRM>“<FSI>Text Editor<PDI>” wants to use 12 fonts to show “<FSI>Quarterly report.odt<PDI>”|" "$(atspi tree)"
expect_contains "the entry's icon" "image|Text Editor|" "$(atspi tree)"
# The size: the whole dialog, and its buttons, within the screen.
while IFS='|' read -r name box; do
    read -r bx by bw bh <<<"$box"
    if [ "$name" == window ]; then
        width=$bw height=$bh
        [ "$bw" -gt 300 ] && [ "$bw" -le 800 ] && [ "$bh" -gt 200 ] && [ "$bh" -le 600 ] ||
            fail "the dialog is $bw x $bh on an 800 x 600 screen"
        continue
    fi
    [ $((bx + bw)) -le "$width" ] && [ $((by + bh)) -le "$height" ] || fail "button $name is cut off"
done < <(atspi extents)
WINDOW=root
DISPLAY=$X_DISPLAY settled || fail "the screen did not settle"
cp "$CAPTURE" "$SHOTS/wayland.png"

# The answer: the second font unchecked by keyboard, then Allow by its access key.
expect_eq "Tab" "Tab -> check box|DejaVu Sans Book
Tab -> check box|DejaVu Serif Book" "$(atspi walk Tab Tab)"
x xdotool key space alt+a
confirm_result
expect_eq "answer: exit" 0 "$RC"
expect_eq "answer: the checked fonts" "file://$F1$(printf '\nfile://%s' "${MORE[@]}")
suppress: no" "$OUT"

finish
