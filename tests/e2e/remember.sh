#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remembered answers: kept per program (the verified executable), not asked again, listed,
# forgotten (also while the agent runs), and never taken from what a request claims.
. "$(dirname "$0")/lib.sh"

tmux_agent --timeout 120
verified=$(readlink -f "$XTUI")
store=$XDG_STATE_HOME/xtui/remembered-answers

run "$XTUI_AGENT" --list-remembered
expect_contains "empty store listed" "no remembered answers" "$OUT"

# Allowed with "remember": the reply tells the application to stop asking.
# Regression: remembering an allow confirmed the unchecked fonts too.
confirm_in_background "$FONT1" "$FONT2" "$FONT3"
wait_for 30 screen_has "question 1:" || fail "question 1 not shown"
press 2
press_key Enter
press r
wait_for 30 screen_has "remember: on, this answer will be kept for $verified" || fail "remember not switched on"
press a
confirm_result
expect_eq "remembered allow: exit" 0 "$RC"
expect_eq "remembered allow: only the checked fonts" "$URL1
$URL3
suppress: yes" "$OUT"
wait_for 30 screen_has "matches): allowed 2 of 3 fonts, by the user at the terminal; kept for this program" || fail "the answer's line is missing"
[ "$(stat -c %a "$(dirname "$store")")" == 700 ] || fail "the store's directory is not private"

# Not asked again: answered from the store, with every font of the new request.
run "$XTUI" confirm "$FONT3"
expect_eq "asked again: exit" 0 "$RC"
expect_eq "asked again: output" "$URL3
suppress: yes" "$OUT"
wait_for 10 screen_has "$verified, matches): allowed 1 of 1 font, as remembered for this program" || fail "question 2 not answered from the store"
screen_has "question 2:" && fail "question 2 was put to the user"
logged 2 || fail "question 2 not logged"
expect_contains "answered from the store: logged" '"by":"remembered"' "$(log_line 2)"

run "$XTUI_AGENT" --list-remembered
expect_eq "listed, font by font as answered" "allow	$verified
  allow-font	$URL1
  deny-font	$URL2
  allow-font	$URL3" "$OUT"

# A request claiming to be xtui does not get xtui's answer: the key is the verified program.
"$XTUI_SEND" --reply --json "{\"XTUIPropertyRequestDictionary\":{},\"XTUIPropertyCandidateFontURLs\":[{\"\$url\":\"$URL1\"}],\"XTUIPropertyBundleURL\":{\"\$url\":\"file://$verified\"},\"XTUIPropertyApplicationName\":\"xtui\"}" 1 >"$WORK/claim.out" 2>&1 &
claim=$!
wait_for 30 screen_has "question 3:" || fail "a claim of being xtui was answered from xtui's remembered answer"
press d
wait_exit "$claim"

# Forgotten by file name while the agent runs: asked again.
run "$XTUI_AGENT" --forget xtui
expect_eq "forget: exit" 0 "$RC"
expect_eq "forget: output" "forgot $verified" "$OUT"
run "$XTUI_AGENT" --forget xtui
expect_eq "forget twice: exit" 1 "$RC"
expect_contains "forget twice: message" "nothing is remembered for xtui" "$ERR"
confirm_in_background "$FONT1"
wait_for 30 screen_has "question 4:" || fail "not asked again after --forget"
# Denied with "remember", then remembered as a denial.
press r
press d
confirm_result
expect_eq "remembered deny: exit" 1 "$RC"
expect_eq "remembered deny: output" "suppress: yes" "$OUT"
run "$XTUI" confirm "$FONT1"
expect_eq "denied from the store: exit" 1 "$RC"
wait_for 10 screen_has "question 5 from \"xtui\" (pid " || fail "question 5 not logged"
wait_for 10 screen_has "matches): denied, as remembered for this program" || fail "question 5 not denied from the store"

# The file stays readable when it holds odd paths, and skips lines it does not understand.
printf 'allow\t/opt/with\\ttab\nnonsense line\nmaybe\t/usr/bin/x\n' >>"$store"
run "$XTUI_AGENT" --list-remembered
expect_eq "odd store listed" "deny	$verified
allow	/opt/with\\x09tab
  (every font: kept before answers were kept font by font)" "$(echo "$OUT" | sort -r)"
run "$XTUI_AGENT" --forget "/opt/with	tab"
expect_eq "forget by full path" 0 "$RC"

finish
