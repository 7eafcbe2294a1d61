#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One program queues questions that nobody answers (a stand-in dialog that never returns, each
# question declined after --timeout 2 and the agent's 2 s of grace: 4 s a question): another
# program's question is put to the user after the open one and at most one more of them, so it is
# answered (declined at its own timeout) within three questions' time, not after all of them. When the first program goes, its waiting questions are withdrawn and the
# agent serves the next at once.
. "$(dirname "$0")/lib.sh"
: "${XTUI_SHARE:?path of attack_share}"

stand_in zenity <<<'exec sleep 300'
announce_display
start_agent agent --ask dialog --timeout 2
queued=5
"$XTUI_SHARE" questions "$queued" "$(scaled 60)" >"$WORK/questions.out" 2>&1 &
attacker=$!
wait_for 20 grep -q "^sent: $queued" "$WORK/questions.out" || fail "the questions were not sent"
shown() { grep -q "shown in a dialog" "$WORK/agent.err"; }
wait_for 20 shown || fail "the first question was not shown"

start=$(date +%s%N)
run timeout "$(scaled 60)" "$XTUI" confirm "$FONT1"
waited_ms=$((($(date +%s%N) - start) / 1000000))
echo "with $queued questions of one program queued at --timeout 2, another program's question" \
     "was answered after $waited_ms ms"
expect_eq "the other program's question expires unanswered at its timeout (no answer)" 3 "$RC"
# The open question, one more of the first program's, then its own: 12 s; all of them would be 24 s.
[ "$waited_ms" -lt "$(scaled 16000)" ] || fail "the other program waited $waited_ms ms"

kill "$attacker"
wait "$attacker"
withdrawn() { [ "$(grep -c "withdrawn before it was shown" "$WORK/agent.err")" -ge 1 ]; }
wait_for 10 withdrawn || fail "the waiting questions of a program that went were not withdrawn"
start=$(date +%s%N)
run timeout "$(scaled 60)" "$XTUI" confirm "$FONT1"
waited_ms=$((($(date +%s%N) - start) / 1000000))
echo "after the queueing program went: a question answered after $waited_ms ms"
expect_eq "a question after the queue went (expires: no answer)" 3 "$RC"
[ "$waited_ms" -lt "$(scaled 7000)" ] || fail "a question after the queue went waited $waited_ms ms"
finish
