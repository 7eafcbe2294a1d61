#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tools in German: xtui's help and errors, the agent's help, the question on the terminal
# and the notices; under C the same in English. A German locale is made in a folder of the
# test's own (localedef from the locales package, a test dependency), so no system locale needs to
# be installed and none of the machine's is used.
. "$(dirname "$0")/lib.sh"
cd "$FONT_DIR" || exit 1

mkdir "$WORK/locale"
# localedef exits 1 for mere warnings; what counts is that the locale was written.
localedef -i de_DE -f UTF-8 "$WORK/locale/de_DE.UTF-8" >"$WORK/localedef.out" 2>&1
[ -e "$WORK/locale/de_DE.UTF-8/LC_CTYPE" ] || {
    echo "FAIL: no German locale could be made: $(cat "$WORK/localedef.out")"
    exit 1
}
german=(env LOCPATH="$WORK/locale" LANG=de_DE.UTF-8)
manager=Schriftverwaltung
english=(env LC_ALL=C LANGUAGE=de)  # C ignores LANGUAGE: English

# The table: what, the text under German, the text under C, the command.
while IFS='|' read -r what de en command; do
    # shellcheck disable=SC2086
    run "${german[@]}" $command
    expect_contains "German: $what" "$de" "$OUT$ERR"
    # shellcheck disable=SC2086
    run "${english[@]}" $command
    expect_contains "C: $what" "$en" "$OUT$ERR"
done <<TABLE
xtui --help|Aufruf: xtui BEFEHL [OPTION]...|Usage: xtui COMMAND [OPTION]...|$XTUI --help
exit statuses|69  für diesen Benutzer läuft kein Agent|69  no agent is running for this user|$XTUI confirm --help
usage error|„Missing.ttf“ gibt es nicht|'Missing.ttf' does not exist|$XTUI confirm Missing.ttf
plural|… und 2 weitere unbrauchbare Schriften|… and 2 more unusable fonts|$XTUI confirm M1 M2 M3 M4 M5 M6 M7
no agent|für diesen Benutzer läuft kein Agent|no agent is running for this user|$XTUI warn 1 Name
agent --help|Der Agent je Benutzer|The per-user UI agent|$XTUI_AGENT --help
agent usage error|--answer nimmt allow oder deny, nicht „maybe“|--answer takes allow or deny, not 'maybe'|$XTUI_AGENT --answer maybe
TABLE
run "${german[@]}" "$XTUI" status
expect_contains "machine output stays as it is" "agent: not running" "$OUT"

# The notices, from xtui, whose desktop entry has a German name.
xtui_path=$(readlink -f "$XTUI")
export XDG_DATA_DIRS=$WORK/no-system-entries
mkdir -p "$HOME/.local/share/applications"
printf '[Desktop Entry]\nType=Application\nName=Font Manager\nName[de]=Schriftverwaltung\nExec=%s\n' \
    "$xtui_path" >"$HOME/.local/share/applications/fontmanager.desktop"
start_notification_service
announce_display  # for the desktop notices
"${german[@]}" PATH="$AGENT_PATH" "$XTUI_AGENT" --answer allow --log "$WORK/log" >"$WORK/agent.out" \
    2>"$WORK/agent.err" </dev/null &
AGENT_PID=$!
AGENTS+=("$AGENT_PID")
wait_for 30 agent_is "$AGENT_PID" || fail "the German agent did not come up"
"$XTUI" override "DejaVu Sans" Alpha.ttf
"$XTUI" warn 7 Helvetica
has_summary() { grep -qF "\"summary\":\"$1\"" "$WORK/notifications" 2>/dev/null; }
wait_for 10 has_summary "2 Hinweise von „$manager“" || fail "German notices: $(cat "$WORK/notifications")"
expect_contains "German notice: first" "„$manager“ ersetzt gleich die geschützte Schrift „DejaVu Sans“." "$(tail -n1 "$WORK/notifications")"
expect_contains "German notice: singular" "„$manager“ warnt: Die bewachte Schrift „Helvetica“ darf nicht verändert werden." "$(tail -n1 "$WORK/notifications")"
expect_contains "German notice: the sender" "Gesendet von $xtui_path" "$(tail -n1 "$WORK/notifications")"
expect_said "the console line stays English" "$WORK/agent.err" "notice: Guarded fonts must not be modified (warning 7)"
wait_for 10 grep -q '"id":7,' "$WORK/log" || fail "the log line"
stop_remaining_agents

# The question on the terminal, in German.
unset WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-session-bus
export "${german[@]:1}"
tmux_agent --timeout 120
confirm_in_background "$FONT1"
wait_for 30 screen_has "möchte 1 Schrift verwenden" || fail "the question is not in German"
screen_has "Tasten: a angehakte Schriften erlauben · d ablehnen" || fail "the keys are not in German"
press a
confirm_result
expect_eq "German question: allowed" 0 "$RC"
wait_for 10 screen_has "-> 1 von 1 Schrift erlaubt" || fail "the answer is not in German"

finish
