#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One program tries to take the whole port for itself: frames that fill the budget of unfinished
# frames, bursts of connections that come and go, questions that fill the connection limit. In
# each case another program is still served, within a bound, and the agent's memory and
# descriptors stay bounded. The agent runs with 256 descriptors, so its limit is 192 clients.
. "$(dirname "$0")/lib.sh"
: "${XTUI_SHARE:?path of attack_share}"

descriptors() { ls "/proc/$1/fd" | wc -l; }

# served WHAT [ARGS...]: `xtui confirm FONT1 ARGS` as a legitimate client, timed (SERVED_MS).
served() {
    local what=$1 start
    shift
    start=$(date +%s%N)
    run timeout "$(scaled 20)" "$XTUI" confirm "$FONT1" "$@"
    SERVED_MS=$((($(date +%s%N) - start) / 1000000))
    expect_eq "$what: a legitimate client is answered" 0 "$RC"
    [ "$SERVED_MS" -lt "$(scaled 3000)" ] || fail "$what: a legitimate client waited $SERVED_MS ms"
}

# Four frames of 16 MiB - 1 bytes fill the 64 MiB budget, and are sent again when dropped.
start_agent_with_descriptors 256 --answer allow
"$XTUI_SHARE" frames 4 "$(scaled 8)" >"$WORK/frames.out" 2>&1 &
attacker=$!
# The attacker holds what the agent lets it once the agent's memory has grown by more than one
# whole frame.
base=$(rss_kib "$AGENT_PID")
held() { [ $(($(rss_kib "$AGENT_PID") - base)) -gt $((24 * 1024)) ]; }
worst=0 answered=0
for i in 1 2 3 4 5; do
    wait_for 10 held || fail "frames: the attacker did not fill the budget"
    served "frames, call $i"
    [ "$RC" -eq 0 ] && answered=$((answered + 1))
    [ "$SERVED_MS" -gt "$worst" ] && worst=$SERVED_MS
done
wait "$attacker"
peak=$(peak_kib "$AGENT_PID")
echo "frames: $answered of 5 legitimate calls answered while the budget was full, the slowest in" \
     "$worst ms; $(tr '\n' ' ' <"$WORK/frames.out"); agent peak $((peak / 1024)) MiB"
bound_mib=200
sanitized && bound_mib=600
[ "$peak" -lt $((bound_mib * 1024)) ] || fail "frames: agent peak memory $((peak / 1024)) MiB"
stop_agent "$AGENT_PID"

# Connect/close bursts from one program beside five legitimate questions: none of them lost.
start_agent_with_descriptors 256 --answer allow
"$XTUI_SHARE" bursts "$(scaled 6)" >"$WORK/bursts.out" 2>&1 &
attacker=$!
worst=0 answered=0
for i in 1 2 3 4 5; do
    running "$attacker" || break
    served "bursts, call $i"
    [ "$RC" -eq 0 ] && answered=$((answered + 1))
    [ "$SERVED_MS" -gt "$worst" ] && worst=$SERVED_MS
done
wait "$attacker"
# The connections the bursts left in the listen queue are all taken before a question asked now
# (the queue is first in, first out); after its answer they are all closed soon.
served "bursts, after them"
settled() { [ "$(descriptors "$AGENT_PID")" -lt 64 ]; }
start=$(date +%s%N)
wait_for 60 settled
settle_ms=$((($(date +%s%N) - start) / 1000000))
fds=$(descriptors "$AGENT_PID")
echo "bursts: $answered legitimate calls answered during the bursts, the slowest in $worst ms;" \
     "$(tr '\n' ' ' <"$WORK/bursts.out"); agent at $fds descriptors $settle_ms ms after"
[ "$answered" -ge 1 ] || fail "bursts: no legitimate call was made during the bursts"
[ "$fds" -lt 64 ] || fail "bursts: the agent holds $fds descriptors after the bursts"
# Those waiting to be let in count against its limit too: it never runs out.
if grep -q "out of file descriptors" "$WORK/agent.err"; then
    fail "bursts: the agent ran out of descriptors below its limit"
fi
stop_agent "$AGENT_PID"

# One program's open questions fill the connection limit (its dialog never answers): another
# program still gets in. Its notice is read (the log says so) and its question is taken and
# waits, instead of being turned away.
stand_in zenity <<<'exec sleep 300'
announce_display
start_agent_with_descriptors 256 --ask dialog --timeout 300 --log "$WORK/log"
"$XTUI_SHARE" questions 200 "$(scaled 20)" >"$WORK/questions.out" 2>&1 &
attacker=$!
wait_for 20 grep -q "^sent:" "$WORK/questions.out" || fail "questions: not sent"
full() { [ "$(descriptors "$AGENT_PID")" -ge 190 ]; }
wait_for 20 full || fail "questions: the attacker did not fill the limit"
start=$(date +%s%N)
run timeout "$(scaled 20)" "$XTUI" override Alpha "$FONT1"
noticed() { grep -q '"Alpha"' "$WORK/log"; }
wait_for 10 noticed || fail "questions: a legitimate notice was not read"
notice_ms=$((($(date +%s%N) - start) / 1000000))
confirm_in_background "$FONT1"
# Still waiting for its answer after two seconds, not turned away.
deadline=$((SECONDS + 2))
while [ "$SECONDS" -lt "$deadline" ] && running "$CONFIRM_PID"; do sleep 0.05; done
running "$CONFIRM_PID" || fail "questions: a legitimate question was turned away ($(cat "$WORK/confirm.err"))"
fds=$(descriptors "$AGENT_PID")
echo "questions: $(sed -n 's/^sent: //p' "$WORK/questions.out") held by one program; another's" \
     "notice read in $notice_ms ms, its question $(running "$CONFIRM_PID" && echo waiting ||
     echo 'turned away'); agent at $fds descriptors"
kill "$CONFIRM_PID" "$attacker" 2>/dev/null
wait "$attacker"
finish
