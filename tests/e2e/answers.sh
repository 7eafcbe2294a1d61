#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fixed answers, many clients at once, notices, the JSON log, claims checked against credentials,
# and bytes that no library would send.
. "$(dirname "$0")/lib.sh"

start_agent agent --answer allow --log "$WORK/log"

run "$XTUI" confirm --request '{"Document":"report.odt"}' "$FONT1" "$URL2"
expect_eq "allow: exit" 0 "$RC"
expect_eq "allow: output" "$URL1
$URL2
suppress: no" "$OUT"
logged 1 || fail "allow: no log line"
line=$(log_line 1)
expect_contains "log: executable verified" "\"executable\":\"$(readlink -f "$XTUI")\"" "$line"
expect_contains "log: claim" '"claim":"matches"' "$line"
expect_contains "log: request" '"XTUIPropertyRequestDictionary":{"Document":"report.odt"}' "$line"
expect_contains "log: answer" "\"answer\":{\"result\":true,\"fonts\":[\"$URL1\",\"$URL2\"],\"suppress\":false,\"by\":\"fixed\"}" "$line"
expect_contains "log: sender uid" "\"uid\":$(id -u)," "$line"

# Many clients at once: every one is answered.
pids=()
for i in 1 2 3 4 5 6 7 8; do
    "$XTUI" confirm --json "$FONT3" >"$WORK/many.$i" 2>&1 &
    pids+=($!)
done
for i in "${!pids[@]}"; do
    wait_exit "${pids[$i]}"
    [ "$EXIT_STATUS" -eq 0 ] || fail "client $((i + 1)) of 8: exit $EXIT_STATUS"
    expect_eq "client $((i + 1)) of 8" "{\"confirmed\":[\"$URL3\"],\"suppress\":false,\"outcome\":\"confirmed\"}" "$(cat "$WORK/many.$((i + 1))")"
done

# Notices go through and are logged, under any identifier, negative too.
run "$XTUI" override DejaVuSans "$FONT1"
expect_eq "override: exit" 0 "$RC"
run "$XTUI" warn -3 Helvetica Times
expect_eq "warn: exit" 0 "$RC"
wait_for 10 grep -q '"id":-3' "$WORK/log" || fail "warn: not logged"
expect_said "override logged" "$WORK/log" "\"id\":4,\"wantsReply\":false,\"request\":{\"XTUIPropertyFontName\":\"DejaVuSans\",\"XTUIPropertyFontURL\":{\"\$url\":\"$URL1\"}},\"answer\":null"
expect_contains "warn logged" '"request":{"XTUIPropertyFontNames":["Helvetica","Times"]}' "$(grep '"id":-3' "$WORK/log")"
expect_said "notice shown" "$WORK/agent.err" "notice: Guarded fonts must not be modified (warning -3): Helvetica, Times"

# A request that claims to come from another program: the verified executable is shown beside it.
run "$XTUI_SEND" --reply --json "{\"XTUIPropertyRequestDictionary\":{},\"XTUIPropertyCandidateFontURLs\":[{\"\$url\":\"$URL1\"}],\"XTUIPropertyBundleURL\":{\"\$url\":\"file:///usr/bin/trusted-editor\"},\"XTUIPropertyApplicationName\":\"Trusted Editor\"}" 1
expect_eq "claim: reply" "reply: {\"XTUIPropertyResult\":true,\"XTUIPropertyCandidateFontURLs\":[{\"\$url\":\"$URL1\"}],\"XTUIPropertySuppress\":false}" "$OUT"
wait_for 10 grep -q 'Trusted Editor' "$WORK/log" || fail "claim: not logged"
claimed=$(grep 'Trusted Editor' "$WORK/log")
expect_contains "claim: mismatch logged" '"claim":"mismatch"' "$claimed"
expect_contains "claim: verified executable logged" "\"executable\":\"$(readlink -f "$XTUI_SEND")\"" "$claimed"

