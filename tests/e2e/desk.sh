#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A text session can be asked: the agent the socket started has no display and no terminal; an
# `xtui-agent --ask terminal` started in a terminal (tmux here) takes its questions while it runs,
# and when it stops, the socket-started agent and its socket serve on.
. "$(dirname "$0")/lib.sh"

socket=$XDG_RUNTIME_DIR/zel/org.xtui.UIAgent.sock
mkdir -p "$(dirname "$socket")" && chmod 700 "$(dirname "$socket")"
# As the socket unit starts it: the socket passed, no terminal, no display, no dialog on PATH.
systemd-socket-activate -l "$socket" -E XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    -E XDG_STATE_HOME="$XDG_STATE_HOME" -E HOME="$HOME" -E PATH="$AGENT_PATH" \
    "$XTUI_AGENT" --timeout 120 \
    >"$WORK/activated.out" 2>"$WORK/activated.err" </dev/null &
activator=$!
AGENTS+=("$activator")
wait_for 30 test -S "$socket" || fail "no socket"
run "$XTUI" confirm "$FONT1"
expect_eq "no way to ask yet: declined by the agent" 4 "$RC"
expect_contains "no way to ask yet: what to do" "run 'xtui-agent --ask terminal' in a terminal to answer there" "$ERR"
wait_for 10 grep -q "serving org.xtui.UIAgent" "$WORK/activated.err" || fail "the activated agent did not start"

# The terminal takes the questions over.
printf 'set -g remain-on-exit on\n' >"$WORK/tmux.conf"
tmux -f "$WORK/tmux.conf" -S "$TMUX_SOCKET" new-session -d -s desk -x 200 -y 60 \
    "exec env -u DISPLAY -u WAYLAND_DISPLAY PATH='$AGENT_PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' \
     XDG_STATE_HOME='$XDG_STATE_HOME' HOME='$HOME' '$XTUI_AGENT' --ask terminal"
screen() { tmux -S "$TMUX_SOCKET" capture-pane -p -t desk -S -200; }
screen_has() { screen | grep -qF -- "$1"; }
press() { tmux -S "$TMUX_SOCKET" send-keys -t desk -l -- "$1"; }
wait_for 30 screen_has "its questions are asked on this terminal" || fail "the terminal did not attach"
wait_for 10 grep -q "questions now go to the terminal" "$WORK/activated.err" || fail "the agent did not take the desk"

confirm_in_background "$FONT1" "$FONT2"
wait_for 30 screen_has "wants to use 2 fonts" || fail "the question was not shown at the terminal"
press 2
tmux -S "$TMUX_SOCKET" send-keys -t desk Enter
press a
confirm_result
expect_eq "answered at the terminal: exit" 0 "$RC"
expect_eq "answered at the terminal: the checked font" "$URL1
suppress: no" "$OUT"
wait_for 10 grep -q "allowed 1 of 2 fonts, by the user at the terminal" "$WORK/activated.err" || fail "the answer was not logged as the user's"

# The terminal stops: the socket-started agent serves on, and declines again as it did.
tmux -S "$TMUX_SOCKET" send-keys -t desk C-c
wait_for 10 grep -q "terminal desk .* left" "$WORK/activated.err" || fail "the desk did not leave"
run "$XTUI" confirm "$FONT1"
expect_eq "after the terminal: declined by the agent again" 4 "$RC"
[ -S "$socket" ] || fail "the socket went with the terminal"
tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null
finish
