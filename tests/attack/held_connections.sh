#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Clients that connect and hold half-sent frames or say nothing, past the connection limit: a
# legitimate client is still served at once, and the half-sent frames are closed at their
# deadline. The agent runs with 256 descriptors, so its limit is 192 clients.
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

start_agent_with_descriptors 256 --answer allow

# served_ms: how long `xtui confirm` takes now (in SERVED_MS), and that it is answered.
served() {
    local start=$(date +%s%N)
    run timeout "$(scaled 20)" "$XTUI" confirm "$FONT1"
    SERVED_MS=$((($(date +%s%N) - start) / 1000000))
    expect_eq "$1: a legitimate client is answered" 0 "$RC"
    [ "$SERVED_MS" -lt $(scaled 3000) ] || fail "$1: a legitimate client waited $SERVED_MS ms"
}

for kind in partial silent body; do
    # Held 9 s: past the 5 s frame deadline (times the factor, as the closes come later under
    # load); the silent ones past the limit are closed at once, so theirs needs no more.
    hold=$(scaled 9)
    [ $kind == silent ] && hold=9
    "$XTUI_ATTACK" hold 300 $kind "$hold" >"$WORK/hold.$kind" 2>&1 &
    holder=$!
    wait_for 20 grep -q "^held:" "$WORK/hold.$kind" || fail "$kind: the connections were not made"
    served "$kind"
    wait_exit "$holder"
    held=$(sed -n 's/^held: //p' "$WORK/hold.$kind")
    closed=$(sed -n 's/^closed_by_agent: //p' "$WORK/hold.$kind")
    last=$(sed -n 's/^last_closed_after: //p' "$WORK/hold.$kind")
    echo "$kind: 300 connections, $held held, $closed closed by the agent (last after $last s);" \
         "a legitimate client served in $SERVED_MS ms"
    case $kind in
        partial|silent) [ "${held:-0}" -ge 250 ] || fail "$kind: only ${held:-0} of 300 connections held" ;;
    esac
    case $kind in
        partial|body)  # the frame deadline (5 s) closes every one of them
            expect_eq "$kind: all closed by the frame deadline" "$held" "$closed" ;;
        silent)  # the ones past the limit made room; the others wait for the 30 s deadline
            [ "${closed:-0}" -ge $((held - 192)) ] || fail "silent: only $closed closed at the limit" ;;
    esac
done
# Bodies announced at 16 MiB with 1 MiB sent: the memory for unfinished frames stays within its
# 64 MiB budget (the clients past it are dropped), so the agent's peak stays near that.
peak=$(peak_kib "$AGENT_PID")
cpu=$(cpu_ticks "$AGENT_PID")
# A sanitizer's allocator holds freed blocks and shadow memory on top.
bound_mib=160
sanitized && bound_mib=480
echo "agent peak memory $((peak / 1024)) MiB, CPU $((cpu * 10)) ms over the whole run"
[ "$peak" -lt $((bound_mib * 1024)) ] || fail "agent peak memory $((peak / 1024)) MiB"
[ "$cpu" -lt $(scaled 500) ] || fail "agent used $((cpu * 10)) ms of CPU"
finish
