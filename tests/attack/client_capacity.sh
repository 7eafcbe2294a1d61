#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Idle clients up to the number docs/agent.md gives: with a descriptor limit of 256 the agent keeps
# (256 - 64) / 2 of them where the kernel gives out pidfds (each holds a socket and a pidfd), and
# 256 - 64 where it does not; newcomers take the place of idle ones, nothing runs out of
# descriptors, and a legitimate client is still served.
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

if sanitized; then
    echo "skipped: a sanitizer's own checks need descriptors, which this test counts"
    exit 77
fi
start_agent_with_descriptors 256 --answer allow
descriptors() { ls -l "/proc/$AGENT_PID/fd" 2>/dev/null | grep -c "$1"; }
# The count starts once the agent holds no client: the connection that asked whether it was up
# may still be open (where the kernel gives pidfds, each client holds one).
no_client() { [ "$(descriptors 'pidfd')" -eq 0 ]; }
wait_for 10 no_client || fail "the agent still holds a client before the test began"
sockets_before=$(descriptors 'socket:')

# Two programs, so that no share of one program is what bounds them.
"$XTUI_ATTACK" hold 150 silent 10 >"$WORK/hold1.out" 2>&1 &
first=$!
"$XTUI_ATTACK" hold 150 silent 10 >"$WORK/hold2.out" 2>&1 &
second=$!
wait_for 20 grep -q "^held:" "$WORK/hold1.out" || fail "the first program's connections were not made"
wait_for 20 grep -q "^held:" "$WORK/hold2.out" || fail "the second program's connections were not made"

if [ "$(descriptors 'pidfd')" -gt 0 ]; then per_client=2; else per_client=1; fi
expected=$(((256 - 64) / per_client))
clients() { echo $(($(descriptors 'socket:') - sockets_before)); }
# A function, so that each poll counts again (an argument would be counted once, at the call).
all_kept() { [ "$(clients)" -eq "$expected" ]; }
wait_for 20 all_kept ||
    fail "kept $(clients) idle clients, expected $expected ($per_client descriptors each)"
echo "descriptor limit 256: $(clients) idle clients kept of 300, $per_client descriptors each"

run timeout "$(scaled 20)" "$XTUI" confirm "$FONT1"
expect_eq "a legitimate client among the idle ones: exit" 0 "$RC"
[ "$(clients)" -le "$expected" ] || fail "$(clients) clients, more than $expected"
kill "$first" "$second" 2>/dev/null
wait_exit "$first"
wait_exit "$second"
if grep -q "out of file descriptors" "$WORK/agent.err"; then
    fail "the agent ran out of descriptors below the limit the docs give"
fi
finish
