#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A per-user socket directory that fails its checks (planted, or left open to others) stops the
# agent, and the error names that directory.
. "$(dirname "$0")/lib.sh"

# refused WHAT EXPECTED-DIRECTORY COMMAND...: the agent does not start and names the directory.
refused() {
    local what=$1 directory=$2
    shift 2
    "$@" >"$WORK/refused.out" 2>&1
    local rc=$?
    expect_eq "$what: exit" 1 "$rc"
    expect_contains "$what: names the directory" "directory $directory fails its checks" "$(cat "$WORK/refused.out")"
}

mkdir -m 0755 "$WORK/open"
refused "XDG_RUNTIME_DIR open to others" "$WORK/open" \
    env XDG_RUNTIME_DIR="$WORK/open" timeout "$(scaled 10)" "$XTUI_AGENT" --answer deny
mkdir -m 0700 "$WORK/private"
mkdir -m 0755 "$WORK/private/zel"
refused "its zel directory open to others" "$WORK/private/zel" \
    env XDG_RUNTIME_DIR="$WORK/private" timeout "$(scaled 10)" "$XTUI_AGENT" --answer deny

# Without XDG_RUNTIME_DIR the directory is /tmp/zel-<uid>: planted in a /tmp of a private mount
# namespace, so that nothing else on the machine sees it. A build tree under /tmp (a clone there)
# would vanish under the new /tmp: its top folder is bound back in, reached through a descriptor
# of the old /tmp opened before the mount (taken as it is: mount would otherwise resolve the
# descriptor back to its /tmp path, under the new mount).
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    agent=$(readlink -f "$XTUI_AGENT")
    keep=
    case $agent in
        /tmp/*) rest=${agent#/tmp/}; keep=/tmp/${rest%%/*} ;;
    esac
    refused "a planted /tmp/zel-0" "/tmp/zel-0" \
        unshare --mount bash -c 'exec 3</tmp && mount -t tmpfs none /tmp &&
            { [ -z "$2" ] || { mkdir "$2" && mount --no-canonicalize --bind "/proc/self/fd/3/${2#/tmp/}" "$2"; }; } &&
            exec 3<&- && mkdir -m 0777 /tmp/zel-0 &&
            exec env -u XDG_RUNTIME_DIR timeout "$3" "$1" --answer deny' \
        planted "$agent" "$keep" "$(scaled 10)"
    expect_contains "no XDG_RUNTIME_DIR: says so" "XDG_RUNTIME_DIR is not set" "$(cat "$WORK/refused.out")"
else
    echo "skipped: the planted /tmp/zel-<uid> case needs root and a private mount namespace"
fi
finish
