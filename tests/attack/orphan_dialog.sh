#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A killed agent takes its dialog with it: the helper gets the parent-death signal instead of
# staying on the screen until its own timeout.
. "$(dirname "$0")/lib.sh"

# A dialog that would wait for 300 s for someone to answer.
stand_in zenity <<<'exec sleep 300'
announce_display

# ended PID: the process is gone or only a zombie waiting for whoever inherited it.
ended() { [ ! -e "/proc/$1/stat" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" == Z ]; }

start_agent agent --ask dialog --timeout 300
confirm_in_background "$FONT1"
shown() { grep -q "shown in a dialog (pid" "$WORK/agent.err"; }
wait_for 30 shown || fail "the question was not shown"
dialog=$(sed -n 's/.*shown in a dialog (pid \([0-9]*\)).*/\1/p' "$WORK/agent.err" | head -n1)
kill -KILL "$AGENT_PID"
wait_exit "$AGENT_PID"
killed=$(date +%s%N)
wait_for 10 ended "$dialog"
echo "the dialog outlived the killed agent by $((($(date +%s%N) - killed) / 1000000)) ms"
ended "$dialog" || { fail "the dialog (pid $dialog) outlived the killed agent"; kill "$dialog"; }
AGENTS=()
finish
