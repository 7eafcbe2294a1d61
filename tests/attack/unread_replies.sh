#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A client sends questions and never reads the answers: the agent stops reading from it once its
# unread answers pass 1 MiB, stays small, and gives the memory back when the client goes.
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

start_agent agent --answer allow
start_kib=$(rss_kib "$AGENT_PID")
"$XTUI_ATTACK" noread 20 >"$WORK/noread.out" 2>&1 &
client=$!
wait_for 30 grep -q "^sent_bytes:" "$WORK/noread.out" || fail "the client did not finish sending"
during_kib=$(rss_kib "$AGENT_PID")
start=$(date +%s%N)
run timeout "$(scaled 20)" "$XTUI" confirm "$FONT1"
served_ms=$((($(date +%s%N) - start) / 1000000))
expect_eq "another client meanwhile: exit" 0 "$RC"
kill -TERM "$client"
wait_exit "$client"
# The memory comes back once the agent has seen the client go: polled, with a deadline.
given_back() { after_kib=$(rss_kib "$AGENT_PID"); [ "$after_kib" -lt $((start_kib + 16 * 1024)) ]; }
# A sanitizer's allocator keeps freed blocks in quarantine: there the figure is only shown.
sanitized || wait_for 10 given_back
after_kib=$(rss_kib "$AGENT_PID")
sent=$(sed -n 's/^sent_bytes: //p' "$WORK/noread.out")
echo "a client that never reads sent $((sent / 1024)) KiB ($(grep -E '^(stalled|dropped)' "$WORK/noread.out" | tr '\n' ' '))" \
     "agent memory $((start_kib / 1024)) -> $((during_kib / 1024)) -> $((after_kib / 1024)) MiB after it left;" \
     "another client served in $served_ms ms"
grep -q "^stalled: 1" "$WORK/noread.out" || grep -q "^dropped: 1" "$WORK/noread.out" ||
    fail "the agent took every request of a client that never reads"
[ "$during_kib" -lt $((start_kib + 48 * 1024)) ] || fail "agent grew by $(((during_kib - start_kib) / 1024)) MiB"
sanitized || [ "$after_kib" -lt $((start_kib + 16 * 1024)) ] || fail "agent kept $(((after_kib - start_kib) / 1024)) MiB after the client left"
[ "$served_ms" -lt $(scaled 3000) ] || fail "another client waited $served_ms ms"
finish
