#!/usr/bin/env bash
# The network pages in a real window on an Xvfb of the test's own, their events through the
# program's own chain: during the arcade link room's game two SIGTERMs (SDL's close requests) ask
# "Leave the game?" once; Stay, and a third asks again; Leave leaves the room and the close that
# follows ends qdev with 0. Then ten characters on the clipboard (xclip, ended by its pid) pasted
# with Ctrl+V into "Join by code": the first six of the code alphabet kept, the ready key lit.
# Last, in a network namespace of the test's own, the same hold over live rooms (--net live): the
# window hosts an arcade link room, qdev direct-room joins it, ready and START start it. The
# display stays outside the namespace, reached through its socket file.
# usage: menu_pages_net_window_test.sh QDEV [all|live|no-live]   (live: that part alone, on $DISPLAY;
# no-live: all but that part)
set -euo pipefail
qdev=$1
part=${2:-all}
for tool in Xvfb xdotool xclip; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool here"; exit 77; }
done
dir=$(mktemp -d)
xpid="" qpid="" cpid="" jpid=""
# Every one ended whatever the others' waits give back (xclip ends by the signal, not with 0).
# qdev is killed outright: with a room's game started, a close request only asks.
cleanup() {
  set +e
  for pid in $qpid $jpid; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  for pid in $cpid $xpid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
# A command that fails ends the test: say which.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND"' ERR

start_x() {
  # -noreset: a qdev ending as the last client would reset the server under the next one.
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
  xpid=$!
  # A loaded machine may take many seconds to start it.
  for _ in $(seq 600); do grep -q . "$dir/display" 2>/dev/null && break; sleep 0.1; done
  grep -q . "$dir/display" || { echo "FAILED: Xvfb didn't start in 60 s"; exit 1; }
  export DISPLAY=":$(head -n1 "$dir/display")"
}
if [ "$part" != live ]; then start_x; fi
export SDL_VIDEODRIVER=x11

fail() {
  echo "FAILED: $*"
  echo "--- last lines of qdev:"; tail -n 12 "$dir/out"; cat "$dir/err"
  exit 1
}
# Waits up to a minute (a sanitizer build on a busy machine) until the newest step's first line matches.
expect() {
  for _ in $(seq 1200); do
    grep '^step ' "$dir/out" | tail -n 1 | grep -q -- "$1" && return 0
    kill -0 "$qpid" 2>/dev/null || fail "qdev ended while waiting for: $1"
    sleep 0.05
  done
  fail "no step with: $1"
}
steps() { grep -c '^step ' "$dir/out" || true; }
# Waits for a step after the n-th.
next_step() {
  for _ in $(seq 1200); do
    [ "$(steps)" -gt "$1" ] && return 0
    sleep 0.05
  done
  fail "no step after step $1"
}
start() {  # page [fixture: the room's script by default]
  "$qdev" menu-pages --net "${2:-$dir/room.json}" --page "$1" --window >"$dir/out" 2>"$dir/err" &
  qpid=$!
  for _ in $(seq 600); do grep -q '^step 0 ' "$dir/out" && break; kill -0 "$qpid" 2>/dev/null || fail "qdev didn't start"; sleep 0.1; done
  wid=$(xdotool search --sync --name "qdev menu-pages" | head -n1)
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
}
close_request() {
  local n
  n=$(steps)
  kill -TERM "$qpid"
  next_step "$n"
}

# Two close requests, the page once; Stay; a third asks again; Leave ends qdev with 0.
quit_hold() {  # the step Stay goes back to
  close_request; expect '(quit): open "Leave the game?"'
  close_request; expect '(quit): open "Leave the game?"'
  xdotool key Return; expect "$1"  # Stay: the page was there once
  close_request; expect '(quit): open "Leave the game?"'
  xdotool key Down Return
  for _ in $(seq 1200); do kill -0 "$qpid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$qpid" 2>/dev/null && fail "qdev still runs after Leave"
  rc=0; wait "$qpid" || rc=$?
  qpid=""
  [ "$rc" = 0 ] || fail "qdev ended with $rc"
  [ "$(grep -c '(quit): open "Leave the game?"' "$dir/out")" = 3 ] || fail "three close requests didn't each find Leave the game?"
}

if [ "$part" = live ]; then
# Live: the window hosts a room of 2 on this network; a qdev direct-room joins it ready.
joined() { grep -q -- "$1" "$dir/joiner" 2>/dev/null; }
wait_joiner() {
  for _ in $(seq 1200); do joined "$1" && return 0; sleep 0.05; done
  echo "--- the joiner:"; cat "$dir/joiner"
  fail "the joiner never said: $1"
}
start arcade-link live
expect 'open "Arcade link"'
xdotool key Return; expect 'open "Host an arcade link room"'
xdotool key Down Down Return; expect 'open "Arcade link room"'
for _ in $(seq 1200); do grep -q '^quarrend: direct: hosting a room of 2 on port ' "$dir/out" && break; sleep 0.05; done
port=$(grep '^quarrend: direct: hosting a room of 2 on port ' "$dir/out" | head -n1 | awk '{print $NF}')
[ -n "$port" ] || fail "the window's room gave no port"
"$qdev" direct-room join "127.0.0.1:$port" --ready --name BEA --wait 60 >"$dir/joiner" 2>&1 &
jpid=$!
wait_joiner '^room: .*\[2 BEA ready (us)\] 1-2:[0-9]'  # seated, ready and the link measured
xdotool key Return  # our seat: ready
wait_joiner '^room: \[1 PLAYER ready\]'
xdotool key Down Down Return  # START
wait_joiner '^direct-room: started, seat 2 of 2'
quit_hold '(event): open ""'  # the room's start closed the menu: Stay leaves it on the top page
grep -q '^quarrend: direct: out of the room' "$dir/out" || fail "Leave didn't leave the live room"
echo "live room: hosted, joined, started, and the quit hold asked"
cat "$dir/err" "$dir/joiner"
  exit 0
fi

# The room's game has started.
cat >"$dir/room.json" <<'JSON'
{"link_room": [[0, {"seat_count": 2, "our_seat": 0, "started": true,
                    "seats": [{"name": "alice", "ready": true}, {"name": "bob", "ready": true}],
                    "links": [[0, 1, 3.0, 0.5]]}]]}
JSON
start link-room
expect 'open "Arcade link room"'
quit_hold '(event): open "Arcade link room"'
grep -q '^called: flows: leave_direct_room ""' "$dir/out" || fail "Leave didn't leave the room"
echo "quit hold: asked once a time, Stay and Leave seen"

# The paste: "abc1O0defg" keeps A, B, C, then O and 0 are no code characters ("1" neither), D, E, F.
printf 'abc1O0defg' | xclip -i -selection clipboard -quiet 2>/dev/null &
cpid=$!
echo '{}' >"$dir/room.json"
start join-a-game
expect 'open "Join a game"'
for _ in $(seq 6); do
  grep '^step ' "$dir/out" | tail -n 1 | grep -q 'open "Join by code"' && break
  xdotool key Return; sleep 0.3
  grep '^step ' "$dir/out" | tail -n 1 | grep -q 'open "Join by code"' && break
  xdotool key Escape; sleep 0.2; xdotool key Down; sleep 0.2
done
expect 'open "Join by code"'
xdotool key ctrl+v
# Ctrl's own press is a step too: the code is read from the newest step that has one.
code() { grep '^  code: ' "$dir/out" | tail -n 1 | cut -c 9-; }
for _ in $(seq 1200); do [ -n "$(code)" ] && break; sleep 0.05; done
[ "$(code)" = ABCDEF ] || fail "the pasted code is \"$(code)\", not ABCDEF"
grep -A1 '^  code: ABCDEF$' "$dir/out" | tail -n 1 | grep -q '^  ready key lit$' || fail "the ready key isn't lit"
echo "paste: ABCDEF kept"
cat "$dir/err"

kill "$qpid"; wait "$qpid" || true; qpid=""  # the paste's qdev ended first: one window at a time
if [ "$part" = no-live ]; then
  echo "live rooms left out (a sanitizer build)"
elif /usr/bin/unshare -rn /bin/true 2>/dev/null; then
  live() { /usr/bin/unshare -rn /bin/bash -c '/usr/sbin/ip link set lo up && exec /bin/bash "$0" "$1" live' "$0" "$qdev"; }
  # An X server gone meanwhile (seen once under a loaded sanitizer run: "X connection to :0
  # broken") is started again for it.
  again() {
    echo "the live rooms' part failed once: again"
    kill -0 "$xpid" 2>/dev/null || { echo "(the X server had ended: a new one)"; start_x; }
    live
  }
  kill -0 "$xpid" 2>/dev/null || start_x
  live || again || fail "the live rooms' part failed"
else
  echo "live rooms skipped: no network namespace here"
fi
