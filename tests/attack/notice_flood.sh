#!/usr/bin/env bash
# A burst of notices costs a few calls to the notification service, never many at once, and ends
# as one notification for its sender, updated in place. The service holds each call 0.3 s and
# records how many it held at once.
. "$(dirname "$0")/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

flood=1500
start_notification_service 300
announce_display
start_agent agent --answer deny
"$XTUI_ATTACK" notices $flood >"$WORK/flood.out" 2>&1 || fail "the flood was not taken"
all_shown() { grep -q "\"$flood notices from" "$WORK/notifications" 2>/dev/null; }
wait_for 30 all_shown || fail "no notification counts all $flood notices"
sleep 0.5
calls=$(notifications)
most=$(sed -n 's/.*"under_way":\([0-9]*\).*/\1/p' "$WORK/notifications" | sort -n | tail -n1)
ids=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/notifications" | sort -u | wc -l)
echo "$flood notices: $calls calls to the service, at most $most at once, $ids notification(s)"
[ "$most" -le 3 ] || fail "$most calls at once"
[ "$calls" -le 40 ] || fail "$calls calls for one burst"
[ "$ids" -eq 1 ] || fail "$ids notifications for one sender"

# Many programs at once: still at most three calls under way, one notification per program up to
# 32 programs, and the rest share one.
before=$(notifications)
programs=()
for i in $(seq 1 40); do
    cp "$XTUI_SEND" "$WORK/bin/sender$i"
    programs+=("$WORK/bin/sender$i")
done
senders=()
for program in "${programs[@]}"; do
    "$program" --json '{"XTUIPropertyFontNames":["Arial"]}' 9 >/dev/null 2>&1 &
    senders+=("$!")
done
wait "${senders[@]}"
names() { tail -n +$((before + 1)) "$WORK/notifications" | sed -n 's/.*"app":"\([^"]*\)".*/\1/p' | sort -u | wc -l; }
# The flood's sender may still hold one of the 32 places: 31 or 32 programs of their own.
all_named() { [ "$(names)" -ge 32 ] && grep -q '"app":"several programs"' "$WORK/notifications"; }
wait_for 30 all_named || fail "40 programs: only $(names) notifications"
sleep 0.5
tail -n +$((before + 1)) "$WORK/notifications" >"$WORK/programs"
most=$(sed -n 's/.*"under_way":\([0-9]*\).*/\1/p' "$WORK/programs" | sort -n | tail -n1)
echo "40 programs: $(wc -l <"$WORK/programs") calls, at most $most at once, $(names) notifications"
[ "$most" -le 3 ] || fail "40 programs: $most calls at once"
[ "$(names)" -le 33 ] || fail "40 programs: $(names) notifications, more than 32 and one shared"
grep -q '"app":"several programs".*“sender[0-9]*” warns' "$WORK/programs" ||
    fail "the shared notification does not name the programs in its sentences"
finish
