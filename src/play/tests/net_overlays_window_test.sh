#!/usr/bin/env bash
# quarrend's overlay test screens (QUARREND_TEST_BARS) on the card set in a window on an Xvfb of the
# test's own, read off the screen file at the boxes of qdev net-overlays for the window's size:
# "40seat" draws 1P's card in its yellow and KAI's in its green with the bar's fill ending at 40 %,
# "40" the joining screen whose title tesseract reads and whose bar ends at 40 %. Caught: overlays
# built but not drawn, a wrong kind, a wrong percent.
# usage: net_overlays_window_test.sh QUARREND QDEV BUILD_DIR
set -euo pipefail
quarrend=$1 qdev=$2 build=$3
source "$(dirname "$0")/../../tests/window_test_common.sh"
command -v tesseract >/dev/null || { echo "skipped: no tesseract here (scripts/setup.sh installs it)"; exit 77; }

forge_card_set "$build"

# Checks the window's pixels against the engine's boxes; prints what is wrong.
check() {  # window id, boxes file, what: seats or joining
  "$py" - "$dir/fb/Xvfb_screen0" "$1" "$2" "$3" "$dir" "$here" <<'PY'
import subprocess, sys
fb, wid, boxes_file, what, tmp = sys.argv[1:6]
sys.path[:0] = [sys.argv[6]]
from window_pixels import window_pixels
from PIL import Image
x0, y0, w, h, pixel = window_pixels(fb, wid)
boxes = {}
for line in open(boxes_file):
    if line.startswith('box '):
        *name, x, y, bw, bh = line[4:].split()
        boxes[' '.join(name)] = [int(v) for v in (x, y, bw, bh)]

def near(c, rgb, within):
    return all(abs(a - b) <= within for a, b in zip(c, rgb))

def has(box, rgb, within=10):
    x, y, bw, bh = box
    return any(near(pixel(x0 + i, y0 + j), rgb, within) for i in range(x, x + bw) for j in range(y, y + bh))

def fill_end(bar, dark):
    # The first column from the left, past the border and the rounded end, that is the bar's
    # unlit inside: where the fill stopped.
    x, y, bw, bh = bar
    j = y0 + y + bh * 3 // 4
    for i in range(x + bh, x + bw):
        if near(pixel(x0 + i, j), dark, 40):
            return i
    return x + bw

def read_text(box, name):
    x, y, bw, bh = box
    img = Image.new('RGB', (bw, bh))
    for i in range(bw):
        for j in range(bh):
            img.putpixel((i, j), pixel(x0 + x + i, y0 + y + j))
    img = img.resize((bw * 2, bh * 2))
    path = '%s/%s.png' % (tmp, name)
    img.save(path)
    return subprocess.run(['tesseract', path, '-', '--psm', '7'], capture_output=True, text=True).stdout.strip()

wrong = []
if what == 'seats':
    if not has(boxes['seat 1P'], (0xff, 0xd3, 0x4a)): wrong.append("1P's card has no #ffd34a")
    if has(boxes['seat 1P'], (0x7f, 0xe0, 0x7f), 6): wrong.append("1P's card has #7fe07f")
    if not has(boxes['seat 2P'], (0x7f, 0xe0, 0x7f)): wrong.append("KAI's card has no #7fe07f")
    bar, inner = boxes['pbar 2P'], None
    border = max(1, round(h / 720))
    want = bar[0] + border + 0.4 * (bar[2] - 2 * border)
    got = fill_end(bar, (0x0c, 0x0e, 0x12))
    if abs(got - want) > 2: wrong.append('the fill ends at %d, not %.1f (40 %% of the bar)' % (got, want))
    text = read_text(boxes['head'], 'head')
    if 'ROOM TEST' not in text: wrong.append('the room line reads %r' % text)
else:
    text = read_text(boxes['ltitle'], 'title')
    if text != 'JOINING ROOM TEST': wrong.append('the title reads %r' % text)
    bar = boxes['lbar']
    border = max(1, round(h / 720))
    want = bar[0] + border + 0.4 * (bar[2] - 2 * border)
    got = fill_end(bar, (0x0c, 0x0e, 0x12))
    if abs(got - want) > 2: wrong.append('the fill ends at %d, not %.1f (40 %% of the bar)' % (got, want))
print('; '.join(wrong))
PY
}

run() {  # name, QUARREND_TEST_BARS, fixture members, what
  local home="$dir/$1"
  local data="$home/quarrend-recomp/Quarrend/"
  mkdir -p "$data"
  printf 'window_w = 992\nwindow_h = 768\nwindow_x = 20\nwindow_y = 30\n' >"$data/settings.ini"
  out="$dir/$1.out"
  QUARREND_TEST_BARS=$2 XDG_DATA_HOME="$home" "$quarrend" "$set_path" >"$out" 2>&1 &
  pid=$!
  expect "^start: the first picture shown"
  local wid size
  wid=$(xdotool search --sync --name "^Quarrend: Mirrowen" | head -n1)
  size=$(xwininfo -id "$wid" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
  printf '{"steps": [{%s}]}\n' "$3" >"$dir/$1.json"
  "$qdev" net-overlays "$dir/$1.json" --size "$size" --boxes >"$dir/$1.boxes"
  # The overlays are rebuilt 250 ms into the loop and drawn with the next picture.
  local wrong=""
  for _ in $(seq 40); do
    wrong=$(check "$wid" "$dir/$1.boxes" "$4")
    [ -z "$wrong" ] && break
    sleep 0.1
  done
  [ -z "$wrong" ] || fail "$1 at $size: $wrong"
  end_by_sigterm
  echo "quarrend window (QUARREND_TEST_BARS=$2): $4 seen at the engine's boxes for $size"
}

run seats 40seat '"test_bars": 40, "test_seat_bars": true' seats
run joining 40 '"test_bars": 40' joining
