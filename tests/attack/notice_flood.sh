#!/usr/bin/env bash
# A burst of notices starts a few notification helpers at a time, not one per notice; the rest
# come as one merged notice. The helper is a stand-in notify-send that stays 0.3 s and records
# how many of it ran at once.
. "$(dirname "$0")/../e2e/lib.sh"
: "${XTUI_ATTACK:?path of attack_client}"

flood=1500
mkdir "$WORK/showing"
cat >"$WORK/bin/notify-send" <<SCRIPT
#!/bin/sh
: >"$WORK/showing/\$\$"
echo "\$(ls "$WORK/showing" | wc -l) \$3" >>"$WORK/notify.log"  # how many now, the title
sleep 0.3
rm -f "$WORK/showing/\$\$"
SCRIPT
chmod +x "$WORK/bin/notify-send"
# A display as far as the agent can tell: the socket path exists.
export PATH=$WORK/bin:$PATH WAYLAND_DISPLAY=$WORK/wayland-0
: >"$WAYLAND_DISPLAY"

start_agent agent --answer deny
"$XTUI_ATTACK" notices $flood >"$WORK/flood.out" 2>&1 || fail "the flood was not taken"
merged_shown() { grep -q "notices merged" "$WORK/notify.log" 2>/dev/null; }
wait_for 20 merged_shown || fail "no merged notice shown"
sleep 0.5
started=$(wc -l <"$WORK/notify.log")
most=$(cut -d' ' -f1 "$WORK/notify.log" | sort -n | tail -n1)
echo "$flood notices: $started helpers started, at most $most at once"
[ "$most" -le 3 ] || fail "$most notification helpers at once"
[ "$started" -le 20 ] || fail "$started notification helpers for one burst"
finish
