#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real pid-reuse race against xtui-agent, too slow for the test suite (it forks until the pid
# space wraps: about kernel.pid_max forks, 32,768 by default). A process of a program with a
# remembered "allow" connects and exits; a child keeps the socket and forks until another process
# of the same program holds the pid that connected, then asks. The agent must not give that
# process the remembered answer: it is not the process that connected.
#
#   bench/pid_reuse.sh [BUILD_DIR]      (default build/plain)
set -uo pipefail
build=${1:-build/plain}
agent=$build/tools/xtui-agent/xtui-agent
attack=$(readlink -f "$build/tests/attack_client")
[ -x "$agent" ] && [ -x "$attack" ] || { echo "build $build first (xtui-agent, attack_client)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xtui-pid-reuse.XXXXXX")
chmod 700 "$work"
mkdir -m 700 "$work/run" "$work/state"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$work/state/xtui"
printf 'allow\t%s\n' "$attack" >"$work/state/xtui/remembered-answers"
"$agent" >"$work/agent.out" 2>"$work/agent.err" </dev/null &
agent_pid=$!
trap 'kill $agent_pid 2>/dev/null; wait $agent_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -S "$work/run/zel/org.xtui.UIAgent.sock" ] && break; sleep 0.05; done

echo "pid_max: $(cat /proc/sys/kernel/pid_max)"
"$attack" pid-reuse >"$work/race.out" 2>&1
for _ in $(seq 1200); do grep -q "^reply:" "$work/race.out" && break; sleep 0.1; done
cat "$work/race.out"
if grep -q '"XTUIPropertySuppress":true' "$work/race.out"; then
    echo "FAIL: the process that took over the pid got the remembered answer"
    exit 1
fi
grep -q '"XTUIPropertyResult":false' "$work/race.out" || { echo "FAIL: no decline"; exit 1; }
echo "ok: declined; the agent said: $(grep -o 'no longer runs[^"]*' "$work/agent.err" | head -n1)"
