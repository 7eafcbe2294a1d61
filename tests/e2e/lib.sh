# SPDX-License-Identifier: MIT
# Shared by the end-to-end scripts: a private runtime, state and home directory per script, the
# agent and clients started in them, polling with deadlines instead of fixed sleeps, and clean-up
# of every process and tmux server the script started.
set -uo pipefail
: "${XTUI_AGENT:?path of xtui-agent}" "${XTUI:?path of xtui}" "${XTUI_SEND:?path of e2e_send_request}"

# One factor for every deadline and time bound of these scripts. The stage sets it
# (tests/CMakeLists.txt: larger under the sanitizers); a slower machine may raise it.
TIME_FACTOR=${XTUI_TEST_TIME_FACTOR:-1}
[[ "$TIME_FACTOR" =~ ^[1-9][0-9]*$ ]] || { echo "XTUI_TEST_TIME_FACTOR must be a whole number, not '$TIME_FACTOR'"; exit 1; }
scaled() { echo $(($1 * TIME_FACTOR)); }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/xtui-e2e.XXXXXX")
chmod 700 "$WORK"
mkdir -m 700 "$WORK/run" "$WORK/state" "$WORK/home" "$WORK/bin"
export XDG_RUNTIME_DIR=$WORK/run XDG_STATE_HOME=$WORK/state HOME=$WORK/home
# Nothing of the machine's desktop: no display, no session bus (so no notification daemon), no
# settings or desktop entries of the user who runs the tests. A script that wants a display or a
# bus makes its own.
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_SESSION_TYPE
# No session bus: an address where none listens (without one, the toolkit of the dialog would
# start a bus of its own through dbus-launch where that is installed).
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-session-bus
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_DIRS GTK_THEME GTK_MODULES GDK_SCALE GDK_DPI_SCALE
export XDG_DATA_DIRS=/usr/share
# The dialog draws without GL (a script chooses cairo's drawing anyway): the GL driver's module,
# unloaded at exit, leaves a block the leak checker of a sanitized build cannot name, so cannot
# tell is not ours.
export GDK_DEBUG=gl-disable
# The checks read English; german.sh chooses its language itself.
unset LANGUAGE LC_ALL $(compgen -e | grep '^LC_')
export LANG=C.UTF-8
# The agent finds its ways to ask (xtui-dialog, zenity) on its PATH: it gets one of the script's
# own, $WORK/bin, which holds only the stand-ins the script puts there (stand_in), never the
# machine's programs. The sanitizers' symbolizer is named outright, as the agent's PATH lacks it.
AGENT_PATH=$WORK/bin
SYSTEM_PATH=$PATH
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
FONT_DIR=$WORK/fonts
mkdir "$FONT_DIR"
for name in Alpha Beta Gamma; do printf 'not really a font\n' >"$FONT_DIR/$name.ttf"; done
FONT1=$FONT_DIR/Alpha.ttf FONT2=$FONT_DIR/Beta.ttf FONT3=$FONT_DIR/Gamma.ttf
URL1=file://$FONT1 URL2=file://$FONT2 URL3=file://$FONT3

AGENTS=()
TMUX_SOCKET=$WORK/tmux.sock
FAILURES=0

# running PID: PID is a child of this script that has not ended. The shell's own table of its
# children says so, never kill -0: a pid that ended may already belong to another process.
running() { [[ " $(jobs -rp | tr '\n' ' ') " == *" $1 "* ]]; }
exited() { ! running "$1"; }
# gone PID: for a process that is not this script's child (the agent's dialog, say).
gone() { ! kill -0 "$1" 2>/dev/null; }

