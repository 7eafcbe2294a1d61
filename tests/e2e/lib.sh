# Shared by the end-to-end scripts: a private runtime, state and home directory per script, the
# agent and clients started in them, polling with deadlines instead of fixed sleeps, and clean-up
# of every process and tmux server the script started.
set -uo pipefail
: "${XTUI_AGENT:?path of xtui-agent}" "${XTUI:?path of xtui}" "${XTUI_SEND:?path of e2e_send_request}"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/xtui-e2e.XXXXXX")
chmod 700 "$WORK"
mkdir -m 700 "$WORK/run" "$WORK/state" "$WORK/home" "$WORK/bin"
export XDG_RUNTIME_DIR=$WORK/run XDG_STATE_HOME=$WORK/state HOME=$WORK/home
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The checks read English; german.sh chooses its language itself.
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
FONT_DIR=$WORK/fonts
mkdir "$FONT_DIR"
for name in Alpha Beta Gamma; do printf 'not really a font\n' >"$FONT_DIR/$name.ttf"; done
FONT1=$FONT_DIR/Alpha.ttf FONT2=$FONT_DIR/Beta.ttf FONT3=$FONT_DIR/Gamma.ttf
URL1=file://$FONT1 URL2=file://$FONT2 URL3=file://$FONT3

STARTED=()
AGENTS=()
TMUX_SOCKET=$WORK/tmux.sock
FAILURES=0

cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null; done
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
        kill -0 "$pid" 2>/dev/null || continue
        stop_agent "$pid"
        [ "$STOP_STATUS" -eq 0 ] || fail "agent $pid stopped with status $STOP_STATUS"
    done
}

finish() {
    stop_remaining_agents
    if [ "$FAILURES" -ne 0 ]; then
        echo "--- agent standard error"; cat "$WORK"/agent*.err 2>/dev/null
        echo "--- log"; cat "$WORK"/log* 2>/dev/null
        [ -S "$TMUX_SOCKET" ] && { echo "--- screen"; screen; }
        echo "$FAILURES check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds or the deadline passes.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

agent_running() { "$XTUI" status >/dev/null 2>&1; }
agent_pid() { "$XTUI" status 2>/dev/null | sed -n 's/^pid: \([0-9]*\).*/\1/p'; }

# start_agent NAME ARGS...: the agent in the background, standard output and error in
# $WORK/NAME.out and $WORK/NAME.err; waits until its port answers. AGENT_PID is its pid.
start_agent() {
    local name=$1
    shift
    "$XTUI_AGENT" "$@" >>"$WORK/$name.out" 2>>"$WORK/$name.err" </dev/null &
    AGENT_PID=$!
    STARTED+=("$AGENT_PID")
    AGENTS+=("$AGENT_PID")
    wait_for 30 agent_is "$AGENT_PID" || fail "agent $name did not come up"
}
agent_is() { [ "$(agent_pid)" == "$1" ]; }

# stop_agent PID: SIGTERM, then waits for it; its status is in STOP_STATUS.
stop_agent() {
    kill -TERM "$1" 2>/dev/null
    wait "$1"
    STOP_STATUS=$?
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

# The terminal prompt, driven as a person would: tmux runs the agent, keys go in with send-keys,
# the screen is read with capture-pane.
TMUX_SESSION=0
tmux_agent() {  # ARGS...
    printf 'set -g remain-on-exit on\nset -g history-limit 5000\n' >"$WORK/tmux.conf"
    TMUX_SESSION=$((TMUX_SESSION + 1))
    tmux -f "$WORK/tmux.conf" -S "$TMUX_SOCKET" new-session -d -s "agent$TMUX_SESSION" -x 200 -y 60 \
        "exec env XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' XDG_STATE_HOME='$XDG_STATE_HOME' HOME='$HOME' \
         '$XTUI_AGENT' --log '$WORK/log' $*"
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
    STARTED+=("$CONFIRM_PID")
}
gone() { ! kill -0 "$1" 2>/dev/null; }
# confirm_result: waits for it; RC and OUT.
confirm_result() {
    wait_for 60 gone "$CONFIRM_PID" || fail "xtui confirm did not finish"
    wait "$CONFIRM_PID"
    RC=$?
    OUT=$(cat "$WORK/confirm.out")
}
gone_agent() { ! agent_running; }

# start_notification_service [HOLD_MS]: a private session bus and the tests' notification service
# on it (answering each call after HOLD_MS); a display is announced so that the agent uses it.
# Each notification arrives as a JSON line in $WORK/notifications. NOTIFIER_PID is the service.
start_notification_service() {
    : "${XTUI_NOTIFICATION_SERVER:?path of e2e_notification_server}"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$WORK/bus" \
        >"$WORK/dbus.out" 2>"$WORK/dbus.err" </dev/null &
    STARTED+=("$!")
    wait_for 30 test -S "$WORK/bus" || fail "the private bus did not come up"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/bus
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        # A display as far as the agent can tell: the socket path exists.
        export WAYLAND_DISPLAY=$WORK/wayland-0
        : >"$WAYLAND_DISPLAY"
    fi
    "$XTUI_NOTIFICATION_SERVER" "$WORK/notifications" "${1:-0}" >"$WORK/notifier.out" 2>&1 </dev/null &
    NOTIFIER_PID=$!
    STARTED+=("$NOTIFIER_PID")
    wait_for 30 grep -q ready "$WORK/notifier.out" || fail "the notification service did not come up"
}
notifications() { cat "$WORK/notifications" 2>/dev/null | wc -l; }
notification() { sed -n "${1}p" "$WORK/notifications"; }
