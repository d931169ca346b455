#!/usr/bin/env bash
# Two quarrend processes play a room's game on the test card, in a network namespace of the test's
# own (the game finder listens on its port on every address) under its own Xvfb: A's host driver
# offers a room on this network and starts its game at once; B joins it in progress through the
# menu keys (Network play, Join a game, the room heard nearby, Join), catches up and
# takes its cabinet; each plays its cabinet with its own test bot. Board 1's RAM hashes of every
# frame are the same on both. Then either side leaves: at SIGTERM B says goodbye and A notes it
# left and plays on; or A leaves at QUARREND_TEST_LEAVE_AT, runs its own game again, and B hosts
# the room and plays on. Every program closes normally.
# The lobby part plays through the test lobby (fake_lobby.py over TLS), each program behind a
# seeded relay that loses, delays, reorders and copies: A offers a lobby room and logs its code, B
# joins and C watches it by the code, C's keys watching seat 2; with rollback, all three are the
# same to the frame. A leaves at frame 2400: B hosts the room, in the lobby too, and plays on with
# C watching; B's close then ends C's watching, and C runs its own game.
# Each part (joiner-leaves, host-leaves, lobby) runs in its own namespace and Xvfb.
# usage: quarrend_net_game_test.sh QUARREND QDEV BUILD_DIR PART [sanitized]
set -euo pipefail
if [ -z "${QUARREND_NET_GAME_NS:-}" ]; then
  unshare -rn true 2>/dev/null || { echo "skipped: no network namespace here"; exit 77; }
  export QUARREND_NET_GAME_NS=1
  # A socket folder of its own too, and an X server without lock files: one started in a user
  # namespace can't tell whether another display's lock is held, and could take that display and
  # remove the other server's socket. The rest of /tmp stays as it is: a checkout may be there.
  exec unshare -rnm sh -c 'mkdir -p -m 1777 /tmp/.X11-unix &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && /usr/sbin/ip link set lo up && exec bash "$@"' sh "$0" "$@"
fi
quarrend=$1 qdev=$2 build=$3 part=$4 sanitized=${5:-}
xvfb_args=(-nolock)  # root here, in the namespace; its displays are this namespace's own
source "$(dirname "$0")/window_test_common.sh"
# Three programs' catch-ups and hand-overs on a loaded machine: every wait up to four minutes.
expect_tries=4800
# A joiner catches up only while it runs faster than the room, which a sanitizer's build on a
# loaded machine may not: there the host spends 20 ms more on each frame.
host_pace=()
[ "$sanitized" = sanitized ] && host_pace=(QUARREND_TEST_PLAY_MS=0:20:1000000000)
forge_card_set "$build"

# The programs: `pid` is the one `expect` watches; all are ended at the end, by their ids, with
# the lobby part's test lobby and relays.
apid="" bpid="" cpid="" helpers=""
all_cleanup() {
  for p in $apid $bpid $cpid $helpers; do kill -KILL "$p" 2>/dev/null && { wait "$p" 2>/dev/null || true; }; done
  pid=""
  cleanup
}
trap all_cleanup EXIT
run=""  # the part under way: its programs' files are $dir/$run-a.out, -b.out (-c.out) and their hashes
fail_details() {
  for who in a b c; do
    [ -f "$dir/$run-$who.out" ] || continue
    echo "--- $run $who said:"
    tail -n "${tail_lines:-30}" "$dir/$run-$who.out"
  done
  if declare -F part_details >/dev/null; then part_details; fi
}
watch() {  # a, b or c
  out="$dir/$run-$1.out"
  case $1 in a) pid=$apid ;; b) pid=$bpid ;; c) pid=$cpid ;; esac
}
end() {  # a, b or c: SIGTERM, exit 0
  watch "$1"
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  case $1 in a) apid="" ;; b) bpid="" ;; c) cpid="" ;; esac
  pid=""
  [ "$rc" -eq 0 ] || fail "$1: exit $rc after SIGTERM"
  grep -q '^quarrend: closed normally' "$out" || fail "$1: no closing line"
}

