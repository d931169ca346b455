#!/usr/bin/env bash
# quarrend's "Fullscreen" row under an Xvfb of the test's own with openbox (bare Xvfb has no window
# manager to put a window in the fullscreen state): Esc, Display, "Fullscreen": xprop shows
# _NET_WM_STATE_FULLSCREEN and xwininfo the screen's size; again: neither, the window's own size;
# a third time and the menu closed: settings.ini, read by python3, holds fullscreen = 1 and the
# values it had, and the log's "settings: " lines name no key but fullscreen and the window's place.
# usage: fullscreen_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"
command -v openbox >/dev/null || { echo "skipped: no openbox here"; exit 77; }

forge_card_set "$build"
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
# The window manager goes before the display (cleanup's): a killed process's wait fails, hence || true.
trap 'kill -KILL "$wm" 2>/dev/null; wait "$wm" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done

start_on_card fullscreen 'volume = 80\nshow_net = 0\nwindow_w = 800\nwindow_h = 600\n'
size() { xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
fullscreen() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
# Waits up to 20 s (a hang bound) for the window to reach the state and size.
wait_for() {  # on|off, size
  for _ in $(seq 400); do
    local now
    now=$(size)
    if [ "$1" = on ] && fullscreen && [ "$now" = "$2" ]; then return 0; fi
    if [ "$1" = off ] && ! fullscreen && [ "$now" = "$2" ]; then return 0; fi
    sleep 0.05
  done
  fail "the window is $(size), $(xprop -id "$wid" _NET_WM_STATE), wanted fullscreen $1 at $2"
}

own=$(size)
screen=$(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$own" != "$screen" ] || fail "the window starts at the screen's size $own"
fullscreen && fail "the window starts fullscreen"

# The pointer in the screen's corner: over no row when the window fills the screen (a row under
# the pointer as the window grows would take the cursor).
xdotool mousemove 0 0
key Escape
expect "^quarrend: menu opened"
key Down Down Return Return
wait_for on "$screen"
key Return
wait_for off "$own"
key Return
wait_for on "$screen"
key Escape Escape
expect "^quarrend: menu closed"
expect "^settings: fullscreen: 0 -> 1"
for _ in $(seq 100); do grep -q "^fullscreen *= *1" "$ini" 2>/dev/null && break; sleep 0.05; done

expect_settings fullscreen=1 volume=80 show_net=0
"$py" - "$out" <<'PY' || fail "the log's settings lines: see above"
import sys
changed = [l[len("settings: "):].split(":")[0] for l in open(sys.argv[1], encoding="utf-8") if l.startswith("settings: ")]
others = [k for k in changed if k != "fullscreen" and not k.startswith("window_")]
if others or changed.count("fullscreen") != 1:
    sys.exit("the log's settings lines name %r" % changed)
PY

end_by_sigterm
grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
echo "fullscreen: the screen's $screen and back to the window's $own, settings.ini holds fullscreen = 1 and what it had"
