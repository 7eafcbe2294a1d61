#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two agents (of two sessions of one user) remember answers into the one store at the same time:
# every update is kept. The dialog is a stand-in zenity that answers "Always deny" at once; each
# asker is a program of its own (a hard link of xtui under its own name), so each answer is a new
# entry. It also pins a fault: a signal (a dialog ending) during the sender check made a live
# sender look exited, so its answer was not kept.
. "$(dirname "$0")/lib.sh"

count=80
printf 'echo "Always deny"\nexit 1\n' | stand_in zenity
announce_display
mkdir "$WORK/askers"
cp "$XTUI" "$WORK/askers/asker1"
for i in $(seq 2 $count); do ln "$WORK/askers/asker1" "$WORK/askers/asker$i"; done

agent_pids=()
for session in 1 2; do
    mkdir -m 700 "$WORK/run$session"
    XDG_RUNTIME_DIR=$WORK/run$session PATH=$AGENT_PATH "$XTUI_AGENT" --ask dialog >"$WORK/agent$session.out" \
        2>"$WORK/agent$session.err" </dev/null &
    agent_pids+=($!)
    AGENTS+=($!)
    XDG_RUNTIME_DIR=$WORK/run$session wait_for 30 agent_running || fail "agent $session did not come up"
done

started=$SECONDS
pids=()
for i in $(seq 1 $count); do
    XDG_RUNTIME_DIR=$WORK/run$((i % 2 + 1)) "$WORK/askers/asker$i" confirm "$FONT1" \
        >"$WORK/asker$i.out" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait_exit "$pid"; done
# The agent keeps an answer just after sending it: the last ones may still be on their way.
kept_entries() { grep -c "^deny	$WORK/askers/asker" "$XDG_STATE_HOME/xtui/remembered-answers"; }
all_kept() { [ "$(kept_entries)" -ge $count ]; }
wait_for 10 all_kept
kept=$(kept_entries)
echo "kept $kept of $count updates in $((SECONDS - started)) s"
expect_eq "updates kept" "$count" "$kept"
for session in 1 2; do
    XDG_RUNTIME_DIR=$WORK/run$session stop_agent "${agent_pids[$((session - 1))]}"
    expect_eq "agent $session stopped" 0 "$STOP_STATUS"
done
finish
