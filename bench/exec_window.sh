#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How long after connecting a client can still exec into another program and be taken for it:
# the window between a client's connect and the agent recording who connected. A program with a
# remembered "allow" (sleep, here) is what the client execs into after waiting a given time; when
# the agent recorded the connection only after the exec, the remembered allow is used ("fooled").
# Each delay is tried with the agent idle and right after a question of 20,000 or 100,000 fonts
# (8 MiB) sent on another connection, which an agent that accepts on the thread that decodes
# decodes before it accepts anyone else: there the sender sets the window's width.
#
#   bench/exec_window.sh [BUILD_DIR] [TRIALS]      (default build/plain, 10)
#   XTUI_AGENT=other/xtui-agent bench/exec_window.sh ...     another agent against the same client
set -uo pipefail
build=${1:-build/plain}
trials=${2:-10}
agent=${XTUI_AGENT:-$build/tools/xtui-agent/xtui-agent}
attack=$(readlink -f "$build/tests/attack_share")
[ -x "$agent" ] && [ -x "$attack" ] || { echo "build $build first (xtui-agent, attack_share)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xtui-exec-window.XXXXXX")
chmod 700 "$work"
mkdir -m 700 "$work/run" "$work/state"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
unset DISPLAY WAYLAND_DISPLAY
sleep_program=$(readlink -f "$(command -v sleep)")
mkdir -p "$work/state/xtui"
# An allow for the program and for the one font the exec'd client asks about (agents that keep
# answers font by font need the second line; older ones skip it).
printf 'allow\t%s\nallow-font\t%s\t%s\n' "$sleep_program" "$sleep_program" \
    "file:///fonts/family-0/a-font-file-with-a-longer-name.ttf" >"$work/state/xtui/remembered-answers"
"$agent" >"$work/agent.out" 2>"$work/agent.err" </dev/null &
agent_pid=$!
trap 'kill $agent_pid 2>/dev/null; wait $agent_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -S "$work/run/zel/org.xtui.UIAgent.sock" ] && break; sleep 0.05; done

echo "agent: $agent; $trials trials per cell; load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) CPUs"
echo "fooled = the exec'd program got the remembered allow"
printf '%-14s %-12s %-14s %s\n' "after connect" "agent idle" "20,000 fonts" "100,000 fonts"
for delay in ${XTUI_BENCH_DELAYS:-0 100 500 2000 5000 10000 20000 50000}; do
    row=()
    for fonts in 0 20000 100000; do
        fooled=0
        for _ in $(seq "$trials"); do
            out=$("$attack" exec-window "$fonts" "$delay" "$sleep_program" 0.3 2>&1)
            [[ "$out" == *'"XTUIPropertySuppress":true'* ]] && fooled=$((fooled + 1))
        done
        row+=("$fooled/$trials")
    done
    printf '%-14s %-12s %-14s %s\n' "$((delay / 1000)).$(printf '%03d' $((delay % 1000))) ms" \
        "${row[0]}" "${row[1]}" "${row[2]}"
done
