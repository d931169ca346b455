#!/usr/bin/env bash
# quarrend itself on a synthetic set whose program draws the test card, in a window on an Xvfb of
# the test's own, with --no-gpu (exactly) and on lavapipe (within a tolerance): the window shows
# the card with its title and rate, a held key turns the card's input rectangle to its pressed
# colour, and SIGTERM ends the run with "quarrend: closed normally" and 0. Then a menu-key script
# opens the top page, moves to "Quit" and quits by itself, and another, in a network namespace,
# offers a game on this network from Network play, and the host driver offers and starts one.
# usage: quarrend_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"

forge_card_set "$build"

# The card's rectangles and background in the window's area of the screen file, the input
# rectangle in the given colour; prints what differs.
card() {  # window id, input colour (r,g,b), tolerance
  "$py" - "$dir/fb/Xvfb_screen0" "$1" "$2" "$3" "$tools" "$here" <<'PY'
import sys
fb, wid, rgb, tolerance = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path[:0] = sys.argv[5:7]
import test_card
from window_pixels import window_pixels
x, y, w, h, pixel = window_pixels(fb, wid)
for line in test_card.check_centres(pixel, x, y, w, h, tuple(int(c) for c in rgb.split(',')), tolerance):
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
  pid=$!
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

  end_by_sigterm
  grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
  echo "quarrend window ($mode): the card, the title, the held key and the close seen"
}

run nogpu
run gpu

# QUARREND_MENU_KEYS plays Esc, Down, Up twice (past Resume to the last row, Quit, whatever the
# rows between) and Enter from the shown board's 300th frame on.
keys_run() {
  local home="$dir/keys"
  mkdir -p "$home/quarrend-recomp/Quarrend"
  out="$dir/keys.out"
  QUARREND_MENU_KEYS=esc,down,up,up,enter XDG_DATA_HOME="$home" "$quarrend" "$set_path" >"$out" 2>&1 &
  pid=$!
  expect "^quarrend: closed normally"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit $rc after the script's keys"
  grep -q '^quarrend: menu opened (board 1 at frame 3[0-9][0-9])' "$out" || fail "the menu didn't open at frame 300"
  grep -Eq '^quarrend: menu: Enter on "Quit" \(item [0-9]+ of [0-9]+ on ""\)$' "$out" || fail "Enter wasn't on Quit"
  echo "quarrend window (menu keys): the top page opened, Quit chosen, closed normally"
}
keys_run

# In a network namespace of its own (the game finder listens on its port on every address), the
# top page's "Network play" opens its page, "Host a game" its page, and "Start hosting" offers a
# game on this network: its page says so. SIGTERM leaves the game on the way out.
net_run() {
  local home="$dir/net"
  mkdir -p "$home/quarrend-recomp/Quarrend"
  out="$dir/net.out"
  if ! unshare -rn true 2>/dev/null; then
    echo "quarrend window (network play): skipped, no network namespace here"
    return
  fi
  QUARREND_MENU_KEYS=esc,down,enter,down,enter,down,down,enter XDG_DATA_HOME="$home" \
    unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$quarrend" "$set_path" >"$out" 2>&1 &
  pid=$!
  expect '^quarrend: menu: Enter on "Network play" (item 1 of [0-9]* on "")$'
  expect '^quarrend: menu: Enter on "Host a game" (item 1 of [0-9]* on "Network play")$'
  expect '^quarrend: menu: Enter on "Start hosting" (item 2 of [0-9]* on "Host a game")$'
  expect '^net: shown: Offered on this network: waiting for players$'
  grep -q "can't look for games" "$out" && fail "the game finder didn't open"
  end_by_sigterm
  grep -q '^quarrend: out of the network game: closed the game$' "$out" || fail "the game wasn't left at the end"
  grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
  echo "quarrend window (network play): Network play, Host a game, the offer on this network, left at the close"
}
net_run

# The host driver: QUARREND_TEST_HOST=2 with QUARREND_TEST_HOST_LAN offers a room on this network
# from the 300th frame, logs it and starts its game at once (alone in it).
driver_run() {
  local home="$dir/driver"
  mkdir -p "$home/quarrend-recomp/Quarrend"
  out="$dir/driver.out"
  unshare -rn true 2>/dev/null || return 0
  QUARREND_TEST_HOST=2 QUARREND_TEST_HOST_LAN=1 XDG_DATA_HOME="$home" \
    unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$quarrend" "$set_path" >"$out" 2>&1 &
  pid=$!
  expect '^quarrend: test room (LAN)$'
  expect 'the game starts: 2 cabinets'
  end_by_sigterm
  grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
  echo "quarrend window (host driver): the room offered on this network, logged and started"
}
driver_run
