#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# xtui's exit codes and messages as a table; a bad argument sends nothing even to a running agent.
. "$(dirname "$0")/lib.sh"

cd "$FONT_DIR" || exit 1

# The table of bad arguments: expected message on standard error, then the arguments. Each one
# exits 64.
bad_argument_table() {
    bad "no command given"
    bad "unknown command 'fetch'" fetch
    bad "confirm needs at least one FONT" confirm
    bad "confirm needs at least one FONT" confirm --json
    bad "confirm needs at least one FONT" confirm --fonts-from /dev/null
    bad "--request needs a JSON object" confirm --request
    bad "--request: malformed JSON" confirm --request '{"a":' Alpha.ttf
    bad "--request: the request must be a JSON object" confirm --request '[1,2]' Alpha.ttf
    bad "'http://[::1' is not a valid URL" confirm 'http://[::1'
    bad "'file:%zz' is not a valid URL" confirm Alpha.ttf 'file:%zz'
    bad "an empty font argument" confirm ''
    bad "confirm: unknown option '--bogus'" confirm --bogus Alpha.ttf
    bad "'Missing.ttf' does not exist" confirm Alpha.ttf Missing.ttf
    bad "'file://$FONT_DIR/Missing.ttf' does not exist" confirm "file://$FONT_DIR/Missing.ttf"
    bad "'$FONT_DIR' is not a regular file" confirm "$FONT_DIR"
    bad "'/dev/null' is not a regular file" confirm /dev/null
    bad "'javascript:alert(1)': only file:, http: and https: URLs" confirm 'javascript:alert(1)'
    bad "'data:font/ttf;base64,AAAA': only file:, http: and https: URLs" confirm --allow-missing 'data:font/ttf;base64,AAAA'
    bad "'ftp://example.org/a.ttf': only file:, http: and https: URLs" confirm 'ftp://example.org/a.ttf'
    bad "… and 2 more unusable fonts" confirm M1 M2 M3 M4 M5 M6 M7
    bad "… and 1 more unusable font
" confirm M1 M2 M3 M4 M5 M6
    bad "--fonts-from: cannot read '$WORK/none'" confirm --fonts-from "$WORK/none"
    bad "--fonts-from needs a file" confirm --fonts-from
    bad "override takes NAME and FONT" override Name
    bad "override: the NAME is empty" override '' Alpha.ttf
    bad "is not a valid URL" override Name 'https://exa mple.org/x.ttf'
    bad "'Missing.ttf' does not exist" override Name Missing.ttf
    bad "override: unknown option '--request'" override --request '{}' Name Alpha.ttf
    bad "warn takes ID and at least one NAME" warn 7
    bad "warn: the ID 'seven' is not a 32-bit integer" warn seven Name
    bad "warn: the ID '2147483648' is not a 32-bit integer" warn 2147483648 Name
    bad "warn: the ID '7x' is not a 32-bit integer" warn 7x Name
    bad "warn: the ID '' is not a 32-bit integer" warn '' Name
    bad "warn: the ID '--' is not a 32-bit integer" warn -- -- Name
    bad "warn: unknown option '--allow-missing'" warn --allow-missing 7 Name
    bad "status takes no arguments" status now
    bad "status: unknown option '--verbose'" status --verbose
}

run_case() {  # expected exit, expected message, arguments...
    local code=$1 message=$2
    shift 2
    run "$XTUI" "$@"
    expect_eq "xtui $*: exit" "$code" "$RC"
    expect_contains "xtui $*: message" "$message" "$ERR"
}
bad() { run_case 64 "$@"; }

bad_argument_table

# --help on every command, without an agent and whatever else is on the line; --version.
for command in "" confirm override warn status; do
    run "$XTUI" $command --help --bogus
    expect_eq "xtui $command --help: exit" 0 "$RC"
    expect_contains "xtui $command --help" "Usage: xtui ${command:-COMMAND}" "$OUT"
    expect_contains "xtui $command --help: exit statuses" "69  no agent" "$OUT"
done
run "$XTUI" help confirm
expect_contains "xtui help confirm" "Usage: xtui confirm" "$OUT"
run "$XTUI" --version
expect_eq "xtui --version" "xtui $(sed -n 's/^project(xtui VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" "$OUT"

# Good arguments without an agent: exit 69, nothing sent; --json says so on standard output.
run_case 69 "no agent is running for this user" confirm Alpha.ttf
run_case 69 "no agent is running for this user" override Name Alpha.ttf
run_case 69 "no agent is running for this user" warn 1 Name
run "$XTUI" confirm --json Alpha.ttf
expect_eq "confirm --json without agent" '{"confirmed":null,"suppress":false,"outcome":"no agent"}' "$OUT"
run "$XTUI" warn --json 1 Name
expect_eq "warn --json without agent" '{"outcome":"no agent"}' "$OUT"
run "$XTUI" status
expect_eq "status without agent: exit" 69 "$RC"
expect_contains "status without agent" "agent: not running" "$OUT"
run "$XTUI" status --json
expect_eq "status --json without agent" "{\"running\":false,\"pid\":null,\"socket\":\"$XDG_RUNTIME_DIR/zel/org.xtui.UIAgent.sock\",\"program\":null}" "$OUT"

# With an agent: the same bad arguments send nothing.
start_agent agent --answer allow --log "$WORK/log"
bad_argument_table

