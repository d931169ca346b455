#!/usr/bin/env bash
# quarrend's save and load hotkeys on the synthetic set under an Xvfb of the test's own, drawing
# on the GPU (lavapipe): F9 writes the state and its picture (checked by pngcheck), F10 opens the
# Saves page and Enter loads it, F9 within 5 s goes back to the game before the load, and the run closes normally with
# the board's memory files written.
# usage: save_keys_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"
command -v pngcheck >/dev/null || { echo "skipped: no pngcheck here"; exit 77; }

forge_card_set "$build"

home="$dir/home"
saves="$home/quarrend-recomp/Quarrend/saves"
mkdir -p "$home/quarrend-recomp/Quarrend"
out="$dir/save-keys.out"
XDG_DATA_HOME="$home" "$quarrend" "$set_path" >"$out" 2>&1 &
pid=$!
expect "^start: the first picture shown"
wid=$(xdotool search --sync --name "^Quarrend: Mirrowen" | head -n1)
xdotool windowfocus --sync "$wid" 2>/dev/null || true
key() { xdotool key --window "$wid" "$1"; }

key F9
expect "^quarrend: saved $saves/quarrend-[0-9]*\.state (taken in"
state=$(grep -o "^quarrend: saved $saves/quarrend-[0-9]*\.state" "$out" | head -n1 | sed 's/^quarrend: saved //')
picture="${state%.state}.png"
for _ in $(seq 100); do [ -s "$picture" ] && break; sleep 0.05; done
pngcheck -q "$picture" >/dev/null || fail "no good picture beside the state: $(ls -la "$saves")"

# F10 opens the Saves page; Enter loads its newest save once the menu has closed.
key F10
expect "^quarrend: menu opened"
key Return
expect "^quarrend: menu closed"
expect "^quarrend: loading $state (the game before it in $saves/quarrend-undo.state)"
expect "^quarrend: loaded $state (frame"
key F9
expect "^quarrend: back to the game before the load ($saves/quarrend-undo.state)"
expect "^quarrend: loaded $saves/quarrend-undo.state (frame"
[ ! -e "$saves/quarrend-undo.png" ] || fail "the undo state got a picture"

end_by_sigterm
grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
# The board's memories are kept for the next run.
nvram="$home/quarrend-recomp/Quarrend/nvram"
[ "$(stat -c %s "$nvram/board0.eeprom")" = 128 ] || fail "no EEPROM file: $(ls -la "$nvram")"
[ "$(stat -c %s "$nvram/board0.backup")" = 131072 ] || fail "no backup RAM file: $(ls -la "$nvram")"
echo "save keys: F9 saved with its picture, F10 and Enter loaded, F9 went back, closed normally, the board memory files kept"
