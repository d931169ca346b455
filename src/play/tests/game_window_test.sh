#!/usr/bin/env bash
# The game in a real window on an Xvfb of the test's own: the window shows the board's picture
# (exactly with --no-gpu, within a tolerance on lavapipe), a bound key reaches board 0's input
# word, Esc opens and closes the menu, a moved window's place is in settings.ini after SIGTERM or
# Esc without a menu, which end with "quarrend: closed normally" and 0, and a --frames run on the
# GPU writes the software path's picture.
# usage: game_window_test.sh HARNESS BUILD_DIR
set -euo pipefail
harness=$1 build=$2
source "$(dirname "$0")/../../tests/window_test_common.sh"

# The test card, made anew each run.
set_path="$dir/tolvenix.zip"
"$py" "$here/../m3/rom/tests/tools/make_synthetic_set.py" "$set_path" --program card >/dev/null
export QUARREND_JIT_CACHE="$build/fixtures/game-window-cache"

fail_details() {
  echo "--- the harness said:"; grep -v "^harness: input" "$out" | tail -n 30
  echo "--- and on its error stream:"; cat "${out%.out}.err" 2>/dev/null | head -n 60
}
# The window's area of the screen file against a PNG scaled to it: the largest channel difference.
compare() {
  "$py" - "$dir/fb/Xvfb_screen0" "$1" "$2" "$here" <<'PY'
import sys
from PIL import Image
fb, png, wid = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
sys.path.insert(0, sys.argv[4])
from window_pixels import window_pixels
x, y, w, hh, pixel = window_pixels(fb, wid)
want = Image.open(png).convert('RGB').resize((w, hh), Image.NEAREST)
worst = 0
for j in range(hh):
    for i in range(w):
        r, g, bb = pixel(x + i, y + j)
        wr, wg, wb = want.getpixel((i, j))
        worst = max(worst, abs(r - wr), abs(g - wg), abs(bb - wb))
print(worst)
PY
}

shots() { ls "$1"screenshots/*.png 2>/dev/null | wc -l; return 0; }  # in a data folder

run() {  # mode: nogpu or gpu
  local mode=$1 data="$dir/$1/"
  mkdir -p "$data"
  out="$dir/$mode.out"
  local extra=()
  [ "$mode" = nogpu ] && extra=(--no-gpu)
  HARNESS_DATA="$data" "$harness" "$set_path" --mute "${extra[@]}" >"$out" 2>"$dir/$mode.err" &
  pid=$!
  expect "^harness: window "
  expect "^start: the first picture shown"
  local wid
  wid=$(xdotool search --sync --name "Quarrend" | head -n1)
  xdotool windowfocus --sync "$wid" 2>/dev/null || true

  # A bound key (player 1's Beat, Z) clears its bit in board 0's input word while held.
  expect "^harness: input ffffff"
  xdotool keydown z; expect "^harness: input feffff"; xdotool keyup z
  # Released again before the picture is taken, which shows the input.
  for _ in $(seq 1200); do
    [ "$(grep -c "^harness: input ffffff" "$out")" -ge 2 ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the key's release"
    sleep 0.05
  done

  # The window shows the board's picture: F12 writes it (with --no-gpu at once, as composed). On
  # the GPU the window is held to the software picture of the run before. The picture may still be
  # one from before the key's release: taken again until the window shows it, for up to 20 tries (a
  # hang bound only; a loaded machine or a sanitizer build takes a few).
  local worst want=0 png against
  [ "$mode" = gpu ] && want=24
  for _ in $(seq 20); do
    local before
    before=$(shots "$data")
    xdotool key F12
    for _ in $(seq 400); do [ "$(shots "$data")" -gt "$before" ] && break; sleep 0.05; done
    png=$(ls -t "$data"screenshots/*.png | head -n1) || fail "no screenshot"
    sleep 0.3
    against=$png
    [ "$mode" = gpu ] && against="$dir/nogpu.png"
    worst=$(compare "$against" "$wid")
    [ "$worst" -le "$want" ] && break
  done
  [ "$worst" -le "$want" ] || fail "the window differs from the board's picture by $worst (at most $want)"
  cp "$png" "$dir/$mode.png"

  # With the menu (on the GPU) Esc opens and closes it, holding the game meanwhile.
  if [ "$mode" = gpu ]; then
    xdotool key Escape; expect "^quarrend: menu opened (board 1 at frame "
    xdotool key Escape; expect "^quarrend: menu closed (board 1 at frame "
    grep -q "^settings: " "$out" && fail "settings changed by opening the menu"
  fi

  # A moved window's place goes into the settings. SIGTERM closes normally, and so does Esc
  # without a menu (there is none without the GPU).
  xdotool windowmove --sync "$wid" 37 41 2>/dev/null || true
  sleep 0.3
  local how=SIGTERM
  if [ "$mode" = nogpu ]; then
    how=Esc
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool key Escape
  else
    kill -TERM "$pid"
  fi
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit $rc after $how"
  grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
  grep -q "^window_x = 37$" "$data/settings.ini" || fail "no window place in settings.ini"
  echo "game window ($mode): picture within $worst, input, place and close by $how seen"
}

run nogpu
run gpu

# A --frames run on the GPU: its picture is the 3D read back with the 2D over it.
mkdir -p "$dir/frames"
out="$dir/frames.out"
HARNESS_DATA="$dir/frames/" "$harness" "$set_path" --mute --frames 40 >"$out" 2>"$dir/frames.err" || fail "--frames on the GPU"
"$py" - "$dir/frames/screenshots/quarrend-40.png" "$dir/nogpu.png" <<'PY' || fail "the --frames picture differs"
import sys
from PIL import Image
a, b = (Image.open(p).convert('RGB') for p in sys.argv[1:])
assert a.size == (496, 384), a.size
worst = max(max(abs(x - y) for x, y in zip(p, q)) for p, q in zip(a.getdata(), b.getdata()))
assert worst <= 24, worst
PY
echo "game window: --frames on the GPU seen"

# Smooth motion on (with its log on standard output): paced by the display, it ends cleanly. Every
# smooth picture's pass is logged (a "slow" pass from 0 ms on), which shows the log on and the
# pictures drawn smoothly. The once-a-second statistics line needs pictures less than two frames
# apart, which a loaded machine may not give: the main loop's tests check it on a test clock.
mkdir -p "$dir/smooth"
out="$dir/smooth.out"
QUARREND_SMOOTH_LOG=1 QUARREND_SMOOTH_SLOW_MS=0 HARNESS_DATA="$dir/smooth/" "$harness" "$set_path" --mute --smooth \
  --frames 150 >"$out" 2>"$dir/smooth.err" || fail "--smooth --frames"
grep -q "^quarrend: closed normally" "$out" || fail "no closing line with smooth motion"
grep -q "^smooth motion: a slow pass (frame [0-9]*): .*, presented +" "$out" || fail "no smooth picture logged"
[ -f "$dir/smooth/screenshots/quarrend-150.png" ] || fail "no --frames picture with smooth motion"
echo "game window: smooth motion seen, $(grep -c '^smooth motion: a slow pass' "$out") pictures logged; its last statistics line:"
grep '^smooth motion: [0-9]* pictures' "$out" | tail -n1 || echo "(none: no second had pictures less than two frames apart)"
cat "$dir"/*.err
