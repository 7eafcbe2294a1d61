#!/usr/bin/env bash
# 1,100 threads of one process ask at once, with the agent limited to 256 descriptors (far below
# the threads): each thread gets its answer, and another process is served meanwhile.
. "$(dirname "$0")/lib.sh"
: "${XTUI_MANY_THREADS:?path of attack_many_threads}"

start_agent_with_descriptors 256 --answer allow

"$XTUI_MANY_THREADS" 1100 >"$WORK/threads.out" 2>&1 &
threads=$!
sleep 0.2
start=$(date +%s%N)
run timeout 60 "$XTUI" confirm "$FONT1"
served_ms=$((($(date +%s%N) - start) / 1000000))
expect_eq "another process meanwhile: exit" 0 "$RC"
wait_for 120 gone "$threads" || fail "the threads did not finish"
wait "$threads"
echo "1100 threads: $(tr '\n' ' ' <"$WORK/threads.out"); another process served in $served_ms ms"
grep -q "^answered: 1100 of 1100" "$WORK/threads.out" || fail "not every thread got its answer"
[ "$served_ms" -lt 10000 ] || fail "another process waited $served_ms ms"
finish
