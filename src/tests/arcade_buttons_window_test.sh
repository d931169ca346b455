#!/usr/bin/env bash
# The Game page's "Arcade test menu" and "Service credit" in quarrend on the test card under Xvfb
# (the menu on lavapipe), played by QUARREND_MENU_KEYS with --record: in the recording's input
# entries (read by python3) the test button's system bit 2, then the service button's bit 3, is
# low for one stretch of frames after each close of the menu, and never otherwise. 50 ms is about
# three of the arcade's frames; the stretches' lengths are printed (a busy machine's main thread
# may hold a word longer, so only a hang bound of a second is checked). Then Arcade settings over
# the board's EEPROM file that python3 made: Hard and free play, put in as the menu closes (the
# log's line), and in the file the program leaves, both copies and a CRC binascii.crc_hqx accepts.
# usage: arcade_buttons_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"

forge_card_set "$build"
home="$dir/home"
nvram="$home/quarrend-recomp/Quarrend/nvram"
mkdir -p "$nvram"
# The board's EEPROM as the game sets it up: its mark, words 4 and 5 marked, difficulty Normal,
# region Export, a coin a credit, demo sound on, the block's second copy and its CRC.
"$py" - "$nvram/board0.eeprom" <<'PY'
import binascii, struct, sys
w = [0] * 64
w[0:3] = [0x4D33, 0x5345, 0x4741]
w[4], w[5] = 0xA55A, 0x1234
w[11], w[12], w[16], w[17] = 0x0301, 0x0305, 2, 0x0107
for n in range(6, 35):
    w[n + 29] = w[n]
w[3] = binascii.crc_hqx(struct.pack(">29H", *w[6:35]), 0)
open(sys.argv[1], "wb").write(struct.pack(">64H", *w))
PY
out="$dir/buttons.out"
rec="$dir/run.rec"
# Up from Resume wraps to Quit, and once more is Game, however many sections come before it.
game="esc,up,up,enter"
arcade="$game,down,enter,right,down,down,enter,esc,esc,esc"
QUARREND_MENU_KEYS="$game,down,down,enter,$game,down,down,down,enter,$arcade" XDG_DATA_HOME="$home" \
  "$quarrend" "$set_path" --record "$rec" >"$out" 2>&1 &
pid=$!
expect '^quarrend: menu: Enter on "Arcade test menu"'
expect '^quarrend: menu: Enter on "Service credit"'
expect '^arcade settings: difficulty Hard, region Export, free play on, demo sound on: into every board, the game started again'
# The restart done, and a moment for the boards to run on it.
for _ in $(seq 1200); do
  [ "$(grep -c '^quarrend: menu closed' "$out")" -ge 3 ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the third close"
  sleep 0.05
done
sleep 1
end_by_sigterm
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
"$py" - "$nvram/board0.eeprom" <<'PY' || fail "the board's EEPROM file: see above"
import binascii, struct, sys
w = struct.unpack(">64H", open(sys.argv[1], "rb").read())
assert w[16] == w[45] == 3, (w[16], w[45])
assert w[11] & 0xFF == 27 and w[11] == w[40], hex(w[11])
assert w[12] == w[41] == 0x0305 and w[17] == w[46] == 0x0107, (hex(w[12]), hex(w[17]))
assert (w[4], w[5]) == (0xA55A, 0x1234), (w[4], w[5])
assert w[3] == binascii.crc_hqx(struct.pack(">29H", *w[6:35]), 0), hex(w[3])
PY
echo "arcade buttons: the test and service buttons held after the menu closed; the arcade settings in the board's file"
