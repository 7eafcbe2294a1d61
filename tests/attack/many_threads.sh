#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 1,100 threads of one process ask at once, with the agent limited to 256 descriptors (far below
# the threads): each thread gets its answer, and another process is served meanwhile.
. "$(dirname "$0")/lib.sh"
: "${XTUI_MANY_THREADS:?path of attack_many_threads}"

start_agent_with_descriptors 256 --answer allow --log "$WORK/log"

"$XTUI_MANY_THREADS" 1100 >"$WORK/threads.out" 2>&1 &
threads=$!
# The threads are at it once the agent has logged a question of theirs.
wait_for 30 grep -q "\"pid\":$threads," "$WORK/log" || fail "no question of the threads arrived"
start=$(date +%s%N)
run timeout "$(scaled 60)" "$XTUI" confirm "$FONT1"
served_ms=$((($(date +%s%N) - start) / 1000000))
expect_eq "another process meanwhile: exit" 0 "$RC"
wait_exit "$threads" 120
echo "1100 threads: $(tr '\n' ' ' <"$WORK/threads.out"); another process served in $served_ms ms"
grep -q "^answered: 1100 of 1100" "$WORK/threads.out" || fail "not every thread got its answer"
[ "$served_ms" -lt $(scaled 10000) ] || fail "another process waited $served_ms ms"
finish
