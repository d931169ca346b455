#!/usr/bin/env bash
# The Game page's "Arcade test menu" and "Service credit" in quarrend on the test card under Xvfb
# (the menu on lavapipe), played by QUARREND_MENU_KEYS with --record: in the recording's input
# entries (read by python3) the test button's system bit 2, then the service button's bit 3, is
# low for one stretch of frames after each close of the menu, and never otherwise. 50 ms is about
# three of the arcade's frames; the stretches' lengths are printed (a busy machine's main thread
# may hold a word longer, so only a hang bound of a second is checked).
# usage: arcade_buttons_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"

forge_card_set "$build"
home="$dir/home"
mkdir -p "$home/quarrend-recomp/Quarrend"
out="$dir/buttons.out"
rec="$dir/run.rec"
# Up from Resume wraps to Quit, and once more is Game, however many sections come before it.
game="esc,up,up,enter"
QUARREND_MENU_KEYS="$game,down,down,enter,$game,down,down,down,enter" XDG_DATA_HOME="$home" \
  "$quarrend" "$set_path" --record "$rec" >"$out" 2>&1 &
pid=$!
expect '^quarrend: menu: Enter on "Arcade test menu"'
expect '^quarrend: menu: Enter on "Service credit"'
# The second close, and a moment for the hold to run out and the board to record it.
for _ in $(seq 1200); do
  [ "$(grep -c '^quarrend: menu closed' "$out")" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the second close"
  sleep 0.05
done
sleep 1
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit $rc after SIGTERM"
closes=$(grep '^quarrend: menu closed' "$out" | sed 's/.* at frame \([0-9]*\))/\1/' | tr '\n' ' ')

"$py" - "$rec" $closes <<'PY' || fail "the recording: see above"
import struct, sys
b = open(sys.argv[1], "rb").read()
closes = [int(x) for x in sys.argv[2:4]]
assert b[:8] == b"QRDREC1\0", b[:8]
n, = struct.unpack_from("<I", b, 144)
p = 148 + n
low = {2: [], 3: []}
while p < len(b):
    kind, frame = struct.unpack_from("<cI", b, p)
    if kind == b"H":
        p += 13
        continue
    assert kind == b"I", (kind, p)
    system = b[p + 5]
    for bit in low:
        if not system & (1 << bit):
            low[bit].append(frame)
    p += 9
for bit, close in ((2, closes[0]), (3, closes[1])):
    frames = low[bit]
    if not frames:
        sys.exit("system bit %d never low" % bit)
    if frames != list(range(frames[0], frames[-1] + 1)):
        sys.exit("system bit %d low in more than one stretch: %r" % (bit, frames))
    if frames[0] < close or len(frames) > 60:
        sys.exit("system bit %d low in frames %d-%d, the menu closed at frame %d" % (bit, frames[0], frames[-1], close))
    print("system bit %d low for %d frames from frame %d (the menu closed at frame %d)" % (bit, len(frames), frames[0], close))
PY
echo "arcade buttons: the test and service buttons held after the menu closed"
