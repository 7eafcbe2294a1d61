#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --log FILE: the log never follows a symbolic link, never goes into a file that is not the
# user's own private regular file, and a new log is created 0600.
. "$(dirname "$0")/lib.sh"

victim=$HOME/.bashrc
printf 'the user'"'"'s own file\n' >"$victim"
victim_before=$(sha256sum <"$victim")

# refused_log CASE PATH REASON: the agent refuses PATH at start, names why, and writes nothing.
refused_log() {
    local started=$SECONDS
    run timeout "$(scaled 10)" "$XTUI_AGENT" --answer deny --log "$2"
    expect_eq "$1: exit" 1 "$RC"
    expect_contains "$1: message" "$3" "$ERR"
    [ $((SECONDS - started)) -lt $(scaled 5) ] || fail "$1: took $((SECONDS - started)) s"
}

ln -s "$victim" "$WORK/link.log"
refused_log "symbolic link to the user's file" "$WORK/link.log" "symbolic link"
ln "$victim" "$WORK/hard.log"
refused_log "hard link to the user's file" "$WORK/hard.log" "hard link"
rm "$WORK/hard.log"
install -m 0666 /dev/null "$WORK/open.log"
refused_log "world-writable file" "$WORK/open.log" "writable by group or others"
install -m 0620 /dev/null "$WORK/group.log"
refused_log "group-writable file" "$WORK/group.log" "writable by group or others"
mkfifo -m 0600 "$WORK/fifo.log"
refused_log "FIFO (would block the open)" "$WORK/fifo.log" "cannot open log"
mkdir "$WORK/dir.log"
refused_log "directory" "$WORK/dir.log" "cannot open log"
expect_eq "the user's file is untouched" "$victim_before" "$(sha256sum <"$victim")"

# A second user plants the path in a shared sticky directory (as /tmp is): as root only.
if [ "$(id -u)" -eq 0 ]; then
    other=xtui-attacker
    id "$other" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$other" ||
        fail "cannot create the user $other"
    shared=$WORK/shared
    mkdir -m 1777 "$shared"
    chmod 711 "$WORK"  # the other user may pass through, not look around
    setpriv --reuid="$other" --regid="$other" --clear-groups ln -s "$victim" "$shared/xtui.log"
    # Refused as a link, or already by the kernel when it protects sticky directories.
    refused_log "another user's link to the user's file" "$shared/xtui.log" "log $shared/xtui.log: "
    setpriv --reuid="$other" --regid="$other" --clear-groups sh -c "umask 022; : >'$shared/mine.log'"
    refused_log "another user's readable file" "$shared/mine.log" "owned by another user"
    expect_eq "the user's file is untouched by the planted link" "$victim_before" "$(sha256sum <"$victim")"
else
    echo "skipped: the planted-by-another-user cases need root (to create a second user)"
fi

# A new log is created private, and the agent's lines go into it.
umask 000
start_agent agent --answer deny --log "$WORK/log"
umask 077
expect_eq "new log mode" 600 "$(stat -c %a "$WORK/log")"
"$XTUI" warn 7 Alpha
wait_for 10 test -s "$WORK/log" || fail "nothing logged"
expect_contains "logged" '"id":7' "$(cat "$WORK/log")"
finish
