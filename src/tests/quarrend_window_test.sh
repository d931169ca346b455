#!/usr/bin/env bash
# quarrend itself on a synthetic set whose program draws the test card, in a window on an Xvfb of
# the test's own, with --no-gpu (exactly) and on lavapipe (within a tolerance): the window shows
# the card with its title and rate, a held key turns the card's input rectangle to its pressed
# colour, and SIGTERM ends the run with "quarrend: closed normally" and 0.
# usage: quarrend_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
py=/usr/bin/python3
for tool in Xvfb xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool here"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
tools="$here/../m3/rom/tests/tools"
dir=$(mktemp -d)
xpid="" qpid=""
cleanup() {
  [ -n "$qpid" ] && kill -KILL "$qpid" 2>/dev/null && wait "$qpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

set_path="$dir/card.zip"
"$py" "$tools/make_synthetic_set.py" "$set_path" --program card >/dev/null
export QUARREND_JIT_CACHE="$build/fixtures/quarrend-window-cache"

mkdir -p "$dir/fb"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -fbdir "$dir/fb" -nolisten tcp 3>"$dir/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do grep -q . "$dir/display" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$dir/display")" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy

out=""
fail() {
  echo "FAILED: $*"
  echo "--- quarrend said:"; tail -n 40 "$out"
  exit 1
}
# Waits up to a minute: a sanitizer build on a busy machine translates and starts slowly.
expect() {
  for _ in $(seq 1200); do
    grep -q -- "$1" "$out" && return 0
    kill -0 "$qpid" 2>/dev/null || fail "quarrend ended while waiting for: $1"
    sleep 0.05
  done
  fail "no line with: $1"
}
# The card's rectangles and background in the window's area of the screen file, the input
# rectangle in the given colour; prints what differs.
card() {  # window id, input colour (r,g,b), tolerance
  "$py" - "$dir/fb/Xvfb_screen0" "$1" "$2" "$3" "$tools" <<'PY'
import struct, subprocess, sys
fb, wid, rgb, tolerance, tools = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sys.path.insert(0, tools)
import test_card
b = open(fb, 'rb').read()
h = struct.unpack('>25I', b[:100])
header, bpp, bpl, ncolors = h[0], h[11], h[12], h[19]
assert bpp == 32, bpp
base = header + ncolors * 12
info = subprocess.run(['xwininfo', '-id', wid], capture_output=True, text=True).stdout
def field(name):
    for line in info.splitlines():
        if line.strip().startswith(name):
            return int(line.split(':')[1])
    raise SystemExit('no ' + name)
x, y, w, hh = field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'), field('Height')
def pixel(i, j):
    at = base + j * bpl + i * 4
    return (b[at + 2], b[at + 1], b[at])
for line in test_card.check_centres(pixel, x, y, w, hh, tuple(int(c) for c in rgb.split(',')), tolerance):
    print(line)
PY
}
# Retries for a second: the window shows a new picture a frame after the change.
card_is() {  # window id, input colour, tolerance, what
  local diff=""
  for _ in $(seq 20); do
    diff=$(card "$1" "$2" "$3")
    [ -z "$diff" ] && return 0
    sleep 0.05
  done
  fail "$4: $diff"
}

run() {  # mode: nogpu or gpu
  local mode=$1 home="$dir/$1"
  local data="$home/quarrend-recomp/Quarrend/"
  mkdir -p "$data"
  # The arcade picture twice over fills the window: the card lies at its corner.
  printf 'window_w = 992\nwindow_h = 768\nwindow_x = 20\nwindow_y = 30\n' >"$data/settings.ini"
  out="$dir/$mode.out"
  local extra=()
  [ "$mode" = nogpu ] && extra=(--no-gpu)
  XDG_DATA_HOME="$home" "$quarrend" "${extra[@]}" "$set_path" >"$out" 2>&1 &
  qpid=$!
  expect "^start: the first picture shown"
  local wid tolerance=0
  [ "$mode" = gpu ] && tolerance=24
  wid=$(xdotool search --sync --name "^Quarrend: Mirrowen" | head -n1)
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  card_is "$wid" 255,255,255 "$tolerance" "the card with nothing pressed"

  # The title gains the rate once a second has gone by.
  local title=""
  for _ in $(seq 60); do
    title=$(xprop -id "$wid" WM_NAME)
    grep -Eq '"Quarrend: Mirrowen  \([0-9]+(\.[0-9])? fps\)"' <<<"$title" && break
    sleep 0.1
  done
  grep -Eq '"Quarrend: Mirrowen  \([0-9]+(\.[0-9])? fps\)"' <<<"$title" || fail "the title is $title"

  # Player 1's Beat (Z) is a player input: the input rectangle turns yellow while it is held.
  xdotool keydown z
  card_is "$wid" 255,255,0 "$tolerance" "the card with Z held"
  xdotool keyup z
  card_is "$wid" 255,255,255 "$tolerance" "the card once Z is let go"

  kill -TERM "$qpid"
  local rc=0
  wait "$qpid" || rc=$?
  qpid=""
  [ "$rc" -eq 0 ] || fail "exit $rc after SIGTERM"
  grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
  echo "quarrend window ($mode): the card, the title, the held key and the close seen"
}

run nogpu
run gpu
