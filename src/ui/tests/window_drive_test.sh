#!/usr/bin/env bash
# The menu in a real window on an Xvfb of the test's own, driven by xdotool: hover selects, a click
# activates, the left arrow wraps, a slider follows a drag, typing reaches a text page.
# usage: window_drive_test.sh QDEV
set -euo pipefail
qdev=$1
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool here"; exit 77; }
done
dir=$(mktemp -d)
xpid="" qpid=""
cleanup() {
  [ -n "$qpid" ] && kill "$qpid" 2>/dev/null && wait "$qpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xpid=$!
# A loaded machine may take many seconds to start it.
for _ in $(seq 600); do grep -q . "$dir/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$dir/display" || { echo "FAILED: Xvfb didn't start in 60 s"; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")" SDL_VIDEODRIVER=x11
"$qdev" menu-drive --window --size 1280x720 >"$dir/out" 2>"$dir/err" &
qpid=$!

fail() {
  echo "FAILED: $*"
  echo "--- last lines of qdev:"; tail -n 5 "$dir/out"; cat "$dir/err"
  exit 1
}
# Waits until the newest state line matches.
expect() {
  for _ in $(seq 200); do
    tail -n 1 "$dir/out" | grep -q -- "$1" && return 0
    kill -0 "$qpid" 2>/dev/null || fail "qdev ended while waiting for: $1"
    sleep 0.05
  done
  fail "no state with: $1"
}
# The middle (or a point at dx from the left) of a place qdev printed: "place NAME X Y W H".
point() {
  awk -v n="$1" -v dx="${2:-}" '$1 == "place" && $2 == n { x = (dx == "" ? $3 + int($5 / 2) : $3 + dx); print x, $4 + int($6 / 2); exit }' "$dir/out"
}
width() { awk -v n="$1" '$1 == "place" && $2 == n { print $5; exit }' "$dir/out"; }

for _ in $(seq 200); do grep -q "^place r0 " "$dir/out" && break; kill -0 "$qpid" 2>/dev/null || fail "qdev didn't start"; sleep 0.1; done
grep -q "^place r0 " "$dir/out" || fail "no places printed"
wid=$(xdotool search --sync --name "qdev menu-drive" | head -n1)
xdotool windowfocus --sync "$wid" 2>/dev/null || true
at() { xdotool mousemove --window "$wid" $1; }

# Hover selects.
at "$(point r1)"; expect 'cursor 1 value "2x"'
at "$(point r0)"; expect 'cursor 0 '
# The left arrow steps back, then wraps from the first choice to the last.
at "$(point r1.back)"; xdotool click 1; expect 'cursor 1 value "1x"'
xdotool click 1; expect 'cursor 1 value "4x"'
# A click activates.
at "$(point r4)"; xdotool click 1; expect "notice \"CAN'T JOIN: A TEST ROW\""
# The slider follows a drag: near its left end, then near its right end. (Its places were printed for
# the row unselected; selected, the row's wider left padding moves the bar 4 pixels in.)
w=$(width r2.slider)
at "$(point r2.slider $((w / 2)))"; xdotool mousedown 1; expect 'cursor 2 value "[45][0-9]%"'
at "$(point r2.slider 6)"; expect 'cursor 2 value "[0-2]%"'
at "$(point r2.slider $((w - 2)))"; expect 'cursor 2 value "99%"'
xdotool mouseup 1
at "$(point r2.slider $((w / 2)))"; expect 'cursor 2 value "99%"'  # no button held: no change
# Typing reaches a text page; Escape goes back.
at "$(point r8)"; xdotool click 1; expect 'page "What happened?"'
xdotool type --delay 20 "hello <menu>"; expect 'value "hello <menu>"'
xdotool key Escape; expect 'page "" cursor 8'
echo "window drive: all steps seen"
# What qdev said on its error stream (a sanitizer's report among it) goes into the test's log.
cat "$dir/err"
