#!/usr/bin/env bash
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
    bad "--request needs a JSON object" confirm --request
    bad "--request: malformed JSON" confirm --request '{"a":' Alpha.ttf
    bad "--request: the request must be a JSON object" confirm --request '[1,2]' Alpha.ttf
    bad "'http://[::1' is not a valid URL" confirm 'http://[::1'
    bad "'file:%zz' is not a valid URL" confirm Alpha.ttf 'file:%zz'
    bad "an empty font argument" confirm ''
    bad "confirm: unknown option '--bogus'" confirm --bogus Alpha.ttf
    bad "override takes NAME and FONT" override Name
    bad "override: the NAME is empty" override '' Alpha.ttf
    bad "is not a valid URL" override Name 'https://exa mple.org/x.ttf'
    bad "warn takes ID and at least one NAME" warn 7
    bad "warn: the ID 'seven' is not a 32-bit integer" warn seven Name
    bad "warn: the ID '2147483648' is not a 32-bit integer" warn 2147483648 Name
    bad "warn: the ID '7x' is not a 32-bit integer" warn 7x Name
    bad "warn: the ID '' is not a 32-bit integer" warn '' Name
    bad "status takes no arguments" status now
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

# Good arguments without an agent: exit 2, nothing sent.
run_case 2 "no agent is running for this user" confirm Alpha.ttf
run_case 2 "no agent is running for this user" override Name Alpha.ttf
run_case 2 "no agent is running for this user" warn 1 Name
run "$XTUI" status
expect_eq "status without agent: exit" 2 "$RC"
expect_contains "status without agent" "agent: not running" "$OUT"

# With an agent: the same bad arguments send nothing.
start_agent agent --answer allow --log "$WORK/log"
bad_argument_table
expect_eq "bad arguments sent nothing" 0 "$(log_lines)"

# Good arguments: paths become file URLs against the current directory, URLs stay as given, the
# request goes as JSON gives it, any 32-bit id goes out unchanged.
run "$XTUI" confirm --request '{"Count":{"$SInt64":3},"Where":{"$url":"https://example.org/"}}' Alpha.ttf "sub dir/Beta.ttf" "https://fonts.example.org/Gamma.ttf"
expect_eq "confirm: exit" 0 "$RC"
expect_eq "confirm: output" "$URL1
file://$FONT_DIR/sub%20dir/Beta.ttf
https://fonts.example.org/Gamma.ttf
suppress: no" "$OUT"
expect_contains "request as given" '"XTUIPropertyRequestDictionary":{"Count":{"$SInt64":3},"Where":{"$url":"https://example.org/"}}' "$(log_line 1)"
run "$XTUI" warn -2147483648 Name
expect_eq "warn with the smallest id: exit" 0 "$RC"
wait_for 10 grep -q '"id":-2147483648' "$WORK/log" || fail "smallest id not sent unchanged"
run "$XTUI" status
expect_eq "status: exit" 0 "$RC"
expect_eq "status" "agent: running
socket: $XDG_RUNTIME_DIR/zel/org.xtui.UIAgent.sock
pid: $AGENT_PID ($(readlink -f "$XTUI_AGENT"))" "$OUT"
run "$XTUI" --help
expect_contains "help: exit codes" "64  usage error" "$OUT"

# The catalogues of this build are found (XTUI_LOCALEDIR) and followed: LANGUAGE picks German
# under any locale but C, which keeps English.
run env LANG=C.UTF-8 LANGUAGE=de "$XTUI" fetch
expect_contains "German usage hint" "„xtui --help“ zeigt die Hilfe." "$ERR"
run env LC_ALL=C LANGUAGE=de "$XTUI" fetch
expect_contains "English usage hint under C" "Try 'xtui --help'." "$ERR"

finish
