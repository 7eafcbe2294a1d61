# SPDX-License-Identifier: MIT
# Shared by the attack scripts: the end-to-end scaffolding, and what they measure of the agent.
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

# True when the agent is built with a sanitizer: its allocator keeps freed memory in quarantine,
# and its checks need descriptors of their own, so memory figures and descriptor exhaustion mean
# something else there. Read once into a variable: a pipe into grep -q under pipefail fails when ldd, cut off early,
# dies of SIGPIPE.
AGENT_LIBRARIES=$(ldd "$XTUI_AGENT" 2>/dev/null)
sanitized() { [[ "$AGENT_LIBRARIES" =~ lib(a|ub|t)san ]]; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# start_agent_with_descriptors N ARGS...: the agent with its descriptor limit (soft and hard) at N
# from the start, as start_agent otherwise.
start_agent_with_descriptors() {
    local limit=$1
    shift
    prlimit --nofile="$limit:$limit" env PATH="$AGENT_PATH" "$XTUI_AGENT" "$@" >"$WORK/agent.out" \
        2>"$WORK/agent.err" </dev/null &
    AGENT_PID=$!
    AGENTS+=("$AGENT_PID")
    wait_for 30 agent_running || fail "agent did not come up with $limit descriptors"
}
