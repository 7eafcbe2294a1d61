#!/bin/sh
# SPDX-License-Identifier: MIT
# with-agent.sh AGENT COMMAND...: runs COMMAND while AGENT (an installed xtui-agent) serves a
# private runtime directory, allowing every question; the agent is stopped afterwards. Exit status:
# COMMAND's, or 1 when the agent did not come up or did not stop cleanly.
agent=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/xtui-with-agent.XXXXXX") || exit 1
chmod 700 "$work"
mkdir -m 700 "$work/run" "$work/state"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
"$agent" --answer allow 2>"$work/agent.err" &
pid=$!
tries=0
until [ -S "$work/run/zel/org.xtui.UIAgent.sock" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "the agent did not come up:" >&2
        cat "$work/agent.err" >&2
        kill "$pid" 2>/dev/null
        rm -rf "$work"
        exit 1
    fi
    sleep 0.05
done
"$@"
status=$?
kill -TERM "$pid"
wait "$pid" || { echo "the agent stopped with status $?:" >&2; cat "$work/agent.err" >&2; status=1; }
[ "$status" -eq 0 ] || cat "$work/agent.err" >&2
rm -rf "$work"
exit "$status"