common=(--net-rollback 0 --net-delay 1 "$set_path")
same_to() {  # two of a, b, c (a and b when none given)
  # (A difference fails hashes-diff: not the test, which waits for the frames to come.)
  { "$qdev" hashes-diff "$dir/$run-${1:-a}.hashes" "$dir/$run-${2:-b}.hashes" 2>/dev/null || true; } |
    sed -n 's/^the same to frame \([0-9]*\)$/\1/p'
}
# Waits until board 1 is the same on both to the frame (a sanitizer build runs slowly: the bound is
# generous), both still running.
same_until() {  # frame, two of a, b, c (a and b when none given)
  local to=0 x=${2:-a} y=${3:-b} out pid  # watch sets these here alone
  for _ in $(seq 960); do
    to=$(same_to "$x" "$y")
    [ "${to:-0}" -ge "$1" ] && return 0
    watch "$x"; kill -0 "$pid" || fail "$x ended while they played"
    watch "$y"; kill -0 "$pid" || fail "$y ended while they played"
    sleep 0.25
  done
  fail "board 1 the same on $x and $y only to frame ${to:-none}, not $1: $("$qdev" hashes-diff "$dir/$run-$x.hashes" "$dir/$run-$y.hashes" 2>&1 | head -n 5)"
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
  # A sanitizer build runs the frames to there at a third of the game's speed: expect waits minutes.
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

# The lobby part's helpers: the test lobby, and a seeded relay in front of each program.
lobby_record() { echo "$dir/lobby.jsonl"; }
start_lobby() {
  "$py" -c 'import websockets' 2>/dev/null || { echo "skipped: python3-websockets is not installed"; exit 77; }
  # Made here: the lobby's shell may not have opened it yet when the first look below reads it.
  : >"$dir/lobby.out"
  "$py" "$here/../net/lobby/tests/fake_lobby.py" --cert "$dir/cert" --record "$(lobby_record)" \
    >"$dir/lobby.out" 2>"$dir/lobby.log" &
  helpers="$helpers $!"
  local port=""
  for _ in $(seq 1200); do
    port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$dir/lobby.out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || fail "the test lobby didn't listen: $(cat "$dir/lobby.log")"
  export QUARREND_TEST_LOBBY_URL="wss://127.0.0.1:$port/v1/lobby" QUARREND_TEST_LOBBY_CA="$dir/cert/cert.pem"
}
# The session port the watched program gave the lobby, as `port`: its "host", or its "join" as a
# player or to watch.
session_port() {  # host | join | watch
  port=""
  for _ in $(seq 2400); do
    port=$("$py" - "$(lobby_record)" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    if not line.startswith("{"):
        continue
    m = json.loads(line)
    kind = "watch" if m.get("t") == "join" and m.get("watch") else m.get("t")
    if kind == sys.argv[2] and "takeover" not in m:
        print(m["port"])
        break
PY
)
    [ -n "$port" ] && break
    kill -0 "$pid" || fail "it ended before it reached the lobby"
    sleep 0.05
  done
  [ -n "$port" ] || fail "no \"$1\" in the lobby's record"
}
# Each program's only candidate is its relay's port (fixed: nothing else listens in the namespace),
# and the relay passes what comes there, with losses and delays of its seed, to the program's port.
relay_port() { case $1 in a) echo 21001 ;; b) echo 21002 ;; c) echo 21003 ;; esac; }
relay_pids=""
start_relay() {  # a, b or c, its program's session port
  local n
  n=$(relay_port "$1")
  "$qdev" udp-relay "127.0.0.1:$n" "127.0.0.1:$2" --seed $((seed + n)) --loss 2 --delay 4 --jitter 3 --reorder 1 \
    --dup 1 >"$dir/$run-relay-$1.out" 2>&1 &
  helpers="$helpers $!"
  relay_pids="$relay_pids $!"
}
part_details() {
  [ -n "${seed:-}" ] || return 0  # the lobby part's
  echo "--- the relays' seeds: $((seed + 21001)), $((seed + 21002)), $((seed + 21003)); the lobby's record:"
  cut -c1-300 "$(lobby_record)" 2>/dev/null | tail -n 20
}
# C's keys once it watches: Esc until the menu that its watch driver opened is closed (the menu
# takes every key), then 2 to watch seat 2. A key script from C's start can't know when the
# watching begins.
watch_seat_2() {
  local wid="" menu
  for _ in $(seq 600); do
    wid=$(xdotool search --all --pid "$cpid" --name '^Quarrend' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "c has no window"
  for _ in $(seq 480); do
    grep -q '^quarrend: watching seat 2$' "$out" && return 0
    kill -0 "$cpid" || fail "c ended before it watched seat 2"
    menu=$(grep '^quarrend: menu \(opened\|closed\) ' "$out" | tail -n1 || true)
    case $menu in
      *opened*) xdotool key --window "$wid" Escape ;;
      *) xdotool key --window "$wid" 2 ;;
    esac
    sleep 0.5
  done
  fail "c doesn't watch seat 2 after its keys"
}
lobby_program() {  # a, b or c, VAR=VALUE...
  local who=$1
  shift
  mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"
  env "$@" QUARREND_TEST_CANDIDATES="127.0.0.1:$(relay_port "$who")" \
    QUARREND_RAM_HASHES="0@0:$dir/$run-$who.hashes" XDG_DATA_HOME="$dir/$run-$who" \
    "$quarrend" --net-rollback 12 --net-delay 1 "$set_path" >"$dir/$run-$who.out" 2>&1 &
  case $who in a) apid=$! ;; b) bpid=$! ;; c) cpid=$! ;; esac
  watch "$who"
}
# C's pictures of the first frames from each of $shot_at on that it showed (it watched seat 2 by
# then): the card, its input rectangle in the colour of B's bot's presses two frames before (white
# released, red off for a coin or start, blue off for any other press): the input delay of a frame
# and the picture's number, the frames run when it was drawn, put a press two frames before the
# first picture that shows it. The bot presses from frame 2661 to 2664 alone: a picture a frame
# early or late in its inputs would be white in one of the two.
card_shots_of_seat_2() {
  local shots shot watched check=() colour frame
  shots=$(sed -n 's/^screenshot: \(.*\.png\)$/\1/p' "$dir/$run-c.out")
  [ "$(echo "$shots" | grep -c .)" -eq 2 ] || fail "c wrote $(echo "$shots" | grep -c .) pictures, not one at each of $shot_at"
  watched=$(grep -n '^quarrend: watching seat 2$' "$dir/$run-c.out" | head -n1 | cut -d: -f1)
  [ "${watched:-0}" -gt 0 ] && [ "$watched" -lt "$(grep -n '^screenshot: ' "$dir/$run-c.out" | head -n1 | cut -d: -f1)" ] ||
    fail "c's pictures came before it watched seat 2"
  for shot in $shots; do
    frame=${shot##*quarrend-}
    frame=${frame%.png}
    shot_frames="$shot_frames $frame"
    colour=$("$py" - "$("$qdev" bot-presses 22 --seat 1 --from 400 --frames "$frame")" "$((frame - 2))" <<'PY'
import sys
frame, system, player = int(sys.argv[2]), False, False
for entry in sys.argv[1].split(","):
    name, at = entry.split("@")
    first, frames = (int(n) for n in at.split(":"))
    if first <= frame < first + frames:
        system, player = system or name in ("coin", "start"), player or name not in ("coin", "start")
print("%02x%02x%02x" % (0 if system else 255, 255, 0 if player else 255))
PY
)
    check+=(--input "$colour" "$shot")
  done
  "$py" "$here/../m3/rom/tests/tools/test_card.py" check "${check[@]}" >"$dir/card-check.out" 2>&1 ||
    fail "c's pictures aren't the card with B's inputs two frames before (${check[*]}): $(head -n 5 "$dir/card-check.out")"
}
# Three programs through the lobby, each behind its relay: A hosts and leaves at frame $leave_at,
# B joins and hosts the room after it, C watches seat 2; then B closes and C's watching ends.
through_the_lobby() {
  run=lobby
  seed=$(( $(date +%s%N) / 1000 % 100000 ))
  start_lobby
  lobby_program a "${host_pace[@]}" QUARREND_TEST_HOST=2 QUARREND_TEST_LEAVE_AT="$leave_at" QUARREND_TEST_BOT=11@400
  expect '^quarrend: test room R[0-9]*$'
  code=$(sed -n 's/^quarrend: test room \(R[0-9]*\)$/\1/p' "$out")
  session_port host
  start_relay a "$port"
  expect '^quarrend: network game, seat 1 of 2, input delay 1$'

  lobby_program b QUARREND_TEST_JOIN="$code" QUARREND_TEST_BOT=22@400
  session_port join
  start_relay b "$port"
  lobby_program c QUARREND_TEST_WATCH="$code" QUARREND_TEST_BOT=33@400 QUARREND_TEST_SHOT_AT="$shot_at"
  session_port watch
  start_relay c "$port"
  watch b
  expect '^quarrend: network game, seat 2 of 2, input delay 1 (joined in progress)$'
  expect '^quarrend: our cabinet ours from frame [0-9]*$'
  taken=$(sed -n 's/^quarrend: our cabinet ours from frame \([0-9]*\)$/\1/p' "$out" | head -n1)
  watch a
  expect "^net: seat 2 taken from frame $taken\$"
  watch c
  expect '^quarrend: watching a network game of 2 cabinets (in progress)$'
  watch_seat_2
  same_until $((taken + 120)) a b
  same_until $((taken + 120)) a c

  # A leaves: B hosts the room, in the lobby too, and B and C play on.
  watch a
  expect '^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame '
  expect '^quarrend: out of the network game: left$'
  expect '^quarrend: seat 1.s board kept as this computer.s cabinet$'
  left=$(sed -n 's/^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame \([0-9]*\)$/\1/p' "$out")
  watch b
  expect '^net: PLAYER left$'
  expect '^net: shown: You host the room now$'
  same_until $((left + 300)) b c
  kill -0 "$apid" || fail "a ended when it left the room"

  # B closes: its leave at the close ends C's watching, and C runs its own game.
  end b
  grep -q '^quarrend: out of the network game: closed the game$' "$dir/$run-b.out" || fail "b didn't leave the game at its close"
  watch c
  expect '^notice: THE GAME YOU WATCHED ENDED$'
  expect '^quarrend: out of the network game: the host closed the room$'
  sleep 2
  kill -0 "$cpid" || fail "c ended when its watching did"
  end c
  end a
  # A ran a few frames of its own guesses past its leaving, which the room never played: board 1
  # is the same on A as on B and C up to there (its boards stop as it leaves, so the leave frame's
  # own record may be missing); on B and C at every frame.
  for who in b c; do
    same=$("$qdev" hashes-diff "$dir/$run-a.hashes" "$dir/$run-$who.hashes" 2>&1 || true)
    case $same in
      "the same to frame "*) to=${same#the same to frame } ;;
      "frame "*" differs first "*) to=${same#frame }; to=$((${to%% *} - 1)) ;;
      *) fail "a and $who: $same" ;;
    esac
    [ "$to" -ge "$((left - 1))" ] || fail "a and $who: $same (a left at frame $left)"
  done
  same=$("$qdev" hashes-diff "$dir/$run-b.hashes" "$dir/$run-c.hashes" 2>&1) || fail "the hashes of b and c differ: $same"
  ! grep -h '^net: out of step with ' "$dir/$run-"[abc].out || fail "a program fell out of step"
  for p in $relay_pids; do kill -INT "$p"; done
  for p in $relay_pids; do wait "$p" || true; done
  "$py" - "$(lobby_record)" "$code" <<'PY' || fail "the lobby's record: see above"
import json, sys
sent = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
of = lambda t, messages: [m for m in messages if m.get("t") == t]
hosts, joins = of("host", sent), of("join", sent)
bad = []
if [bool(m.get("takeover")) for m in hosts] != [False, True] or hosts[1].get("takeover") != sys.argv[2]:
    bad.append("the hosts: %s" % hosts)
if sorted(bool(m.get("watch")) for m in joins) != [False, True]:
    bad.append("the joins: %s" % joins)
# A's: the listing, the start's own update (the game started, one seat taken) and the listing
# once B was taken; B's, once it hosts.
takeover = sent.index(hosts[-1]) if len(hosts) == 2 else len(sent)
a_s, b_s = of("update", sent[:takeover]), of("update", sent[takeover:])
started = [m for m in a_s if m == {"t": "update", "taken": 1, "started": True}]
if len(started) != 1 or not a_s or a_s[-1].get("taken") != 2 or a_s[-1].get("started") is not True:
    bad.append("A's updates: %s" % a_s)
if [m.get("started") for m in b_s] != [True]:
    bad.append("B's updates: %s" % b_s)
if bad:
    sys.exit("\n".join(bad))
PY
  card_shots_of_seat_2
  echo "quarrend through the lobby: A hosted $code, B's cabinet from frame $taken, C watched seat 2 (its pictures of" \
    "frames$shot_frames the card with B's inputs);" \
    "A left at frame $left, B hosted; board 1 the same on A, B and C to frame $(same_to b c)"
  for who in a b c; do tail -n1 "$dir/$run-relay-$who.out"; done
}