# Fault pinned: an executable path that is not UTF-8 made its log line invalid JSON. Each such byte
# is logged as \ufffd, and the log stays valid UTF-8.
odd="$WORK/bin/send"$'\xff'
cp "$XTUI_SEND" "$odd"
run "$odd" --reply --json '{"XTUIPropertyApplicationName":"Odd"}' 1
expect_eq "odd path: answered" 0 "$RC"
wait_for 10 grep -q '"Odd"' "$WORK/log" || fail "odd path: not logged"
expect_contains "odd path: escaped" "\"executable\":\"$WORK/bin/send\\ufffd\"" "$(grep '"Odd"' "$WORK/log")"
iconv -f UTF-8 -t UTF-8 "$WORK/log" >/dev/null || fail "the log is not valid UTF-8"

# Hostile bytes: a body that does not decode is declined, one that decodes to something else
# than a dictionary too; candidates that are not URLs are never confirmed. The agent lives on.
run "$XTUI_SEND" --reply --hex 63000000 1
expect_eq "garbage: declined" 'reply: {"XTUIPropertyResult":false,"XTUIPropertyCandidateFontURLs":[],"XTUIPropertySuppress":false,"XTUIPropertyDeclineReason":"undecodable"}' "$OUT"
run "$XTUI_SEND" --reply --hex 10000000ffffff7f07000000 1
expect_contains "a dictionary announcing 2^31 entries gets an answer" '"XTUIPropertyResult":' "$OUT"
# Fault pinned: a request read only in part (a dictionary of 2 entries cut after the first, or
# announcing 2^31-1 entries with one) was taken as it came, and --answer allow confirmed its fonts.
one_entry=070000001d0000005854554950726f706572747943616e646964617465466f6e7455524c731100000001000000010100002100000066696c653a2f2f2f7573722f73686172652f666f6e74732f46697273742e6f7466
for count in 02000000 ffffff7f; do
    run "$XTUI_SEND" --reply --hex "10000000$count$one_entry" 1
    expect_eq "read in part ($count): declined" 'reply: {"XTUIPropertyResult":false,"XTUIPropertyCandidateFontURLs":[],"XTUIPropertySuppress":false,"XTUIPropertyDeclineReason":"undecodable"}' "$OUT"
done
expect_said "read in part: logged with an error" "$WORK/log" '"error":"the body is damaged at offset'
run "$XTUI_SEND" --reply --json '"just a string"' 1
expect_eq "not a dictionary: declined" 'reply: {"XTUIPropertyResult":false,"XTUIPropertyCandidateFontURLs":[],"XTUIPropertySuppress":false,"XTUIPropertyDeclineReason":"undecodable"}' "$OUT"
run "$XTUI_SEND" --reply --json "{\"XTUIPropertyCandidateFontURLs\":[\"$URL1\",{\"\$url\":\"$URL2\"},7]}" 1
expect_eq "only URLs confirmed" "reply: {\"XTUIPropertyResult\":true,\"XTUIPropertyCandidateFontURLs\":[{\"\$url\":\"$URL2\"}],\"XTUIPropertySuppress\":false}" "$OUT"
run "$XTUI_SEND" --reply --hex '' 9
expect_eq "a notice id that asks for a reply gets an empty one" "reply: undecodable (0 bytes)" "$OUT"
agent_running || fail "the agent did not survive hostile requests"

# Denying: the same agent replaced by one that denies.
start_agent agent2 --answer deny --replace --log "$WORK/log"
run "$XTUI" confirm "$FONT1"
expect_eq "deny: exit" 4 "$RC"
expect_eq "deny: output" "suppress: no" "$OUT"
expect_contains "deny: message" "declined" "$ERR"
run "$XTUI" confirm --json "$FONT1"
expect_eq "deny --json: exit" 4 "$RC"
expect_eq "deny --json: output" '{"confirmed":null,"suppress":false,"outcome":"declined","reason":"fixed-answer"}' "$OUT"

finish
