#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The terminal prompt, driven as a person would: tmux runs the agent, keys go in with send-keys,
# the screen is read with capture-pane.
. "$(dirname "$0")/lib.sh"

tmux_agent --timeout 120
verified=$(readlink -f "$XTUI")

# A subset: the second of three fonts unchecked, then allowed.
confirm_in_background --request '{"Document":"x\u001b[31mRED"}' "$FONT1" "$FONT2" "$FONT3"
wait_for 30 screen_has "question 1: “xtui” wants to use 3 fonts to show “x\\x1B[31mRED” ==" || fail "question 1 not shown"
screen_has "3 [x] $URL3" || fail "fonts not numbered"
# Who asks in detail is behind the key i, after the sentence and the fonts.
screen_has "Program (verified)" && fail "the details were shown before i"
press i
wait_for 30 screen_has "  Program (verified): $verified" || fail "verified program not shown"
screen_has "  Process ID: $CONFIRM_PID" || fail "process not shown"
screen_has "  Check: the program is the one it says it is" || fail "claim check not shown"
# Regression: an escape sequence in the request reached the terminal and was obeyed.
screen_has "[31mRED" || fail "an escape sequence from the client was not shown as text"
press 2
press_key Enter
wait_for 30 screen_has "checked: 2 of 3" || fail "unchecking font 2 not shown"
screen_has "  2 [ ] $URL2" || fail "the list was not drawn again"
press a
confirm_result
expect_eq "subset: exit" 0 "$RC"
expect_eq "subset: output" "$URL1
$URL3
suppress: no" "$OUT"
screen_has "-> allowed 2 of 3 fonts" || fail "subset: answer not shown"

# Deny. A font file is named by its family, with its URL.
confirm_in_background /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
wait_for 30 screen_has "question 2:" || fail "question 2 not shown"
screen_has "1 [x] DejaVu Sans Book (file:///usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)" || fail "the font not named by its family"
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
# Regression: the notice was glued to the "> " prompt; it now stands on a line of its own.
screen | grep -q '^xtui-agent: notice: Guarded fonts' || fail "the notice does not start its own line"
screen | grep -q '> xtui-agent' && fail "a status line is glued to the prompt"
"$XTUI" confirm "$FONT2" >"$WORK/second.out" 2>&1 &
second=$!
wait_for 30 screen_has "question 4 from \"xtui\" waits for the question before it" || fail "question 4 not queued"
press a
CONFIRM_PID=$first confirm_result
expect_eq "question 3: exit" 0 "$RC"
wait_for 30 screen_has "question 4: “xtui” wants to use 1 font ==" || fail "question 4 not asked after 3"
press d
wait_exit "$second"
expect_eq "question 4: exit" 1 "$EXIT_STATUS"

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
wait_for 30 screen_has "question 7:" || fail "question 7 not shown"
press i
wait_for 30 screen_has "  Name (as it says): Trusted Editor" || fail "claimed name not shown"
screen_has "  Bundle (as it says): file:///usr/bin/trusted-editor" || fail "claimed bundle not shown"
screen_has "  Program (verified): $(readlink -f "$XTUI_SEND")" || fail "verified program not shown"
screen_has "!! Warning: This request says it comes from “Trusted Editor” (file:///usr/bin/trusted-editor)" || fail "mismatch not shown"
screen_has "  Check: the program is NOT the one it says it is" || fail "mismatch: the check not in the details"
screen_has "1 [ ] $URL1" || fail "mismatch: the font is checked"
press r
press n
# The answer comes after the key r was taken: only then can its absence be checked.
wait_exit "$claim"
screen_has "remember: on" && fail "mismatch: remembering offered"
expect_contains "mismatch: denied" '"XTUIPropertyResult":false' "$(cat "$WORK/claim.out")"

# Font numbers past 9 and lists. Regression: typing 1 then 0 to reach font 10 unchecked font 1.
urls=()
files=()
for n in $(seq 1 12); do
    printf 'not really a font\n' >"$FONT_DIR/Many$n.ttf"
    files+=("$FONT_DIR/Many$n.ttf")
    urls+=("file://$FONT_DIR/Many$n.ttf")
done
confirm_in_background "${files[@]}"
wait_for 30 screen_has "question 8:" || fail "question 8 not shown"
# typed, then what the screen says; each row starts from what the row before left.
while IFS='|' read -r typed expected; do
    press "$typed"
    press_key Enter
    wait_for 30 screen_has "$expected" || fail "typing [$typed]: expected [$expected]"
done <<'CASES'
10|checked: 11 of 12
2 4-6|checked: 7 of 12
1,12|checked: 5 of 12
13|not a font number here: "13" (fonts are 1 to 12)
6-4|not a font number here: "6-4" (fonts are 1 to 12)
CASES
screen_has " 10 [ ] file://$FONT_DIR/Many10.ttf" || fail "font 10 not unchecked"
screen_has "  1 [ ] file://$FONT_DIR/Many1.ttf" || fail "font 1 not unchecked by the list"
# An arrow key answers nothing (ESC [ A once allowed through its A).
press_key Up
press_key Left
# The keys after them are taken (font 3 unchecked): only then can the arrows' effect be checked.
press 3
press_key Enter
wait_for 30 screen_has "checked: 4 of 12" || fail "typing [3] after the arrows: not taken"
screen_has "question 8 from" && fail "an arrow key answered the question"
press a
confirm_result
expect_eq "numbers: exit" 0 "$RC"
expect_eq "numbers: the fonts left checked" "${urls[6]}
${urls[7]}
${urls[8]}
${urls[10]}
suppress: no" "$OUT"

# No answer in time: declined.
tmux -S "$TMUX_SOCKET" kill-session -t "agent$TMUX_SESSION"
wait_for 30 gone_agent || fail "agent did not stop with its terminal"
tmux_agent --timeout 1
confirm_in_background "$FONT1"
confirm_result
expect_eq "timeout: exit (no answer, not a no)" 3 "$RC"
screen_has "-> no answer within 1 s: declined" || fail "timeout not shown"

finish
