#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One client floods the agent with notices: the log and standard error grow by a bounded number of
# lines, every dropped line is accounted for in a "suppressed" line, and another client is still
# answered at once.
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

flood=20000
start_agent agent --answer allow --log "$WORK/log"
started=$SECONDS
"$XTUI_ATTACK" notices $flood >"$WORK/flood.out" 2>&1 &
flooder=$!
# The flood is under way once the agent has logged one of its notices.
wait_for 10 grep -q "\"pid\":$flooder," "$WORK/log" || fail "the flood did not start"
served_start=$(date +%s%N)
run "$XTUI" confirm "$FONT1"
served_ms=$((($(date +%s%N) - served_start) / 1000000))
expect_eq "a client during the flood: exit" 0 "$RC"
wait_exit "$flooder"
[ "$EXIT_STATUS" -eq 0 ] || fail "the flood was not taken: $(cat "$WORK/flood.out")"
seconds=$((SECONDS - started + 1))
flood_pid=$flooder
# Every notice is either a log line or counted in a "suppressed" line, which comes within a second.
accounted() {
    local logged counted
    logged=$(grep -c "\"pid\":$flood_pid,\"uid\"" "$WORK/log")
    counted=$(grep "\"pid\":$flood_pid,\"suppressed\"" "$WORK/log" | sed 's/.*"suppressed":\([0-9]*\).*/\1/' |
              awk '{ sum += $1 } END { print sum + 0 }')
    LOGGED=$logged COUNTED=${counted:-0}
    [ $((logged + ${counted:-0})) -eq $flood ]
}
wait_for 10 accounted || fail "notices unaccounted for: $LOGGED logged + $COUNTED suppressed != $flood"
log_lines=$(wc -l <"$WORK/log")
err_lines=$(wc -l <"$WORK/agent.err")
echo "flood of $flood notices in ~$seconds s: $log_lines log lines ($COUNTED suppressed)," \
     "$err_lines standard error lines; another client served in $served_ms ms"
# A client may write 20 lines at once and 5 a second; the suppressed reports come on top.
bound=$((40 + 10 * seconds))
[ "$log_lines" -le $((bound * 2)) ] || fail "log lines: $log_lines > $((bound * 2))"
[ "$err_lines" -le $((bound * 2)) ] || fail "standard error lines: $err_lines > $((bound * 2))"
grep -q "lines from pid $flood_pid suppressed (rate limit)" "$WORK/agent.err" ||
    fail "no suppressed line on standard error"
[ "$served_ms" -lt $(scaled 5000) ] || fail "another client waited $served_ms ms"
finish
