#!/usr/bin/env bash
# Two quarrend processes play a room's game on the test card, in a network namespace of the test's
# own (the game finder listens on its port on every address) under its own Xvfb: A's host driver
# offers a room on this network and starts its game at once; B joins it in progress through the
# menu keys (Network play, Join a game, the room heard nearby, Join), catches up and
# takes its cabinet; each plays its cabinet with its own test bot. Board 1's RAM hashes of every
# frame are the same on both; at SIGTERM B says goodbye, A notes it left and plays on, and both
# close normally.
# usage: quarrend_net_game_test.sh QUARREND QDEV BUILD_DIR
set -euo pipefail
if [ -z "${QUARREND_NET_GAME_NS:-}" ]; then
  unshare -rn true 2>/dev/null || { echo "skipped: no network namespace here"; exit 77; }
  export QUARREND_NET_GAME_NS=1
  exec unshare -rn sh -c '/usr/sbin/ip link set lo up && exec bash "$@"' sh "$0" "$@"
fi
quarrend=$1 qdev=$2 build=$3
source "$(dirname "$0")/window_test_common.sh"
forge_card_set "$build"

# Two programs: `pid` is the one `expect` watches; both are ended at the end, by their ids.
apid="" bpid=""
both_cleanup() {
  for p in $apid $bpid; do kill -KILL "$p" 2>/dev/null && { wait "$p" 2>/dev/null || true; }; done
  pid=""
  cleanup
}
trap both_cleanup EXIT
fail_details() {
  for who in a b; do echo "--- $who said:"; grep -v '^jit:' "$dir/$who.out" | tail -n 30; done
}
watch() {  # a or b
  out="$dir/$1.out"
  if [ "$1" = a ]; then pid=$apid; else pid=$bpid; fi
}
end() {  # a or b: SIGTERM, exit 0
  watch "$1"
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  [ "$1" = a ] && apid="" || bpid=""
  pid=""
  [ "$rc" -eq 0 ] || fail "$1: exit $rc after SIGTERM"
  grep -q '^quarrend: closed normally' "$out" || fail "$1: no closing line"
}

for who in a b; do mkdir -p "$dir/$who/quarrend-recomp/Quarrend"; done
common=(--net-rollback 0 --net-delay 1 "$set_path")

QUARREND_TEST_HOST=2 QUARREND_TEST_HOST_LAN=1 QUARREND_TEST_BOT=11@400 \
  QUARREND_RAM_HASHES="0@0:$dir/a.hashes" XDG_DATA_HOME="$dir/a" "$quarrend" "${common[@]}" >"$dir/a.out" 2>&1 &
apid=$!
watch a
expect '^quarrend: test room (LAN)$'
expect '^quarrend: network game, seat 1 of 2, input delay 1$'

# The Network play page starts listening for games; Left does nothing there while the room's
# announcements come, and Join a game then lists the room first.
wait_keys=$(printf 'left,%.0s' $(seq 16))
QUARREND_MENU_KEYS="esc,down,enter,${wait_keys}enter,enter,enter" QUARREND_TEST_BOT=22@400 \
  QUARREND_RAM_HASHES="0@0:$dir/b.hashes" XDG_DATA_HOME="$dir/b" "$quarrend" "${common[@]}" >"$dir/b.out" 2>&1 &
bpid=$!
watch b
expect '^quarrend: menu: Enter on "Join" '
expect '^quarrend: network game, seat 2 of 2, input delay 1 (joined in progress)$'
expect '^quarrend: caught up at frame [0-9]*: our cabinet asked for$'
expect '^quarrend: our cabinet ours from frame [0-9]*$'
taken=$(sed -n 's/^quarrend: our cabinet ours from frame \([0-9]*\)$/\1/p' "$dir/b.out" | head -n1)
watch a
expect "^net: seat 2 taken from frame $taken\$"

# Both play on, B's cabinet B's, until board 1 has been compared 300 frames past the hand-over (a
# sanitizer build runs slowly: the bound is generous).
same_to() { "$qdev" hashes-diff "$dir/a.hashes" "$dir/b.hashes" 2>/dev/null | sed -n 's/^the same to frame \([0-9]*\)$/\1/p'; }
to=0
for _ in $(seq 480); do
  to=$(same_to)
  [ "${to:-0}" -ge $((taken + 300)) ] && break
  kill -0 "$apid" && kill -0 "$bpid" || fail "a program ended while they played"
  sleep 0.25
done
[ "${to:-0}" -ge $((taken + 300)) ] || fail "board 1 the same only to frame ${to:-none} (B's cabinet from $taken)"
end b
grep -q '^quarrend: out of the network game: closed the game$' "$dir/b.out" || fail "b didn't leave the game at its close"
watch a
expect '^net: PLAYER left$'
sleep 1
kill -0 "$apid" || fail "a ended when b left"
end a

same=$("$qdev" hashes-diff "$dir/a.hashes" "$dir/b.hashes" 2>&1) || fail "the hashes differ: $same"
to=$(same_to)
[ "${to:-0}" -ge $((taken + 300)) ] || fail "hashes-diff said: $same"
echo "quarrend network game: B joined A's room in progress, its cabinet from frame $taken; board 1 the same on both to frame $to; B left, A played on"
