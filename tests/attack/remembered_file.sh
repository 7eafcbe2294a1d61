#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Things planted where the agent keeps its remembered answers: a symbolic link to /dev/zero, a
# FIFO, a file far past the size it reads. None of them hangs the agent or makes it grow: a
# question is still put to the user (a stand-in zenity that declines at once) within a bound, the
# agent's memory stays small, and it still stops on SIGTERM. A good file of 64 KiB is read once,
# not for every question.
. "$(dirname "$0")/lib.sh"

stand_in zenity <<<'exit 1'
announce_display
store=$XDG_STATE_HOME/xtui/remembered-answers
mkdir -p "$(dirname "$store")"

# asked WHAT: a question is declined by the stand-in dialog (not answered from the file) in time.
asked() {
    local start
    start=$(date +%s%N)
    run timeout "$(scaled 20)" "$XTUI" confirm "$FONT1"
    ASKED_MS=$((($(date +%s%N) - start) / 1000000))
    expect_eq "$1: the question is put to the user and declined" 1 "$RC"
    [ "$ASKED_MS" -lt "$(scaled 3000)" ] || fail "$1: the question took $ASKED_MS ms"
}

for planted in zero fifo large; do
    rm -rf "$store"
    case $planted in
        zero) ln -s /dev/zero "$store" ;;
        fifo) mkfifo "$store" ;;
        # An allow for xtui itself behind 64 MiB: not read, so not used.
        large) { printf 'allow\t%s\n' "$(readlink -f "$XTUI")"; head -c $((64 << 20)) /dev/zero | tr '\0' '#'; } >"$store" ;;
    esac
    start_agent "agent-$planted" --ask dialog
    asked "$planted"
    peak=$(peak_kib "$AGENT_PID")
    stop_agent "$AGENT_PID"
    echo "$planted: a question answered in $ASKED_MS ms; agent peak $((peak / 1024)) MiB; stopped with $STOP_STATUS"
    expect_eq "$planted: the agent stops on SIGTERM" 0 "$STOP_STATUS"
    bound_mib=64
    sanitized && bound_mib=400
    [ "$peak" -lt $((bound_mib * 1024)) ] || fail "$planted: agent peak memory $((peak / 1024)) MiB"
done

# A good file near the size the agent reads: questions cost no more than with a small one.
rm -rf "$store"
{ for i in $(seq 1 1500); do printf 'deny\t/opt/program-number-%05d/bin/a-long-executable-name\n' "$i"; done; } >"$store"
start_agent agent-good --ask dialog
asked "a good file of $(($(stat -c %s "$store") / 1024)) KiB"
before=$(cpu_ticks "$AGENT_PID")
for i in 1 2 3 4 5 6 7 8 9 10; do asked "question $i"; done
used_ms=$((($(cpu_ticks "$AGENT_PID") - before) * 10))
echo "ten questions with a $(($(stat -c %s "$store") / 1024)) KiB file: agent CPU $used_ms ms"
[ "$used_ms" -lt "$(scaled 1000)" ] || fail "ten questions cost the agent $used_ms ms of CPU"
finish
