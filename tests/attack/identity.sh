#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A remembered answer goes only to the program that connected, while it still runs: not to a
# process that exec'd another program after connecting (a child of it keeps the socket and asks),
# and not when the pid may have passed to another process (simulated through the port's test
# seam for the start time, ZEL_TEST_START_TIME_SHIFT; the real race is bench/pid_reuse.sh).
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

attacker=$(readlink -f "$XTUI_ATTACK")
remembered=$(readlink -f "$(command -v sleep)")
store=$XDG_STATE_HOME/xtui/remembered-answers
mkdir -p "$(dirname "$store")"

# ask CASE STORED EXPECTED PROGRAM...: with "allow STORED" as the only remembered answer, the
# attack client connects, then runs PROGRAM ("-": stays itself) while its child asks.
ask() {
    local what=$1 stored=$2 expected=$3
    shift 3
    printf 'allow\t%s\n' "$stored" >"$store"
    "$XTUI_ATTACK" exec-ask "$@" >"$WORK/ask.out" 2>&1
    wait_for 20 grep -q "^reply:" "$WORK/ask.out" || fail "$what: no reply"
    local reply
    reply=$(sed -n 's/^reply: //p' "$WORK/ask.out")
    case $expected in
        remembered) expect_contains "$what" '"XTUIPropertySuppress":true' "$reply" ;;
        declined) [[ "$reply" == *'"XTUIPropertyResult":false'* && "$reply" != *'"XTUIPropertySuppress":true'* ]] ||
                      fail "$what: expected a plain decline, got $reply" ;;
    esac
    echo "$what: $(tr '\n' ' ' <"$WORK/ask.out")"
}

start_agent agent
ask "the remembered program itself" "$attacker" remembered -
ask "exec'd into the remembered program after connecting" "$remembered" declined "$remembered" 1
ask "the remembered program exec'd another after connecting" "$attacker" declined "$remembered" 1
grep -q "no longer runs the program that connected" "$WORK/agent.err" || fail "the change was not said"
stop_agent "$AGENT_PID"

# The pid's start time reads differently at question time, as when another process has the pid.
ZEL_TEST_START_TIME_SHIFT=1 start_agent agent2
ask "pid taken by another process (simulated)" "$attacker" declined -
finish
