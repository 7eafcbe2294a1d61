#!/usr/bin/env bash
# The terminal prompt, driven as a person would: tmux runs the agent, keys go in with send-keys,
# the screen is read with capture-pane.
. "$(dirname "$0")/lib.sh"

tmux_agent --timeout 120
verified=$(readlink -f "$XTUI")

# A subset: the second of three fonts unchecked, then allowed.
confirm_in_background --request '{"Document":"x\u001b[31mRED"}' "$FONT1" "$FONT2" "$FONT3"
wait_for 30 screen_has "question 1: may this application activate fonts?" || fail "question 1 not shown"
screen_has "Program (verified):    $verified, pid $CONFIRM_PID" || fail "verified program not shown"
screen_has "matches the claimed bundle" || fail "claim check not shown"
screen_has "3 [x] $URL3" || fail "fonts not numbered"
# Regression: an escape sequence in the request reached the terminal and was obeyed.
screen_has "[31mRED" || fail "an escape sequence from the client was not shown as text"
press 2
wait_for 30 screen_has "checked: 2 of 3 (1 3)" || fail "unchecking font 2 not shown"
press a
confirm_result
expect_eq "subset: exit" 0 "$RC"
expect_eq "subset: output" "$URL1
$URL3
suppress: no" "$OUT"
screen_has "-> allowed 2 of 3 fonts" || fail "subset: answer not shown"

# Deny.
confirm_in_background "$FONT1"
wait_for 30 screen_has "question 2:" || fail "question 2 not shown"
press d
confirm_result
expect_eq "deny: exit" 1 "$RC"
expect_eq "deny: output" "suppress: no" "$OUT"

# A question waiting for the user holds up neither notices nor other clients' questions; these
# wait their turn and are asked in order.
confirm_in_background "$FONT1"
first=$CONFIRM_PID
wait_for 30 screen_has "question 3:" || fail "question 3 not shown"
run "$XTUI" warn 5 Courier
expect_eq "notice while a question is open: exit" 0 "$RC"
wait_for 30 screen_has "notice: Guarded fonts must not be modified (warning 5): Courier" || fail "notice not shown while a question is open"
"$XTUI" confirm "$FONT2" >"$WORK/second.out" 2>&1 &
second=$!
STARTED+=("$second")
wait_for 30 screen_has "question 4 from \"xtui\" waits for the question before it" || fail "question 4 not queued"
press a
CONFIRM_PID=$first confirm_result
expect_eq "question 3: exit" 0 "$RC"
wait_for 30 screen_has "question 4: may this application activate fonts?" || fail "question 4 not asked after 3"
press d
wait "$second"
expect_eq "question 4: exit" 1 "$?"

# The client goes away while its question is open: the question is withdrawn.
confirm_in_background "$FONT3"
wait_for 30 screen_has "question 5:" || fail "question 5 not shown"
kill -KILL "$CONFIRM_PID"
wait_for 30 screen_has "-> question 5 withdrawn: the application went away" || fail "question 5 not withdrawn"
wait_for 30 grep -q '"answer":{"withdrawn":true}' "$WORK/log" || fail "withdrawal not logged"
# ...and the prompt is ready for the next one.
confirm_in_background "$FONT3"
wait_for 30 screen_has "question 6:" || fail "question 6 not shown"
press y
confirm_result
expect_eq "after a withdrawal: exit" 0 "$RC"

# A request that claims to be another program is shown as a mismatch.
"$XTUI_SEND" --reply --json "{\"XTUIPropertyRequestDictionary\":{},\"XTUIPropertyCandidateFontURLs\":[{\"\$url\":\"$URL1\"}],\"XTUIPropertyBundleURL\":{\"\$url\":\"file:///usr/bin/trusted-editor\"},\"XTUIPropertyApplicationName\":\"Trusted Editor\"}" 1 >"$WORK/claim.out" 2>&1 &
claim=$!
STARTED+=("$claim")
wait_for 30 screen_has "question 7:" || fail "question 7 not shown"
screen_has "Application (claimed): Trusted Editor" || fail "claimed name not shown"
screen_has "Bundle (claimed):      file:///usr/bin/trusted-editor" || fail "claimed bundle not shown"
screen_has "Program (verified):    $(readlink -f "$XTUI_SEND")" || fail "verified program not shown"
screen_has "MISMATCH: the claimed bundle is another program" || fail "mismatch not shown"
screen_has "1 [ ] $URL1" || fail "mismatch: the font is checked"
press r
press n
screen_has "remember: on" && fail "mismatch: remembering offered"
wait "$claim"
expect_contains "mismatch: denied" '"XTUIPropertyResult":false' "$(cat "$WORK/claim.out")"

# No answer in time: declined.
tmux -S "$TMUX_SOCKET" kill-session -t "agent$TMUX_SESSION"
wait_for 30 gone_agent || fail "agent did not stop with its terminal"
tmux_agent --timeout 1
confirm_in_background "$FONT1"
confirm_result
expect_eq "timeout: exit" 1 "$RC"
screen_has "-> no answer within 1 s: declined" || fail "timeout not shown"

finish
