#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The agent runs out of descriptors (its limit lowered under it to 64) while clients keep
# connecting: no busy loop, a legitimate client is still served, and the agent says so once.
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

# Not under the sanitizers: the undefined-behaviour sanitizer's check of an object's dynamic type
# probes memory through a pipe, and with no descriptor left for one it reports good objects as
# bad ("object has invalid vptr", no type named, so no suppression can match). 77: skipped.
if sanitized; then
    echo "skipped: the sanitizers' dynamic-type check needs descriptors, which this test takes away"
    exit 77
fi
start_agent agent --answer allow
prlimit --pid "$AGENT_PID" --nofile=64:64 || fail "cannot lower the agent's descriptor limit"
cpu() { cpu_ticks "$AGENT_PID"; }

"$XTUI_ATTACK" hold 200 silent "$(scaled 4)" >"$WORK/hold.out" 2>&1 &
holder=$!
wait_for 20 grep -q "^held:" "$WORK/hold.out" || fail "the connections were not made"
before=$(cpu)
start=$(date +%s%N)
run timeout "$(scaled 20)" "$XTUI" confirm "$FONT1"
served_ms=$((($(date +%s%N) - start) / 1000000))
expect_eq "a legitimate client out of descriptors: exit" 0 "$RC"
sleep 2
used_ms=$((($(cpu) - before) * 10))
wait_exit "$holder"
echo "out of descriptors with $(sed -n 's/^held: //p' "$WORK/hold.out") connections: a" \
     "legitimate client served in $served_ms ms; agent CPU $used_ms ms in the next ~2 s"
[ "$served_ms" -lt $(scaled 3000) ] || fail "a legitimate client waited $served_ms ms"
[ "$used_ms" -lt $(scaled 500) ] || fail "the agent used $used_ms ms of CPU: a busy loop"
grep -q "out of file descriptors" "$WORK/agent.err" ||
    grep -q "held: 200" "$WORK/hold.out" || fail "neither refused nor said so"
finish