# The arcade link: A's direct driver hosts a room of two on this network, B's joins the room it
# hears, both ready; A starts it a second after B is seated. Each runs its one cabinet linked
# through the room and logs the link's numbers 10 s on. (Leave and a lost peer need the link's
# test program, whose waits notice a silent seat; the test card never uses the link.)
direct_link() {
  run=direct
  for who in a b; do mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"; done
  QUARREND_TEST_DIRECT=host:2 QUARREND_TEST_DIRECT_HOLD=1 XDG_DATA_HOME="$dir/$run-a" "$quarrend" "$set_path" \
    >"$dir/$run-a.out" 2>&1 &
  apid=$!
  QUARREND_TEST_DIRECT=join XDG_DATA_HOME="$dir/$run-b" "$quarrend" "$set_path" >"$dir/$run-b.out" 2>&1 &
  bpid=$!
  watch a
  expect '^quarrend: direct: link 1-2: [0-9.]* ms one way, spread [0-9.]* ms, [A-Z ]*$'
  expect '^quarrend: direct: the game starts, seat 1 of 2$'
  watch b
  expect '^quarrend: direct: the game starts, seat 2 of 2$'
  for who in a b; do
    watch $who
    expect '^quarrend: direct: [0-9]* exchanged, [0-9]* stalled over 1 ms, '
    if grep -q '^problem: hang' "$out"; then fail "$who filed a hang"; fi
  done
  echo "quarrend arcade link: A hosted, B joined by the room it heard, both ran linked"
}

case $part in
  direct) direct_link ;;
  joiner-leaves) joiner_leaves ;;
  host-leaves) host_leaves ;;
  lobby) leave_at=2400 shot_at=2663,2666 shot_frames=""; through_the_lobby ;;
  *) echo "no part $part"; exit 2 ;;
esac
