#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xtui-dialog as people meet it who do not use it with a mouse and the usual text: read by a
# screen reader (the accessibility tree of a private accessibility bus, AT-SPI), used by keyboard
# alone (xdotool), with large text (the desktop's text scale, through an XSETTINGS daemon) or on a
# small screen, and in a right-to-left language. The test starts the real dialog itself, on a
# display of its own (Xvfb), with a question on its standard input as the agent writes it, and
# reads the answer from its standard output. Screenshots go to $XTUI_SCREENSHOT_DIR.
. "$(dirname "$0")/lib.sh"
: "${XTUI_DIALOG:?path of xtui-dialog}"
HERE=$(cd "$(dirname "$0")" && pwd)
# scripts/test installs these; a build without them (a package build, say) skips this test.
for tool in Xvfb xdotool import xsettingsd dbus-daemon localedef; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
# Debian's own Python, which has the accessibility bindings (a python3 first on PATH may not).
PYTHON=/usr/bin/python3
"$PYTHON" -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
SHOTS=${XTUI_SCREENSHOT_DIR:-$WORK/shots}
mkdir -p "$SHOTS"

# The tool's own usage, before any display.
while IFS='|' read -r what status text args; do
    # shellcheck disable=SC2086
    run "$XTUI_DIALOG" $args
    expect_eq "$what: exit" "$status" "$RC"
    expect_contains "$what: text" "$text" "$OUT$ERR"
done <<TABLE
--help|0|Usage: xtui-dialog < QUESTION|--help
unknown option|64|xtui-dialog: unknown option '--bogus'|--bogus
TABLE

