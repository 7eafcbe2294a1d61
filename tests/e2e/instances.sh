#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One agent per user: a second one refuses, --replace takes over, SIGTERM removes the socket, and
# the socket of an agent killed outright is replaced by the next one.
. "$(dirname "$0")/lib.sh"

socket=$("$XTUI" status | sed -n 's/^socket: \([^ ]*\).*/\1/p')
[ -n "$socket" ] || fail "status names no socket"

start_agent first --answer allow
first=$AGENT_PID

# A second agent refuses, and the first one still serves.
run "$XTUI_AGENT" --answer allow
expect_eq "second agent: exit" 2 "$RC"
expect_contains "second agent: message" "another agent is already running for this user (pid $first" "$ERR"
expect_contains "second agent: advice" "--replace" "$ERR"
expect_eq "first agent still registered" "$first" "$(agent_pid)"
run "$XTUI" confirm "$FONT1"
expect_eq "first agent still answers" 0 "$RC"

# --replace: the running agent is asked to stop, stops cleanly, and the new one takes the port.
start_agent second --answer deny --replace
second=$AGENT_PID
wait_exit "$first"
expect_eq "replaced agent: exit" 0 "$EXIT_STATUS"
expect_contains "replaced agent: said why it stopped" "stopping" "$(cat "$WORK/first.err")"
expect_said "replacing agent: said whom it replaced" "$WORK/second.err" "asking the running agent (pid $first) to stop"
run "$XTUI" confirm "$FONT1"
expect_eq "the replacing agent answers (its fixed no)" 4 "$RC"

# SIGTERM: a clean stop removes the socket.
stop_agent "$second"
expect_eq "SIGTERM: exit" 0 "$STOP_STATUS"
[ -e "$socket" ] && fail "SIGTERM: the socket is still there"
run "$XTUI" status
expect_eq "status without agent: exit" 69 "$RC"
expect_contains "status without agent" "agent: not running" "$OUT"

# SIGKILL leaves the socket behind; the next agent replaces it without --replace.
start_agent third --answer allow
kill -KILL "$AGENT_PID"
wait_exit "$AGENT_PID"
[ -S "$socket" ] || fail "SIGKILL: expected the stale socket to stay"
run "$XTUI" status
expect_eq "status with a stale socket: exit" 69 "$RC"
expect_contains "status with a stale socket" "left over" "$OUT"
start_agent fourth --answer allow
run "$XTUI" confirm "$FONT2"
expect_eq "agent after a crash answers" 0 "$RC"
expect_eq "agent after a crash: output" "$URL2
suppress: no" "$OUT"
stop_agent "$AGENT_PID"

# Bad options are usage errors that start nothing.
for options in "--answer maybe" "--timeout 0" "--timeout 901" "--ask telepathy" "--bogus" "--log"; do
    # shellcheck disable=SC2086
    run "$XTUI_AGENT" $options
    expect_eq "xtui-agent $options: exit" 64 "$RC"
    expect_contains "xtui-agent $options: message" "xtui-agent:" "$ERR"
done
agent_running && fail "a usage error started an agent"

finish