# Good arguments: paths become file URLs against the current directory, URLs stay as given, the
# request goes as JSON gives it, any 32-bit id goes out unchanged, "--" ends the options.
run "$XTUI" confirm --allow-missing --request '{"Count":{"$SInt64":3},"Where":{"$url":"https://example.org/"}}' Alpha.ttf "sub dir/Beta.ttf" "https://fonts.example.org/Gamma.ttf"
expect_eq "confirm: exit" 0 "$RC"
expect_eq "confirm: output" "$URL1
file://$FONT_DIR/sub%20dir/Beta.ttf
https://fonts.example.org/Gamma.ttf
suppress: no" "$OUT"
# The log's first line is this request: the bad arguments before it sent nothing.
logged 1 || fail "confirm: not logged"
expect_contains "request as given, the first one sent" '"XTUIPropertyRequestDictionary":{"Count":{"$SInt64":3},"Where":{"$url":"https://example.org/"}}' "$(log_line 1)"
run "$XTUI" confirm --json -- Alpha.ttf
expect_eq "confirm --json" "{\"confirmed\":[\"$URL1\"],\"suppress\":false,\"outcome\":\"confirmed\"}" "$OUT"
run "$XTUI" warn -2147483648 Name
expect_eq "warn with the smallest id: exit" 0 "$RC"
wait_for 10 grep -q '"id":-2147483648' "$WORK/log" || fail "smallest id not sent unchanged"
run "$XTUI" warn --json -- -7 --json
expect_eq "warn after --" '{"outcome":"handed over"}' "$OUT"
wait_for 10 grep -q '"id":-7,.*"--json"' "$WORK/log" || fail "warn -- -7 --json: the name '--json' not sent"
run "$XTUI" override --json -- -Name- Alpha.ttf
expect_eq "override --json" '{"outcome":"handed over"}' "$OUT"
run "$XTUI" status
expect_eq "status: exit" 0 "$RC"
expect_eq "status" "agent: running
socket: $XDG_RUNTIME_DIR/zel/org.xtui.UIAgent.sock
pid: $AGENT_PID ($(readlink -f "$XTUI_AGENT"))" "$OUT"
run "$XTUI" status --json
expect_eq "status --json" "{\"running\":true,\"pid\":$AGENT_PID,\"socket\":\"$XDG_RUNTIME_DIR/zel/org.xtui.UIAgent.sock\",\"program\":\"$(readlink -f "$XTUI_AGENT")\"}" "$OUT"

# Long lists: --fonts-from a file and from standard input, with fonts on the command line; more
# fonts than the argument list could hold.
for i in $(seq 1 100000); do echo "https://fonts.example.org/f$i.ttf"; done >"$WORK/many"
# A comment line is skipped; "./Beta.ttf" is the URL of Beta.ttf here, without the "./".
printf './Beta.ttf\n\n  # a comment\n%s\n' "$URL3" >"$WORK/two"
run "$XTUI" confirm --json --fonts-from "$WORK/many" --fonts-from "$WORK/two"
expect_eq "100000 fonts from a file: exit" 0 "$RC"
expect_contains "100000 fonts: the last" "\"https://fonts.example.org/f100000.ttf\",\"$URL2\",\"$URL3\"]," "$OUT"
"$XTUI" confirm Alpha.ttf --fonts-from - <"$WORK/two" >"$WORK/run.out" 2>"$WORK/run.err"
expect_eq "--fonts-from -: exit" 0 "$?"
expect_eq "--fonts-from -: order" "$URL1
$URL2
$URL3
suppress: no" "$(cat "$WORK/run.out")"

# The agent's own no (here its fixed answer) is 4, a person's no 1; no answer (the agent went
# away, an answer not understood) is 3.
start_agent denying --replace --answer deny
run_case 4 "declined by the agent: it answers every question no" confirm Alpha.ttf
run "$XTUI" confirm --json Alpha.ttf
expect_eq "declined --json" '{"confirmed":null,"suppress":false,"outcome":"declined","reason":"fixed-answer"}' "$OUT"
expect_eq "declined --json: exit" 4 "$RC"
stop_agent "$AGENT_PID"
"$XTUI_TEST_AGENT" --record "$WORK/record" --reply "$WORK/reply" >/dev/null 2>&1 &
TEST_AGENT=$!
wait_for 30 agent_is "$TEST_AGENT" || fail "test agent did not come up"
printf 'not a reply' >"$WORK/reply"
run_case 3 "no answer: the agent's answer could not be understood" confirm Alpha.ttf
rm "$WORK/reply"
confirm_in_background Alpha.ttf
# The question before this one is in the record too: this one is the second.
questions_recorded() { [ "$(grep -c '^message 1 ' "$WORK/record")" -ge "$1" ]; }
wait_for 10 questions_recorded 2 || fail "test agent got no question"
kill -KILL "$TEST_AGENT"
confirm_result
expect_eq "agent gone: exit" 3 "$RC"
expect_contains "agent gone" "no answer: the agent went away" "$(cat "$WORK/confirm.err")"

# The catalogues of this build are found (XTUI_LOCALEDIR) and followed: LANGUAGE picks German
# under any locale but C, which keeps English.
run env LANG=C.UTF-8 LANGUAGE=de "$XTUI" fetch
expect_contains "German usage hint" "„xtui --help“ zeigt die Hilfe." "$ERR"
run env LC_ALL=C LANGUAGE=de "$XTUI" fetch
expect_contains "English usage hint under C" "Try 'xtui --help'." "$ERR"

finish