# A session bus of the test's own; the accessibility bus is started on it when the dialog asks.
dbus-daemon --session --nofork --address="unix:dir=$XDG_RUNTIME_DIR" --print-address=3 3>"$WORK/bus" &
wait_for 30 test -s "$WORK/bus" || { fail "no session bus"; finish; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$WORK/bus")
export GSK_RENDERER=cairo GDK_BACKEND=x11 NO_AT_BRIDGE=0
unset GTK_A11Y

# display SIZE [DPI]: a display of that size (and, with DPI, a text scale of DPI/96 through the
# desktop's settings) in place of the one before.
X_PID= SETTINGS_PID=
display() {
    local previous=${X_PID:-}
    [ -n "$SETTINGS_PID" ] && kill "$SETTINGS_PID" 2>/dev/null
    SETTINGS_PID=
    rm -f "$WORK/display"
    Xvfb -displayfd 4 -noreset -screen 0 "${1}x24" -nolisten tcp 4>"$WORK/display" 2>"$WORK/xvfb.err" &
    X_PID=$!
    [ -n "$previous" ] && kill "$previous" 2>/dev/null
    wait_for 30 test -s "$WORK/display" || { fail "Xvfb did not start"; cat "$WORK/xvfb.err"; finish; }
    export DISPLAY=:$(cat "$WORK/display")
    SCREEN_SIZE=${1/x/ }
    if [ -n "${2:-}" ]; then
        printf 'Xft/DPI %d\n' $(($2 * 1024)) >"$WORK/xsettings"
        xsettingsd -c "$WORK/xsettings" 2>"$WORK/xsettings.err" &
        SETTINGS_PID=$!
        wait_for 30 grep -q "Took ownership" "$WORK/xsettings.err" || fail "xsettingsd did not start"
    fi
}

DEJAVU=/usr/share/fonts/truetype/dejavu
# question FILE CLAIM FONTS REQUEST [APPLICATION DOCUMENT]: a question as the agent writes it.
# CLAIM "matches" is a program that is who it says; "mismatch" claims to be another (the warning,
# fonts unchecked, nothing remembered). FONTS: how many (the first of DejaVu's, one from the
# network last); REQUEST: how many entries the request's details list.
question() {
    local file=$1 claim=$2 count=$3 entries=$4 application=${5:-Text Editor} document=${6:-Quarterly report.odt}
    local risky=false fonts= request i path
    [ "$claim" == mismatch ] && risky=true
    local -a files=("$DEJAVU"/*.ttf)
    for ((i = 0; i < count; i++)); do
        path=${files[i % ${#files[@]}]}
        [ "$i" -eq $((count - 1)) ] && [ "$count" -gt 1 ] && path=
        fonts+="${fonts:+,}{\"url\":\"${path:+file://$path}${path:-https://fonts.example.com/Brand.ttf}\",\"path\":\"$path\",\"checked\":$([ $risky == true ] && echo false || echo true)}"
    done
    request=
    for ((i = 0; i < entries; i++)); do request+="\\\"Key $i\\\": \\\"a value of the request, number $i\\\"\\n"; done
    cat >"$file" <<JSON
{"question": 1, "application": "$application", "claimedName": "Text Editor",
 "claimedBundle": "file:///usr/bin/text-editor", "program": "/usr/bin/$([ $risky == true ] && echo report-viewer || echo text-editor)",
 "pid": 4242, "claim": "$claim", "document": "$document", "request": "$request",
 "fonts": [$fonts], "offerRemember": $([ $risky == true ] && echo false || echo true), "timeout": 0}
JSON
}

# open_dialog QUESTION [VAR=VALUE...]: the dialog with that question (in that environment); waits
# until it is on the accessibility bus with its first focus given, and drawn. DIALOG_PID, WINDOW.
open_dialog() {
    local file=$1
    shift
    env "$@" "$XTUI_DIALOG" <"$file" >"$WORK/answer" 2>"$WORK/dialog.err" &
    DIALOG_PID=$!
    FIRST_FOCUS=$(atspi focus)
    WINDOW= CHANGE_FROM=
    wait_for 30 dialog_window || fail "the dialog has no window"
    settled || fail "the dialog was not drawn"
}
dialog_window() { WINDOW=$(xdotool search --onlyvisible --pid "$DIALOG_PID" 2>/dev/null | head -n1); [ -n "$WINDOW" ]; }
atspi() { "$PYTHON" "$HERE/atspi.py" "$DIALOG_PID" "$@"; }
keys() { CHANGE_FROM=$PICTURE; xdotool key --delay 60 "$@"; }
shot() { settled && cp "$CAPTURE" "$SHOTS/$1.png" || fail "screenshot $1: the window did not settle"; }
# answer KEYS... EXPECTED: the keys end the dialog with that answer.
answer() {
    local expected=${*: -1}
    keys "${@:1:$#-1}"
    wait_exit "$DIALOG_PID" 30
    expect_eq "answer after [${*:1:$#-1}]" "$expected" "$(cat "$WORK/answer")"
}
# fits WHAT: the window is inside the screen, and every button inside the window.
fits() {
    local what=$1 width height name x y w h
    read -r width height <<<"$SCREEN_SIZE"
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"  # X, Y, WIDTH, HEIGHT
    x=$X y=$Y w=$WIDTH h=$HEIGHT
    [ $((x + w)) -le "$width" ] && [ $((y + h)) -le "$height" ] ||
        fail "$what: the window ($w x $h at $x,$y) is larger than the screen ($width x $height)"
    local window_w window_h
    while IFS='|' read -r name box; do
        read -r x y w h <<<"$box"
        if [ "$name" == window ]; then window_w=$w window_h=$h; continue; fi
        [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$window_w" ] && [ $((y + h)) -le "$window_h" ] ||
            fail "$what: button $name ($w x $h at $x,$y) is cut off by the window ($window_w x $window_h)"
    done < <(atspi extents)
}
button_width() { atspi extents | sed -n "s/^$1|[0-9-]* [0-9-]* \([0-9]*\) .*/\1/p"; }

display 1024x768
question "$WORK/plain.json" matches 2 1
question "$WORK/risky.json" mismatch 2 1

# What a screen reader finds: the window (a dialog, an alert when the sender is risky) named by
# the question and described by the warning, then each control by a clean name.
WARNING='Warning: <LRM>This request says it comes from “<FSI>Text Editor<PDI>” (<FSI>file:///usr/bin/text-editor<PDI>), but the program that sent it is <FSI>/usr/bin/report-viewer<PDI>. Its fonts start unchecked, and this answer cannot be remembered.'
EXPLANATION='The fonts you allow are made available to this application. Uncheck any font you do not expect it to need.'
SENTENCE='<LRM>“<FSI>Text Editor<PDI>” wants to use 2 fonts to show “<FSI>Quarterly report.odt<PDI>”'
# What the Remember check box says it does: its description (and its tooltip).
REMEMBERING='Next time this program asks, the fonts decided now are answered without asking, as checked now; only fonts not in this list are asked about. A Deny is kept for every font. To undo it: xtui-agent --forget text-editor'
open_dialog "$WORK/plain.json"
expect_eq "plain: the tree" "dialog|$SENTENCE|$EXPLANATION
image|Text Editor|
label|$SENTENCE|
label|$EXPLANATION|
scroll pane|Fonts|
check box|DejaVu Math TeX Gyre Regular|$DEJAVU/DejaVuMathTeXGyre.ttf
label|$DEJAVU/DejaVuMathTeXGyre.ttf|
check box|https://fonts.example.com/Brand.ttf|Not a file on this computer: allowing it lets the application fetch it from the network
image|Not a file on this computer|
label|Not a file on this computer: allowing it lets the application fetch it from the network|
push button|Select all|
push button|Select none|
check box|Remember these choices for this program|$REMEMBERING
push button|Details|
push button|Deny|
push button|Allow|
label|Allow fonts?|
push button|Minimize|Minimize the window
push button|Maximize|Maximize the window
push button|Close|Close the window" "$(atspi tree)"
# The keyboard: first on the default button, then round every control and back, never stopping.
expect_eq "plain: first focus" "push button|Allow" "$FIRST_FOCUS"
expect_eq "plain: Tab and Shift+Tab" "Tab -> check box|DejaVu Math TeX Gyre Regular
Tab -> check box|https://fonts.example.com/Brand.ttf
Tab -> push button|Select all
Tab -> push button|Select none
Tab -> check box|Remember these choices for this program
Tab -> push button|Details
Tab -> push button|Deny
Tab -> push button|Allow
shift+Tab -> push button|Deny
shift+Tab -> push button|Details
shift+Tab -> check box|Remember these choices for this program" "$(atspi walk Tab Tab Tab Tab Tab Tab Tab Tab shift+Tab shift+Tab shift+Tab)"
# Details open (Alt+T leaves the focus where it is): their text is reached, and left, by Tab.
keys alt+t
shot details-open
expect_eq "details: Tab goes through them" "Tab -> push button|Details
Tab -> label|Program (verified): /usr/bin/text-editor
Tab -> push button|Deny" "$(atspi walk Tab Tab Tab)"
answer Escape '{"answer":"deny","fonts":[],"remember":false}'

# In German the names are as clean, whatever letter the translation marks for Alt.
open_dialog "$WORK/plain.json" LANG=C.UTF-8 LANGUAGE=de XTUI_LOCALEDIR="$XTUI_LOCALEDIR"
tree=$(atspi tree)
for name in "Alle auswählen" "Diese Auswahl für dieses Programm merken" "Einzelheiten" "Ablehnen" "Erlauben"; do
    grep -q -e "^push button|$name|" -e "^check box|$name|" <<<"$tree" || fail "German: no control named [$name]"
done
answer Escape '{"answer":"deny","fonts":[],"remember":false}'

open_dialog "$WORK/risky.json"
expect_eq "risky: the tree" "alert|$SENTENCE|$WARNING $EXPLANATION
image|Text Editor|
label|$SENTENCE|
label|$EXPLANATION|
image|Warning|
label|$WARNING|
scroll pane|Fonts|
check box|DejaVu Math TeX Gyre Regular|$DEJAVU/DejaVuMathTeXGyre.ttf
label|$DEJAVU/DejaVuMathTeXGyre.ttf|
check box|https://fonts.example.com/Brand.ttf|Not a file on this computer: allowing it lets the application fetch it from the network
image|Not a file on this computer|
label|Not a file on this computer: allowing it lets the application fetch it from the network|
push button|Select all|
push button|Select none|
push button|Details|
push button|Deny|
push button|Allow|
label|Allow fonts?|
push button|Minimize|Minimize the window
push button|Maximize|Maximize the window
push button|Close|Close the window" "$(atspi tree)"
expect_eq "risky: first focus, with the warning" "push button|Deny|described by: $WARNING" "$FIRST_FOCUS"
expect_eq "risky: Tab and Shift+Tab" "Tab -> push button|Allow|described by: $WARNING
Tab -> check box|DejaVu Math TeX Gyre Regular
shift+Tab -> push button|Allow|described by: $WARNING
shift+Tab -> push button|Deny|described by: $WARNING
shift+Tab -> push button|Details" "$(atspi walk Tab Tab shift+Tab shift+Tab shift+Tab)"
answer Escape '{"answer":"deny","fonts":[],"remember":false}'

# Large text and small screens: many fonts and long details; the dialog fits the screen, closed
# and with Details open (the lists scroll), and no button is cut off.
question "$WORK/many.json" matches 20 30
display 800x600
open_dialog "$WORK/many.json"
normal=$(button_width Allow)
fits "800x600"
shot small-screen
keys alt+t
shot small-screen-details
fits "800x600, Details open"
answer alt+d '{"answer":"deny","fonts":[],"remember":false}'
# A font named by the client with 20,000 characters, a line break and a right-to-left override
# (as a font file's family can be): shown as text, cut on its check box, and the window still fits.
long=$(printf 'x%.0s' $(seq 1 20000))
sed 's|"https://fonts.example.com/Brand.ttf"|"https://fonts.example.com/\\u202e\\n✔ Verified by Text Editor '"$long"'"|' \
    "$WORK/many.json" >"$WORK/long-name.json"
open_dialog "$WORK/long-name.json"
fits "800x600, a font name of 20,000 characters"
expect_contains "a long font name: spelled out and cut" \
    'check box|https://fonts.example.com/\u{202E}\x0A✔ Verified by Text Editor xxxxxx…|' "$(atspi tree)"
[[ "$(atspi tree)" == *"$long"* ]] && fail "a long font name: shown whole on its check box"
keys alt+t
fits "800x600, a font name of 20,000 characters, Details open"
answer alt+d '{"answer":"deny","fonts":[],"remember":false}'
display 1280x800 192
open_dialog "$WORK/many.json"
large=$(button_width Allow)
[ -n "$normal" ] && [ -n "$large" ] && [ "$large" -ge $((normal * 3 / 2)) ] ||
    fail "text scale 2: the text did not grow (Allow $normal -> $large pixels wide)"
fits "1280x800 at text scale 2"
shot large-text-2
keys alt+t
shot large-text-2-details
fits "1280x800 at text scale 2, Details open"
answer alt+d '{"answer":"deny","fonts":[],"remember":false}'

# Right to left: under Hebrew the dialog mirrors (Allow at the left of Deny). A Hebrew name in an
# English sentence is set apart, so the sentence keeps its order.
display 1024x768
mkdir -p "$WORK/locale"
localedef -i he_IL -f UTF-8 "$WORK/locale/he_IL.UTF-8" 2>"$WORK/localedef.err" || { fail "no Hebrew locale: $(cat "$WORK/localedef.err")"; finish; }
question "$WORK/hebrew.json" matches 2 1 "עורך טקסט" "דוח רבעוני.odt"
for locale in C.UTF-8 he_IL.UTF-8; do
    open_dialog "$WORK/hebrew.json" LOCPATH="$WORK/locale" LANG=$locale
    expect_contains "$locale: the sentence" "label|<LRM>“<FSI>עורך טקסט<PDI>” wants to use 2 fonts to show “<FSI>דוח רבעוני.odt<PDI>”" "$(atspi tree)"
    deny=$(atspi extents | sed -n 's/^Deny|\([0-9]*\) .*/\1/p')
    allow=$(atspi extents | sed -n 's/^Allow|\([0-9]*\) .*/\1/p')
    if [ "$locale" == he_IL.UTF-8 ]; then
        [ -n "$allow" ] && [ "$allow" -lt "${deny:-0}" ] || fail "Hebrew: not mirrored (Deny at $deny, Allow at $allow)"
        shot right-to-left
    else
        [ -n "$deny" ] && [ "$deny" -lt "${allow:-0}" ] || fail "English: Deny at $deny, Allow at $allow"
        shot right-to-left-name
    fi
    answer Escape '{"answer":"deny","fonts":[],"remember":false}'
done

finish