# At exit, only the children that still run are killed; every child is then reaped.
cleanup() {
    local pid
    for pid in $(jobs -rp); do kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [ -S "$TMUX_SOCKET" ] && tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

# Every agent this script started and that still runs stops cleanly on SIGTERM (under the
# sanitizers that is where leaks are reported).
stop_remaining_agents() {
    local pid
    for pid in "${AGENTS[@]}"; do
        running "$pid" || continue
        stop_agent "$pid"
        [ "$STOP_STATUS" -eq 0 ] || fail "agent $pid stopped with status $STOP_STATUS"
    done
}

finish() {
    stop_remaining_agents
    # A sanitizer's report from any process of the script (the agent's children too, whose exit
    # status nobody checks) is a failure.
    local reports
    reports=$(grep -l -E 'ERROR: [A-Za-z]+Sanitizer|: runtime error: ' "$WORK"/*.err 2>/dev/null)
    [ -z "$reports" ] || fail "sanitizer reports in $(echo $reports | xargs -n1 basename | tr '\n' ' ')"
    if [ "$FAILURES" -ne 0 ]; then
        for err in "$WORK"/*.err "$WORK"/notifier.out; do
            [ -e "$err" ] && { echo "--- $(basename "$err")"; cat "$err"; }
        done
        echo "--- log"; cat "$WORK"/log* 2>/dev/null
        [ -S "$TMUX_SOCKET" ] && { echo "--- screen"; screen; }
        echo "$FAILURES check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds or the deadline (SECONDS times the
# time factor) passes.
wait_for() {
    local deadline=$((SECONDS + $(scaled "$1")))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

agent_running() { "$XTUI" status >/dev/null 2>&1; }
agent_pid() { "$XTUI" status 2>/dev/null | sed -n 's/^pid: \([0-9]*\).*/\1/p'; }

# stand_in NAME: a program of the script's own on the agent's PATH, its body from standard input
# (bash; it runs with the machine's PATH, as the agent's own is only $WORK/bin).
stand_in() {
    { printf '#!/bin/bash\nPATH=%q\n' "$SYSTEM_PATH"; cat; } >"$WORK/bin/$1"
    chmod +x "$WORK/bin/$1"
}

# announce_display: a display as far as the agent can tell (the socket path exists), without one.
announce_display() {
    export WAYLAND_DISPLAY=$WORK/wayland-0
    : >"$WAYLAND_DISPLAY"
}

# start_agent NAME ARGS...: the agent in the background, on the script's own PATH, standard output
# and error in $WORK/NAME.out and $WORK/NAME.err; waits until its port answers. AGENT_PID is its
# pid. ARGS say how it asks (--ask, --answer), or the script's stand-ins decide.
start_agent() {
    local name=$1
    shift
    PATH=$AGENT_PATH "$XTUI_AGENT" "$@" >>"$WORK/$name.out" 2>>"$WORK/$name.err" </dev/null &
    AGENT_PID=$!
    AGENTS+=("$AGENT_PID")
    wait_for 30 agent_is "$AGENT_PID" || fail "agent $name did not come up"
}
agent_is() { [ "$(agent_pid)" == "$1" ]; }

# wait_exit PID [SECONDS]: waits (60 s unless told, times the factor) for a child of this script
# to end; its status is in EXIT_STATUS (-1: it did not end in time and was killed).
wait_exit() {
    if wait_for "${2:-60}" exited "$1"; then
        wait "$1"
        EXIT_STATUS=$?
    else
        fail "pid $1 did not end in time"
        kill -KILL "$1" 2>/dev/null
        wait "$1" 2>/dev/null
        EXIT_STATUS=-1
    fi
}

# stop_agent PID: SIGTERM, then waits for it; its status is in STOP_STATUS.
stop_agent() {
    kill -TERM "$1" 2>/dev/null
    wait_exit "$1"
    STOP_STATUS=$EXIT_STATUS
}

# run COMMAND...: RC, OUT and ERR receive the exit status, standard output and standard error.
run() {
    "$@" >"$WORK/run.out" 2>"$WORK/run.err"
    RC=$?
    OUT=$(cat "$WORK/run.out")
    ERR=$(cat "$WORK/run.err")
}

expect_eq() {  # what, expected, actual
    [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

expect_contains() {  # what, needle, haystack
    [[ "$3" == *"$2"* ]] || fail "$1: expected to contain [$2], got [$3]"
}

log_lines() { cat "$WORK/log" 2>/dev/null | wc -l; }
log_line() { sed -n "${1}p" "$WORK/log"; }
# The agent replies before it writes a question's console and log lines: a check of those waits
# for them. logged N: the log has N lines at least. expect_said WHAT FILE TEXT: FILE comes to hold
# TEXT.
# (A function per poll: "$(log_lines)" as an argument of wait_for would be counted once.)
has_log_lines() { [ "$(log_lines)" -ge "$1" ]; }
logged() { wait_for 10 has_log_lines "$1"; }
has_text() { grep -qF -- "$2" "$1" 2>/dev/null; }
expect_said() {
    wait_for 10 has_text "$2" "$3" || fail "$1: expected $(basename "$2") to contain [$3], got [$(cat "$2" 2>/dev/null)]"
}

# The terminal prompt, driven as a person would: tmux runs the agent, keys go in with send-keys,
# the screen is read with capture-pane.
TMUX_SESSION=0
# The agent there asks at the terminal (--ask terminal), whatever display the script announced.
tmux_agent() {  # ARGS...
    printf 'set -g remain-on-exit on\nset -g history-limit 5000\n' >"$WORK/tmux.conf"
    TMUX_SESSION=$((TMUX_SESSION + 1))
    tmux -f "$WORK/tmux.conf" -S "$TMUX_SOCKET" new-session -d -s "agent$TMUX_SESSION" -x 200 -y 60 \
        "exec env -u DISPLAY -u WAYLAND_DISPLAY PATH='$AGENT_PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' \
         XDG_STATE_HOME='$XDG_STATE_HOME' HOME='$HOME' '$XTUI_AGENT' --ask terminal --log '$WORK/log' $*"
    wait_for 30 screen_has "serving org.xtui.UIAgent" || fail "agent in tmux did not come up"
}
screen() { tmux -S "$TMUX_SOCKET" capture-pane -p -S -1000 -t "agent$TMUX_SESSION"; }
screen_has() { screen | grep -qF -- "$1"; }
press() { tmux -S "$TMUX_SOCKET" send-keys -t "agent$TMUX_SESSION" -l -- "$1"; }
# press_key NAME: a key by tmux's name (Enter, Up, BSpace, Escape).
press_key() { tmux -S "$TMUX_SOCKET" send-keys -t "agent$TMUX_SESSION" "$1"; }

# confirm_in_background ARGS...: `xtui confirm ARGS`; CONFIRM_PID is the pid of xtui itself.
confirm_in_background() {
    "$XTUI" confirm "$@" >"$WORK/confirm.out" 2>"$WORK/confirm.err" &
    CONFIRM_PID=$!
}
# confirm_result: waits for it; RC and OUT.
confirm_result() {
    wait_exit "$CONFIRM_PID"
    RC=$EXIT_STATUS
    OUT=$(cat "$WORK/confirm.out")
}
gone_agent() { ! agent_running; }

# start_notification_service [HOLD_MS]: a private session bus and the tests' notification service
# on it (answering each call after HOLD_MS). The agent sends desktop notices only with a display:
# the script announces one (announce_display) where it wants them. Each notification arrives as a
# JSON line in $WORK/notifications. NOTIFIER_PID is the service.
start_notification_service() {
    : "${XTUI_NOTIFICATION_SERVER:?path of e2e_notification_server}"
    # The address is printed once the bus listens (its socket exists a moment before that).
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/bus" --print-address=3 \
        3>"$WORK/bus.address" >"$WORK/dbus.out" 2>"$WORK/dbus.err" </dev/null &
    wait_for 30 test -s "$WORK/bus.address" || fail "the private bus did not come up"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/bus
    "$XTUI_NOTIFICATION_SERVER" "$WORK/notifications" "${1:-0}" >"$WORK/notifier.out" 2>&1 </dev/null &
    NOTIFIER_PID=$!
    wait_for 30 grep -q ready "$WORK/notifier.out" || fail "the notification service did not come up"
}
# The pictures of an X window (WINDOW: its id, or root) for the scripts that have a display: a
# digest of its pixels, taken by window id with a deadline; CAPTURE is the picture. The digest
# leaves out the bottom 15 %, where the dialog's countdown ticks every second: on a loaded machine
# two captures in a row would otherwise never show the same picture.
CAPTURE=$WORK/capture.png
picture() {
    local size
    [ -n "${WINDOW:-}" ] && timeout "$(scaled 10)" import -window "$WINDOW" "$CAPTURE" 2>/dev/null &&
        size=$(identify -format '%w %h' "$CAPTURE" 2>/dev/null) &&
        identify -format '%k %#' "${CAPTURE}[${size% *}x$((${size#* } * 85 / 100))+0+0]" 2>/dev/null
}
# settled: waits until the window is drawn and still: the same picture twice in a row, of more
# than one colour, and other than CHANGE_FROM (the picture before the last keys) when that is set.
# PICTURE is the digest.
PICTURE= CHANGE_FROM=
settled() {
    local previous= now deadline=$((SECONDS + $(scaled 20)))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if now=$(picture) && [ "${now%% *}" -gt 1 ] && [ "$now" != "$CHANGE_FROM" ]; then
            [ "$now" == "$previous" ] && { PICTURE=$now; CHANGE_FROM=; return 0; }
            previous=$now
        else
            previous=
        fi
        sleep 0.1
    done
    return 1
}
notifications() { cat "$WORK/notifications" 2>/dev/null | wc -l; }
notification() { sed -n "${1}p" "$WORK/notifications"; }
