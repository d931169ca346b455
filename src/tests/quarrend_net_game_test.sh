#!/usr/bin/env bash
# Two quarrend processes play a room's game on the test card, in a network namespace of the test's
# own (the game finder listens on its port on every address) under its own Xvfb: A's host driver
# offers a room on this network and starts its game at once; B joins it in progress through the
# menu keys (Network play, Join a game, the room heard nearby, Join), catches up and
# takes its cabinet; each plays its cabinet with its own test bot. Board 1's RAM hashes of every
# frame are the same on both. Then either side leaves: at SIGTERM B says goodbye and A notes it
# left and plays on; or A leaves at QUARREND_TEST_LEAVE_AT, runs its own game again, and B hosts
# the room and plays on. Every program closes normally.
# Each part (joiner-leaves, host-leaves) runs in its own namespace and Xvfb.
# usage: quarrend_net_game_test.sh QUARREND QDEV BUILD_DIR PART [sanitized]
set -euo pipefail
if [ -z "${QUARREND_NET_GAME_NS:-}" ]; then
  unshare -rn true 2>/dev/null || { echo "skipped: no network namespace here"; exit 77; }
  export QUARREND_NET_GAME_NS=1
  # A /tmp of its own too: an X server started in a user namespace can't tell whether another
  # display's lock is held, and could take that display and remove the other server's socket.
  exec unshare -rnm sh -c 'mount -t tmpfs tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix &&
    /usr/sbin/ip link set lo up && exec bash "$@"' sh "$0" "$@"
fi
quarrend=$1 qdev=$2 build=$3 part=$4 sanitized=${5:-}
source "$(dirname "$0")/window_test_common.sh"
# Three programs' catch-ups and hand-overs on a loaded machine: every wait up to four minutes.
expect_tries=4800
# A joiner catches up only while it runs faster than the room, which a sanitizer's build on a
# loaded machine may not: there the host spends 20 ms more on each frame.
host_pace=()
[ "$sanitized" = sanitized ] && host_pace=(QUARREND_TEST_PLAY_MS=0:20:1000000000)
forge_card_set "$build"

# Two programs: `pid` is the one `expect` watches; both are ended at the end, by their ids.
apid="" bpid=""
both_cleanup() {
  for p in $apid $bpid; do kill -KILL "$p" 2>/dev/null && { wait "$p" 2>/dev/null || true; }; done
  pid=""
  cleanup
}
trap both_cleanup EXIT
run=""  # the part under way: its programs' files are $dir/$run-a.out, -b.out and their hashes
fail_details() {
  for who in a b; do echo "--- $run $who said:"; tail -n 30 "$dir/$run-$who.out"; done
}
watch() {  # a or b
  out="$dir/$run-$1.out"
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

common=(--net-rollback 0 --net-delay 1 "$set_path")
same_to() {
  "$qdev" hashes-diff "$dir/$run-a.hashes" "$dir/$run-b.hashes" 2>/dev/null | sed -n 's/^the same to frame \([0-9]*\)$/\1/p'
}
# Waits until board 1 is the same on both to the frame (a sanitizer build runs slowly: the bound is
# generous), both still running.
same_until() {  # frame
  local to=0
  for _ in $(seq 480); do
    to=$(same_to)
    [ "${to:-0}" -ge "$1" ] && return 0
    kill -0 "$apid" && kill -0 "$bpid" || fail "a program ended while they played"
    sleep 0.25
  done
  fail "board 1 the same only to frame ${to:-none}, not $1"
}

# A hosts (its environment given), B joins in progress; sets `taken`, B's cabinet's first frame.
play_room() {  # part's name, A's further VAR=VALUE...
  run=$1
  shift
  for who in a b; do mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"; done
  env "${host_pace[@]}" "$@" QUARREND_TEST_HOST=2 QUARREND_TEST_HOST_LAN=1 QUARREND_TEST_BOT=11@400 \
    QUARREND_RAM_HASHES="0@0:$dir/$run-a.hashes" XDG_DATA_HOME="$dir/$run-a" "$quarrend" "${common[@]}" \
    >"$dir/$run-a.out" 2>&1 &
  apid=$!
  watch a
  expect '^quarrend: test room (LAN)$'
  expect '^quarrend: network game, seat 1 of 2, input delay 1$'

  # The Network play page starts listening for games; Left does nothing there while the room's
  # announcements come, and Join a game then lists the room first.
  local wait_keys
  wait_keys=$(printf 'left,%.0s' $(seq 16))
  QUARREND_MENU_KEYS="esc,down,enter,${wait_keys}enter,enter,enter" QUARREND_TEST_BOT=22@400 \
    QUARREND_RAM_HASHES="0@0:$dir/$run-b.hashes" XDG_DATA_HOME="$dir/$run-b" "$quarrend" "${common[@]}" \
    >"$dir/$run-b.out" 2>&1 &
  bpid=$!
  watch b
  expect '^quarrend: menu: Enter on "Join" '
  expect '^quarrend: network game, seat 2 of 2, input delay 1 (joined in progress)$'
  expect '^quarrend: caught up at frame [0-9]*: our cabinet asked for$'
  expect '^quarrend: our cabinet ours from frame [0-9]*$'
  taken=$(sed -n 's/^quarrend: our cabinet ours from frame \([0-9]*\)$/\1/p' "$out" | head -n1)
  watch a
  expect "^net: seat 2 taken from frame $taken\$"
}

joiner_leaves() {  # B leaves at its close; A plays on.
  play_room joiner-leaves
  same_until $((taken + 300))
  end b
  grep -q '^quarrend: out of the network game: closed the game$' "$dir/$run-b.out" || fail "b didn't leave the game at its close"
  watch a
  expect '^net: PLAYER left$'
  sleep 1
  kill -0 "$apid" || fail "a ended when b left"
  end a
  same=$("$qdev" hashes-diff "$dir/$run-a.hashes" "$dir/$run-b.hashes" 2>&1) || fail "the hashes differ: $same"
  echo "quarrend network game: B joined A's room in progress, its cabinet from frame $taken; board 1 the same on both to frame $(same_to); B left at its close, A played on"
}

host_leaves() {  # A leaves at frame 1800 (long after B's cabinet is B's): B hosts and plays on, A its own game.
  play_room host-leaves QUARREND_TEST_LEAVE_AT=1800
  watch a
  # A sanitizer build runs the frames to there at a third of the game's speed.
  for _ in $(seq 4800); do
    grep -q '^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame ' "$out" && break
    kill -0 "$pid" || break
    sleep 0.05
  done
  expect '^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame '
  expect '^quarrend: out of the network game: left$'
  watch b
  expect '^net: PLAYER left$'
  expect '^net: shown: The host left: you host the room now$'
  left=$(sed -n 's/^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame \([0-9]*\)$/\1/p' "$dir/$run-a.out")
  # A's boards stop as it leaves, once its picture of that frame is shown: the frame's own record
  # may not be written by then.
  same_until "$((left - 1))"
  sleep 2
  kill -0 "$apid" || fail "a ended when it left the room"
  kill -0 "$bpid" || fail "b ended when a left"
  end b
  end a
  same=$("$qdev" hashes-diff "$dir/$run-a.hashes" "$dir/$run-b.hashes" 2>&1) || fail "the hashes differ: $same"
  echo "quarrend network game: A left at frame $left, B hosts the room now; board 1 the same on both to frame $(same_to)"
}

case $part in
  joiner-leaves) joiner_leaves ;;
  host-leaves) host_leaves ;;
  *) echo "no part $part"; exit 2 ;;
esac
