#!/usr/bin/env bash
# Two quarrend processes play a room's game on the test card, in a network namespace of the test's
# own (the game finder listens on its port on every address) under its own Xvfb: A's host driver
# offers a room on this network and starts its game at once; B joins it in progress through the
# menu keys (Network play, Join a game, the room heard nearby, Join), catches up and
# takes its cabinet; each plays its cabinet with its own test bot. Board 1's RAM hashes of every
# frame are the same on both. Then either side leaves: at SIGTERM B says goodbye and A notes it
# left and plays on; or A leaves at QUARREND_TEST_LEAVE_AT, runs its own game again, and B hosts
# the room and plays on, each with the user's yes to reports writing its game's records for the
# project once (A by its leave, B at its close), and each one's recording replays to "the same"
# (qdev run-game --net-replay). Every program closes normally.
# The lobby part plays through the test lobby (fake_lobby.py over TLS), each program behind a
# seeded relay that loses, delays, reorders and copies: A offers a lobby room and logs its code, B
# joins and C watches it by the code, C's keys watching seat 2; with rollback, all three are the
# same to the frame. A leaves at frame 2400: B hosts the room, in the lobby too, and plays on with
# C watching; B's close then ends C's watching, and C runs its own game.
# The overlays part reads the network overlays off the screen while B stalls, stops and leaves.
# The gathering part: a room that frees a killed joiner's seat before its start, with the network
# game's save key, its menu and sound, its listing, its title and a put-back (see gathering below).
# The direct part links two programs' cabinets over an arcade-link room (direct-lost: B killed);
# link-overlays reads that room's panel off both windows, and A's while B is stopped.
# Each part (joiner-leaves, host-leaves, overlays, gathering, lobby, direct, direct-lost,
# link-overlays) runs in its own namespace and Xvfb.
# usage: quarrend_net_game_test.sh QUARREND QDEV BUILD_DIR PART [sanitized]
set -euo pipefail
if [ -z "${QUARREND_NET_GAME_NS:-}" ]; then
  unshare -rn true 2>/dev/null || { echo "skipped: no network namespace here"; exit 77; }
  export QUARREND_NET_GAME_NS=1
  # A socket folder of its own too, and an X server without lock files: one started in a user
  # namespace can't tell whether another display's lock is held, and could take that display and
  # remove the other server's socket. And a folder of its own for the keymaps Xvfb compiles: each
  # namespace's first display is :0, and two servers writing /var/lib/xkb/server-0.xkm at once fail
  # to start ("XKB: Failed to compile keymap"). The rest of /tmp stays as it is: a checkout may be
  # there.
  exec unshare -rnm sh -c 'mkdir -p -m 1777 /tmp/.X11-unix &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix &&
    { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } && /usr/sbin/ip link set lo up && exec bash "$@"' sh "$0" "$@"
fi
quarrend=$1 qdev=$2 build=$3 part=$4 sanitized=${5:-}
xvfb_args=(-nolock)  # root here, in the namespace; its displays are this namespace's own
source "$(dirname "$0")/window_test_common.sh"
# Three programs' catch-ups and hand-overs on a loaded machine: every wait up to four minutes.
expect_tries=4800
# A joiner catches up only while it runs faster than the room, which a sanitizer's build on a
# loaded machine may not: there the host spends 20 ms more on each frame.
host_pace=()
[ "$sanitized" = sanitized ] && host_pace=(QUARREND_TEST_PLAY_MS=0:20:1000000000)
forge_card_set "$build"

# The programs: `pid` is the one `expect` watches; all are ended at the end, by their ids, with
# the lobby part's test lobby and relays.
apid="" bpid="" cpid="" helpers=""
all_cleanup() {
  for p in $apid $bpid $cpid $helpers; do kill -KILL "$p" 2>/dev/null && { wait "$p" 2>/dev/null || true; }; done
  pid=""
  cleanup
}
trap all_cleanup EXIT
run=""  # the part under way: its programs' files are $dir/$run-a.out, -b.out (-c.out) and their hashes
fail_details() {
  for who in a b c; do
    [ -f "$dir/$run-$who.out" ] || continue
    echo "--- $run $who said:"
    tail -n "${tail_lines:-30}" "$dir/$run-$who.out"
  done
  if declare -F part_details >/dev/null; then part_details; fi
}
watch() {  # a, b or c
  out="$dir/$run-$1.out"
  case $1 in a) pid=$apid ;; b) pid=$bpid ;; c) pid=$cpid ;; esac
}
end() {  # a, b or c: SIGTERM, exit 0
  watch "$1"
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  case $1 in a) apid="" ;; b) bpid="" ;; c) cpid="" ;; esac
  pid=""
  [ "$rc" -eq 0 ] || fail "$1: exit $rc after SIGTERM"
  grep -q '^quarrend: closed normally' "$out" || fail "$1: no closing line"
}

common=(--net-rollback 0 --net-delay 1 "$set_path")
same_to() {  # two of a, b, c (a and b when none given)
  # (A difference fails hashes-diff: not the test, which waits for the frames to come.)
  { "$qdev" hashes-diff "$dir/$run-${1:-a}.hashes" "$dir/$run-${2:-b}.hashes" 2>/dev/null || true; } |
    sed -n 's/^the same to frame \([0-9]*\)$/\1/p'
}
# Waits until board 1 is the same on both to the frame (a sanitizer build runs slowly: the bound is
# generous), both still running.
same_until() {  # frame, two of a, b, c (a and b when none given)
  local to=0 x=${2:-a} y=${3:-b} out pid  # watch sets these here alone
  for _ in $(seq 960); do
    to=$(same_to "$x" "$y")
    [ "${to:-0}" -ge "$1" ] && return 0
    watch "$x"; kill -0 "$pid" || fail "$x ended while they played"
    watch "$y"; kill -0 "$pid" || fail "$y ended while they played"
    sleep 0.25
  done
  fail "board 1 the same on $x and $y only to frame ${to:-none}, not $1: $("$qdev" hashes-diff "$dir/$run-$x.hashes" "$dir/$run-$y.hashes" 2>&1 | head -n 5)"
}

# A hosts (its environment given), B joins in progress (with `b_env`'s variables); sets `taken`,
# B's cabinet's first frame.
b_env=()
room_settings=""  # settings.ini's text for both (printf's escapes); empty: none
play_room() {  # part's name, A's further VAR=VALUE...
  run=$1
  shift
  for who in a b; do
    mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"
    [ -z "$room_settings" ] || printf "$room_settings" >"$dir/$run-$who/quarrend-recomp/Quarrend/settings.ini"
  done
  env "${host_pace[@]}" "$@" QUARREND_TEST_HOST=2 QUARREND_TEST_HOST_LAN=1 QUARREND_TEST_BOT=11@400 \
    QUARREND_RAM_HASHES="0@0:$dir/$run-a.hashes" XDG_DATA_HOME="$dir/$run-a" "$quarrend" "${common[@]}" \
    >"$dir/$run-a.out" 2>&1 &
  apid=$!
  watch a
  expect '^quarrend: test room (LAN)$'
  expect '^quarrend: network game, seat 1 of 2, input delay 1$'

  # The Network play page starts listening for games; Left does nothing there while the room's
  # announcements come, and Join a game then lists the room first.
  local wait_keys
  wait_keys=$(printf 'left,%.0s' $(seq 16))
  env ${b_env[@]+"${b_env[@]}"} QUARREND_MENU_KEYS="esc,down,enter,${wait_keys}enter,enter,enter" QUARREND_TEST_BOT=22@400 \
    QUARREND_RAM_HASHES="0@0:$dir/$run-b.hashes" XDG_DATA_HOME="$dir/$run-b" "$quarrend" "${common[@]}" \
    >"$dir/$run-b.out" 2>&1 &
  bpid=$!
  watch b
  expect '^quarrend: menu: Enter on "Join" '
  expect '^quarrend: network game, seat 2 of 2, input delay 1 (joined in progress)$'
  expect '^quarrend: caught up at frame [0-9]*: our cabinet asked for$'
  expect '^quarrend: our cabinet ours from frame [0-9]*$'
  taken=$(sed -n 's/^quarrend: our cabinet ours from frame \([0-9]*\)$/\1/p' "$out" | head -n1)
  watch a
  expect "^net: seat 2 taken from frame $taken\$"
}

# The last whole frame of the one network game recording in a run's data folder (its ".state"
# beside it), or why there is none.
recorded_to() {
  local found
  found=$(find "$dir/$run-$1" -name 'net-game-*.inputs')
  [ "$(echo "$found" | grep -c .)" -eq 1 ] || { echo "recordings: ${found:-none}"; return 1; }
  [ -f "${found%.inputs}.state" ] || { echo "no state beside $found"; return 1; }
  "$py" - "$found" "$here/../run/tests" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import net_game
first, inputs, _ = net_game.read_recording(sys.argv[1])
print(first + len(inputs) - 1 if inputs else "no frames in " + sys.argv[1])
PY
}

joiner_leaves() {  # B leaves at its close; A plays on.
  play_room joiner-leaves
  same_until $((taken + 300))
  end b
  grep -q '^quarrend: out of the network game: closed the game$' "$dir/$run-b.out" || fail "b didn't leave the game at its close"
  watch a
  expect '^net: PLAYER left$'
  sleep 1
  kill -0 "$apid" || fail "a ended when b left"
  end a
  same=$("$qdev" hashes-diff "$dir/$run-a.hashes" "$dir/$run-b.hashes" 2>&1) || fail "the hashes differ: $same"
  echo "quarrend network game: B joined A's room in progress, its cabinet from frame $taken; board 1 the same on both to frame $(same_to); B left at its close, A played on"
}

# The game's records for the project in a's or b's outbox, read by python3's json: one "stats"
# (its "ended" as given; with "both" its two seats' round trips known, and the room's plan) and one
# "history".
records_of() {  # a or b, the "ended" wanted, [both]
  "$py" - "$dir/$run-$1/quarrend-recomp/Quarrend/saves/outbox" "$2" "${3:-}" <<'PY' || fail "$1's records for the project: see above"
import glob, json, sys
folder, ended, both = sys.argv[1:4]
stats, history = (sorted(glob.glob("%s/%s-*.json" % (folder, kind))) for kind in ("stats", "history"))
if len(stats) != 1 or len(history) != 1:
    sys.exit("%s: %d stats and %d history records, not one each" % (folder, len(stats), len(history)))
with open(stats[0]) as f:
    d = json.load(f)
trips = d["round_trips"]
if d["ended"] != ended or d["seats"] != 2 or len(trips) != 2 or (both and (min(trips) < 0 or d["room_plan"] is None)):
    sys.exit("stats: %s" % d)
with open(history[0]) as f:
    h = json.load(f)
if h.get("kind") != "history":
    sys.exit("history: %s" % list(h)[:6])
PY
}

host_leaves() {  # A leaves at frame $leave_at (long after B's cabinet is B's): B hosts and plays on, A its own game.
  # With the user's yes to reports (and a key), each writes its game's records once: A by its
  # leave, B by its close.
  room_settings='send_reports=2\n'
  export QUARREND_TEST_REPORT_KEY=8f3a000000000000000000000000000000000000000000000000000000000001
  play_room host-leaves QUARREND_TEST_LEAVE_AT="$leave_at"
  watch a
  # A sanitizer build runs the frames to there at a third of the game's speed: expect waits minutes.
  expect '^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame '
  expect '^quarrend: out of the network game: left$'
  watch b
  expect '^net: PLAYER left$'
  expect '^net: shown: The host left: you host the room now$'
  left=$(sed -n 's/^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame \([0-9]*\)$/\1/p' "$dir/$run-a.out")
  # A's boards stop as it leaves, once its picture of that frame is shown: the frame's own record
  # may not be written by then.
  same_until "$((left - 1))"
  sleep 2
  kill -0 "$apid" || fail "a ended when it left the room"
  kill -0 "$bpid" || fail "b ended when a left"
  end b
  end a
  # Every game is recorded from its first frame: A's to about where it left, B's (a joiner's) on past it.
  for who in a b; do
    grep -q '^net: this game recorded from frame [0-9]*: ' "$dir/$run-$who.out" || fail "$who: no recording's line"
  done
  a_to=$(recorded_to a) || fail "a: $a_to"
  b_to=$(recorded_to b) || fail "b: $b_to"
  case $a_to$b_to in *[!0-9]*) fail "a: $a_to; b: $b_to" ;; esac
  [ "$a_to" -ge "$((left - 120))" ] && [ "$b_to" -ge "$left" ] || fail "recorded to frame $a_to (a) and $b_to (b); a left at $left"
  # Each recording replays to its check values (a few seconds each; a sanitizer's build replays
  # only to the third multiple of 120 past its first frame).
  for who in a b; do
    base=$(find "$dir/$run-$who" -name 'net-game-*.inputs')
    base=${base%.inputs}
    to=()
    if [ "$sanitized" = sanitized ]; then
      first=$(od -An -tu8 -j16 -N8 "$base.inputs" | tr -d ' ')
      last=$([ "$who" = a ] && echo "$a_to" || echo "$b_to")
      to=(--to "$(( (first / 120 + 3) * 120 < last ? (first / 120 + 3) * 120 : last ))")
    fi
    replayed=$(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$qdev" run-game "$set_path" --net-replay "$base" "${to[@]}" 2>&1) ||
      fail "$who's recording replays: $(echo "$replayed" | tail -n 5)"
    verdict=$(echo "$replayed" | sed -n 's/^run-game: replay: //p' | tail -n 1)
    case $verdict in "the same as the recording to frame "[0-9]*) ;; *) fail "$who's recording replays: ${verdict:-$replayed}" ;; esac
    echo "quarrend network game: $who's recording replays $verdict"
  done
  echo "quarrend network game: recorded to frames $a_to (a) and $b_to (b)"
  same=$("$qdev" hashes-diff "$dir/$run-a.hashes" "$dir/$run-b.hashes" 2>&1) || fail "the hashes differ: $same"
  records_of a left both
  records_of b "closed the game"
  echo "quarrend network game: B's cabinet from frame $taken; A left at frame $left, B hosts the room now; board 1 the same on both to frame $(same_to); each wrote its game's records once"
}

# The overlays as A and B show them, read off the screen at the boxes qdev net-overlays gives for
# the window's size (tesseract reads the texts, upscaled twice): B's joining screen logged; A's
# link to B logged once; B's 1.5 s stall covers A's picture with "WAITING FOR PLAYER...", B stopped
# for 2 s with "CONNECTION LOST"; A's minute summary at 65 s (not in a sanitizer's build: the tables
# have it); B's leave dims its card on A with "LEFT", then "WAITING" without its name.
overlay_boxes() {  # name, the fixture's steps; prints the boxes file
  printf '{"steps": [%s]}\n' "$2" >"$dir/$1.json"
  "$qdev" net-overlays "$dir/$1.json" --size "$size" --boxes >"$dir/$1.boxes" || fail "qdev net-overlays $1"
  echo "$dir/$1.boxes"
}
# The text tesseract reads in a box of the window on a screen file, and whether the box holds a
# colour.
read_shot() {  # screen file, boxes file, box name, colour to look for (rrggbb) or "", [the text's colour]; prints "colour|text"
  "$py" - "$1" "$wid" "$2" "$3" "$4" "$dir" "${5:-}" "$here" <<'PY'
import subprocess, sys
screen, wid, boxes_file, name, colour, tmp, ink = sys.argv[1:8]
sys.path[:0] = [sys.argv[8]]
from window_pixels import window_pixels
from PIL import Image
x0, y0, w, h, pixel = window_pixels(screen, wid)
box = None
for line in open(boxes_file):
    parts = line.split()
    if line.startswith('box ') and ' '.join(parts[1:-4]) == name:
        box = [int(v) for v in parts[-4:]]
if not box:
    sys.exit('no box ' + name)
x, y, bw, bh = box
seen = ''
if colour:
    # The card's small text is blended into its outline at its edges: the colour is looked for
    # loosely, and a card's white (a player's) rules it out.
    rgb = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    inside = [pixel(x0 + x + i, y0 + y + j) for i in range(bw) for j in range(bh)]
    near = lambda p, c, d: all(abs(a - b) <= d for a, b in zip(p, c))
    if any(near(p, rgb, 24) for p in inside) and not any(near(p, (255, 255, 255), 16) for p in inside):
        seen = colour
img = Image.new('RGB', (bw, bh))
# Over the game's picture the text is read in its own colour alone, dark on light.
ink_rgb = tuple(int(ink[i:i + 2], 16) for i in (0, 2, 4)) if ink else None
for i in range(bw):
    for j in range(bh):
        p = pixel(x0 + x + i, y0 + y + j)
        if ink_rgb:
            p = (0, 0, 0) if all(abs(a - b) <= 60 for a, b in zip(p, ink_rgb)) else (255, 255, 255)
        img.putpixel((i, j), p)
img.resize((bw * 2, bh * 2)).save(tmp + '/crop.png')
text = subprocess.run(['tesseract', tmp + '/crop.png', '-', '--psm', '7'], capture_output=True, text=True).stdout
print(seen + '|' + ' '.join(text.split()))
PY
}
read_box() {  # the same of the screen as it is now, without the screen file
  cp "$dir/fb/Xvfb_screen0" "$dir/screen-now"
  read_shot "$dir/screen-now" "$@"
}
# The screen, copied as often as cp goes until a line is logged or for so many copies: a cover or a
# card shows for a second or a few, and reading one on a loaded machine takes longer than that.
# Sets `shots`: the last 7 copies taken before the line came, the latest last.
take_shots() {  # the line that ends them ("": none), the most copies
  shots=()
  local i
  for i in $(seq "$2"); do
    cp "$dir/fb/Xvfb_screen0" "$dir/shot-$((i % 8))"
    [ -n "$1" ] && grep -q -- "$1" "$out" && break
    shots+=("$dir/shot-$((i % 8))")
    # (An array's "${a[@]: -6}" is empty while it holds fewer than 6.)
    [ "${#shots[@]}" -le 7 ] || shots=("${shots[@]: -7}")
    sleep 0.05
  done
}
overlays() {
  b_env=(QUARREND_TEST_STALL=1500:1500 QUARREND_TEST_LEAVE_AT="$leave_at")
  # Side by side: B's window opens later and would lie over A's.
  for who in a b; do mkdir -p "$dir/overlays-$who/quarrend-recomp/Quarrend"; done
  printf 'window_w = 760\nwindow_h = 570\nwindow_x = 0\nwindow_y = 0\n' >"$dir/overlays-a/quarrend-recomp/Quarrend/settings.ini"
  printf 'window_w = 496\nwindow_h = 384\nwindow_x = 780\nwindow_y = 0\n' >"$dir/overlays-b/quarrend-recomp/Quarrend/settings.ini"
  play_room overlays
  watch b
  # The card's state is small and the host near: receiving it may pass before a rebuild sees it,
  # and the screen then shows the cabinet's set-up.
  expect '^quarrend: the joining screen shown (\(receiving\|seating\))$'
  expect '^quarrend: the joining screen off (the game shown)$'
  watch a
  wid=$(xdotool search --all --pid "$apid" --name '^Quarrend' | head -n1)
  size=$(xwininfo -id "$wid" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
  # As A shows them: both PCs tell the room they run every board and wait for inputs with delay 1.
  local status='"platform": 3, "boards": 1, "inputs": 1, "delay": 1' cover seats
  seats="{\"kind\": 2, $status}, {\"kind\": 4, \"name\": \"PLAYER\", \"rtt\": 1, \"path\": 1, $status}"
  cover=$(overlay_boxes cover "{\"at_ms\": 5000, \"game\": {\"exists\": true, \"in_room\": true, \"hosting\": true, \"seats\": [$seats],
    \"heard\": [-1, 10], \"turns\": [100, 50]}, \"shared\": {\"stalled_ms\": 800}}")
  grep -q '^  cover: WAITING FOR PLAYER...$' <("$qdev" net-overlays "$dir/cover.json") || fail "the fixture's cover isn't B's"

  # B's stall: A waits for it. The screen is copied while the cover is logged and read after.
  expect '^cover: WAITING FOR PLAYER\.\.\.$'
  take_shots '^cover: (none)$' 200
  local cover_shots=(${shots[@]+"${shots[@]}"})
  expect '^cover: (none)$'

  # B stopped for 2 s, its network thread too: under the 3 s after which the room lets it go.
  kill -STOP "$bpid"
  sleep 2
  kill -CONT "$bpid"
  expect '^cover: CONNECTION LOST · RECONNECTING\.\.\.$'
  [ "$(grep -c '^net: PLAYER (seat 2): on this network, [0-9]* ms there and back$' "$out")" -eq 1 ] ||
    fail "A logged B's link $(grep -c '^net: PLAYER (seat 2): ' "$out") times, not once"

  # The first copy may come before the cover is drawn: the latest first.
  local read="" covered="" i
  for ((i = ${#cover_shots[@]} - 1; i >= 0; i--)); do
    read=$(read_shot "${cover_shots[$i]}" "$cover" swtext "")
    # The cover's line spans the window: the panel's cards on its row are read too.
    case ${read#*|} in *"WAITING FOR PLAYER..."*) covered=1; break ;; esac
  done
  [ -n "$covered" ] || fail "tesseract read \"${read#*|}\" on the cover of A's picture (${#cover_shots[@]} copies)"

  if [ "$sanitized" != sanitized ]; then
    expect '^net: the last minute: waiting for inputs; seat 2 PLAYER: on this network, [0-9]* ms; time sync [0-9]* frames slowed, [0-9]* sooner; input delay 1$'
  fi

  # B leaves: its card on A is dim and says LEFT within a second, then WAITING without the name.
  local card
  card=$(overlay_boxes card "{\"game\": {\"exists\": true, \"in_room\": true, \"hosting\": true, \"seats\": [$seats]}},
    {\"at_ms\": 1000, \"game\": {\"seats\": [{}, {\"kind\": 5, \"left\": true}]}}")
  watch b
  expect '^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame '
  watch a
  expect '^net: PLAYER left$'
  local left_at
  left_at=$(date +%s%3N)
  take_shots "" 15
  local seen=""
  for ((i = ${#shots[@]} - 1; i >= 0; i--)); do
    read=$(read_shot "${shots[$i]}" "$card" "seat 2P" 9a9a9a)
    case $read in 9a9a9a\|*LEFT*) seen=1; break ;; esac
  done
  [ -n "$seen" ] || fail "A's seat-2 card reads \"$read\" a second after B left, not dim with LEFT"
  # Its 4 s as LEFT run on A's clock from the rebuild that saw it leave.
  local waited=$(($(date +%s%3N) - left_at))
  [ "$waited" -lt 4500 ] && sleep "$(printf '%d.%03d' $(((4500 - waited) / 1000)) $(((4500 - waited) % 1000)))"
  for _ in $(seq 6); do
    read=$(read_box "$card" "seat 2P" 9a9a9a)
    case $read in 9a9a9a\|*WAITING*) break ;; esac
    sleep 0.3
  done
  case $read in 9a9a9a\|*WAITING*) ;; *) fail "A's seat-2 card reads \"$read\" 4 s after B left, not WAITING" ;; esac
  case $read in *PLAYER*) fail "A's seat-2 card still names B: $read" ;; esac
  end b
  end a
  echo "quarrend network game overlays: B's joining screen, A's link line once, WAITING FOR PLAYER read on A's cover," \
    "CONNECTION LOST while B stopped, $( [ "$sanitized" = sanitized ] || echo 'the minute summary, ')B's card LEFT then WAITING"
}

# The gathering part's checks, each on the room's running game.
window_of() {  # a pid, [a pattern of its title]: its window
  local wid=""
  for _ in $(seq 600); do
    wid=$(xdotool search --all --pid "$1" --name "${2:-^Quarrend}" 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window of $1 titled ${2:-^Quarrend}"
  echo "$wid"
}
# Escape opens the menu, or goes back a page in it until it closes (a driver or the key script may
# have left pages open); waits for the line it logs and sets `menu_line` to it.
menu_lines() { grep -c '^quarrend: menu \(opened\|closed\) ' "$out" || true; }
toggle_menu() {  # a or c
  watch "$1"
  local wid before
  wid=$(window_of "$pid")
  before=$(menu_lines)
  for _ in $(seq 10); do
    xdotool key --window "$wid" Escape
    for _ in $(seq 10); do
      [ "$(menu_lines)" -gt "$before" ] && break 2
      sleep 0.05
    done
  done
  [ "$(menu_lines)" -gt "$before" ] || fail "$1: Escape logged no menu line"
  menu_line=$(grep '^quarrend: menu \(opened\|closed\) ' "$out" | tail -n1)
}
close_menu() {  # a or c
  watch "$1"
  case $(grep '^quarrend: menu \(opened\|closed\) ' "$out" | tail -n1 || true) in *opened*) toggle_menu "$1" ;; esac
}
# The menu's lines name the watched board at the running frame: between the frames A had run just
# before and just after the key (within the input delay and a picture; C runs in step with A).
menu_names_the_running_frame() {  # a or c, the watched board's number
  local before after frame
  before=$(same_to a a)
  toggle_menu "$1"
  after=$(same_to a a)
  case $menu_line in
    "quarrend: menu "*" (board $2 at frame "*")") ;;
    *) fail "$1: the menu's line doesn't name board $2: $menu_line" ;;
  esac
  frame=${menu_line##* at frame }
  frame=${frame%)}
  [ "$frame" -ge "$((before - 60))" ] && [ "$frame" -le "$((after + 60))" ] ||
    fail "$1: '$menu_line' while the room ran frames $before to $after"
}
# A's sound while its menu is open: SDL's disk driver writes what the device plays, silence while it
# is paused; the card's tones (one each 30 frames) must go on in the bytes written meanwhile.
sound_goes_on_under_the_menu() {
  local sound=$dir/$run-a.sound from to
  toggle_menu a
  case $menu_line in *opened*) ;; *) toggle_menu a ;; esac
  from=$(stat -c %s "$sound")
  sleep 2
  to=$(stat -c %s "$sound")
  toggle_menu a
  [ "$to" -gt "$((from + 48000))" ] || fail "a's sound stream stood still under the menu ($from to $to bytes)"
  "$py" - "$sound" "$from" "$to" <<'PY' || fail "a's sound went silent under its menu"
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.seek(int(sys.argv[2]) // 2 * 2)
    data = f.read((int(sys.argv[3]) - int(sys.argv[2])) // 2 * 2)
loud = sum(1 for (v,) in struct.iter_unpack("<h", data) if abs(v) > 256)
print("a's sound under its menu: %d of %d samples not silent" % (loud, len(data) // 2))
sys.exit(0 if loud > 1000 else 1)
PY
}
# C's window title: the rate of the boards that run, not 0.0.
title_rate() {  # a or c
  watch "$1"
  local wid name rate
  wid=$(window_of "$pid")
  sleep 2
  name=$(xdotool getwindowname "$wid")
  rate=$(echo "$name" | sed -n 's/^Quarrend: Mirrowen  (\([0-9.]*\) fps)$/\1/p')
  [ -n "$rate" ] || fail "$1's title: $name"
  "$py" -c "import sys; sys.exit(0 if float('$rate') >= float('$2') else 1)" || fail "$1's title: $name (at least $2 fps)"
  echo "$1's title: $name"
}

# A's room gathers until CID has its seat: BEN joins and is killed before the start, A frees his
# seat once he has been quiet 3 s, and CID takes it; the game starts. A and C poke the game's mode at
# the same frame (the card has no stage, nor a difficulty to tell), and A's room tells its session
# the place; A saves every
# cabinet with --net-save-key, which qdev save-info reads; A's menu leaves its sound playing; the
# menu's lines and C's title follow the running frames; a fill on C alone puts it out of step, and
# C is put back in step with the host. Board 1 is the same on both to the end (from the put-back).
# About a minute in release (the fill at frame 800, 700 under the sanitizers, after the save).
gathering() {
  run=gathering
  local poke_at=200 fill_at=800 keys
  [ "$sanitized" = sanitized ] && fill_at=700
  for who in a b c; do mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"; done
  printf 'player_name=ANN\nwindow_w = 496\nwindow_h = 384\nwindow_x = 20\nwindow_y = 30\n' \
    >"$dir/$run-a/quarrend-recomp/Quarrend/settings.ini"
  printf 'player_name=BEN\nwindow_w = 496\nwindow_h = 384\nwindow_x = 640\nwindow_y = 30\n' \
    >"$dir/$run-b/quarrend-recomp/Quarrend/settings.ini"
  printf 'player_name=CID\n' >"$dir/$run-c/quarrend-recomp/Quarrend/settings.ini"
  QUARREND_TEST_HOST=2 QUARREND_TEST_HOST_LAN=1 QUARREND_TEST_HOST_START_WITH=CID QUARREND_TEST_BOT=11@400 \
    QUARREND_TEST_POKE="0:10400a=07@$poke_at" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/$run-a.sound" \
    QUARREND_RAM_HASHES="0@0:$dir/$run-a.hashes" XDG_DATA_HOME="$dir/$run-a" "$quarrend" --net-save-key \
    "${common[@]}" >"$dir/$run-a.out" 2>&1 &
  apid=$!
  watch a
  expect '^quarrend: test room (LAN)$'
  expect "^quarrend: the room's seats: ANN, (free)$"
  # Join a game through the menu, as in the other parts.
  keys="esc,down,enter,$(printf 'left,%.0s' $(seq 16))enter,enter,enter"
  QUARREND_MENU_KEYS="$keys" XDG_DATA_HOME="$dir/$run-b" "$quarrend" "${common[@]}" >"$dir/$run-b.out" 2>&1 &
  bpid=$!
  expect "^quarrend: the room's seats: ANN, BEN$"
  kill -KILL "$bpid"
  wait "$bpid" 2>/dev/null || true
  bpid=""
  local killed gone
  killed=$(date +%s%N)
  expect '^net: BEN left$'
  gone=$(date +%s%N)
  # Quiet 3 s from his last datagram. On a loaded machine BEN may have sent nothing for a while
  # before the kill (a TSan run once saw 2.2 s): the lower bound only says the seat waited.
  local freed_ms=$(((gone - killed) / 1000000))
  [ "$freed_ms" -ge 1000 ] && [ "$freed_ms" -le 10000 ] || fail "BEN's seat freed $freed_ms ms after he was killed"
  for _ in $(seq 200); do
    [ "$(grep -c "^quarrend: the room's seats: ANN, (free)$" "$out")" -ge 2 ] && break
    sleep 0.05
  done
  [ "$(grep -c "^quarrend: the room's seats: ANN, (free)$" "$out")" -ge 2 ] || fail "BEN's seat not shown free again"
  QUARREND_MENU_KEYS="$keys" QUARREND_TEST_BOT=22@400 QUARREND_TEST_POKE="0:10400a=07@$poke_at" \
    QUARREND_TEST_FILL="300010+40@$fill_at" QUARREND_RAM_HASHES="0@0:$dir/$run-c.hashes" XDG_DATA_HOME="$dir/$run-c" \
    "$quarrend" "${common[@]}" >"$dir/$run-c.out" 2>&1 &
  cpid=$!
  expect '^net: CID joined, seat 2$'
  expect "^quarrend: QUARREND_TEST_HOST_START_WITH: every seat taken, CID's too: the game starts$"
  expect '^quarrend: network game, seat 1 of 2, input delay 1$'
  watch c
  expect '^quarrend: network game, seat 2 of 2, input delay 1$'
  watch a
  expect "^quarrend: test poke, board 0 10400a = 07 at frame $poke_at$"
  expect "^net: the room's listing: .* (area [0-9]*)$"
  same_until $((poke_at + 60)) a c

  # The save of every cabinet, on the key; qdev save-info reads it; both stay the same past it.
  close_menu a
  xdotool key --window "$(window_of "$apid")" F9
  expect '^quarrend: saving every cabinet at the end of a frame (quarrend-net-<frame>.state)$'
  expect '^Saved .*/quarrend-net-[0-9]*\.state: 2 linked boards, '
  local state saved
  state=$(sed -n 's/^Saved \(.*\/quarrend-net-[0-9]*\.state\): 2 linked boards, .*/\1/p' "$out" | head -n1)
  "$qdev" save-info "$state" >"$dir/$run-save-info.out" 2>&1 || fail "qdev save-info on $state: $(cat "$dir/$run-save-info.out")"
  grep -q '^  2 linked boards:' "$dir/$run-save-info.out" || fail "qdev save-info: $(cat "$dir/$run-save-info.out")"
  saved=${state##*quarrend-net-}
  saved=${saved%.state}
  same_until $((saved + 120)) a c

  # C's first: its fill may come meanwhile.
  menu_names_the_running_frame c 2
  if [ "$sanitized" = sanitized ]; then title_rate c 0.1; else title_rate c 20; fi
  sound_goes_on_under_the_menu
  menu_names_the_running_frame a 1

  # C put out of step, then back in step with the host.
  watch c
  expect "^quarrend: test fill, board 0 00300010+40 at frame $fill_at$"
  expect '^quarrend: put back in step with the host (frame [0-9]*)$'
  local back to
  back=$(sed -n 's/^quarrend: put back in step with the host (frame \([0-9]*\))$/\1/p' "$out" | head -n1)
  [ "$back" -gt "$fill_at" ] || fail "c put back at frame $back, before the fill at $fill_at"
  # The put-back frame's own record on C is the one it ran out of step: the boards start again
  # from the host's state after it.
  for _ in $(seq 960); do
    to=$({ "$qdev" hashes-diff --from $((back + 1)) "$dir/$run-a.hashes" "$dir/$run-c.hashes" 2>/dev/null || true; } |
      sed -n 's/^the same to frame \([0-9]*\)$/\1/p')
    [ "${to:-0}" -ge $((back + 120)) ] && break
    sleep 0.25
  done
  [ "${to:-0}" -ge $((back + 120)) ] ||
    fail "after the put-back: $("$qdev" hashes-diff --from $((back + 1)) "$dir/$run-a.hashes" "$dir/$run-c.hashes" 2>&1)"
  end c
  end a
  echo "quarrend gathering: BEN's seat free $freed_ms ms after his kill, CID took it;" \
    "$(grep "^net: the room's listing: " "$dir/$run-a.out" | head -n1 | cut -c6-); saved $state at frame $saved;" \
    "C put back at frame $back, board 1 the same to frame $to"
}

# The lobby part's helpers: the test lobby, and a seeded relay in front of each program.
lobby_record() { echo "$dir/lobby.jsonl"; }
start_lobby() {
  "$py" -c 'import websockets' 2>/dev/null || { echo "skipped: python3-websockets is not installed"; exit 77; }
  # Made here: the lobby's shell may not have opened it yet when the first look below reads it.
  : >"$dir/lobby.out"
  "$py" "$here/../net/lobby/tests/fake_lobby.py" --cert "$dir/cert" --record "$(lobby_record)" \
    >"$dir/lobby.out" 2>"$dir/lobby.log" &
  helpers="$helpers $!"
  local port=""
  for _ in $(seq 1200); do
    port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$dir/lobby.out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || fail "the test lobby didn't listen: $(cat "$dir/lobby.log")"
  export QUARREND_TEST_LOBBY_URL="wss://127.0.0.1:$port/v1/lobby" QUARREND_TEST_LOBBY_CA="$dir/cert/cert.pem"
}
# The session port the watched program gave the lobby, as `port`: its "host", or its "join" as a
# player or to watch.
session_port() {  # host | join | watch
  port=""
  for _ in $(seq 2400); do
    port=$("$py" - "$(lobby_record)" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    if not line.startswith("{"):
        continue
    m = json.loads(line)
    kind = "watch" if m.get("t") == "join" and m.get("watch") else m.get("t")
    if kind == sys.argv[2] and "takeover" not in m:
        print(m["port"])
        break
PY
)
    [ -n "$port" ] && break
    kill -0 "$pid" || fail "it ended before it reached the lobby"
    sleep 0.05
  done
  [ -n "$port" ] || fail "no \"$1\" in the lobby's record"
}
# Each program's only candidate is its relay's port (fixed: nothing else listens in the namespace),
# and the relay passes what comes there, with losses and delays of its seed, to the program's port.
relay_port() { case $1 in a) echo 21001 ;; b) echo 21002 ;; c) echo 21003 ;; esac; }
relay_pids=""
start_relay() {  # a, b or c, its program's session port
  local n
  n=$(relay_port "$1")
  "$qdev" udp-relay "127.0.0.1:$n" "127.0.0.1:$2" --seed $((seed + n)) --loss 2 --delay 4 --jitter 3 --reorder 1 \
    --dup 1 >"$dir/$run-relay-$1.out" 2>&1 &
  helpers="$helpers $!"
  relay_pids="$relay_pids $!"
}
part_details() {
  [ "$run" = lobby ] || return 0
  echo "--- the relays' seeds: $((seed + 21001)), $((seed + 21002)), $((seed + 21003)); the lobby's record:"
  cut -c1-300 "$(lobby_record)" 2>/dev/null | tail -n 20
}
# C's keys once it watches: Esc until the menu that its watch driver opened is closed (the menu
# takes every key), then 2 to watch seat 2. A key script from C's start can't know when the
# watching begins.
watch_seat_2() {
  local wid="" menu
  for _ in $(seq 600); do
    wid=$(xdotool search --all --pid "$cpid" --name '^Quarrend' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "c has no window"
  for _ in $(seq 480); do
    grep -q '^quarrend: watching seat 2$' "$out" && return 0
    kill -0 "$cpid" || fail "c ended before it watched seat 2"
    menu=$(grep '^quarrend: menu \(opened\|closed\) ' "$out" | tail -n1 || true)
    case $menu in
      *opened*) xdotool key --window "$wid" Escape ;;
      *) xdotool key --window "$wid" 2 ;;
    esac
    sleep 0.5
  done
  fail "c doesn't watch seat 2 after its keys"
}
lobby_program() {  # a, b or c, VAR=VALUE...
  local who=$1
  shift
  mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"
  env "$@" QUARREND_TEST_CANDIDATES="127.0.0.1:$(relay_port "$who")" \
    QUARREND_RAM_HASHES="0@0:$dir/$run-$who.hashes" XDG_DATA_HOME="$dir/$run-$who" \
    "$quarrend" --net-rollback 12 --net-delay 1 "$set_path" >"$dir/$run-$who.out" 2>&1 &
  case $who in a) apid=$! ;; b) bpid=$! ;; c) cpid=$! ;; esac
  watch "$who"
}
# C's pictures of the first frames from each of $shot_at on that it showed (it watched seat 2 by
# then): the card, its input rectangle in the colour of B's bot's presses two frames before (white
# released, red off for a coin or start, blue off for any other press): the input delay of a frame
# and the picture's number, the frames run when it was drawn, put a press two frames before the
# first picture that shows it. The bot presses from frame 2661 to 2664 alone: a picture a frame
# early or late in its inputs would be white in one of the two.
card_shots_of_seat_2() {
  local shots shot watched check=() colour frame
  shots=$(sed -n 's/^screenshot: \(.*\.png\)$/\1/p' "$dir/$run-c.out")
  [ "$(echo "$shots" | grep -c .)" -eq 2 ] || fail "c wrote $(echo "$shots" | grep -c .) pictures, not one at each of $shot_at"
  watched=$(grep -n '^quarrend: watching seat 2$' "$dir/$run-c.out" | head -n1 | cut -d: -f1)
  [ "${watched:-0}" -gt 0 ] && [ "$watched" -lt "$(grep -n '^screenshot: ' "$dir/$run-c.out" | head -n1 | cut -d: -f1)" ] ||
    fail "c's pictures came before it watched seat 2"
  for shot in $shots; do
    frame=${shot##*quarrend-}
    frame=${frame%.png}
    shot_frames="$shot_frames $frame"
    colour=$("$py" - "$("$qdev" bot-presses 22 --seat 1 --from 400 --frames "$frame")" "$((frame - 2))" <<'PY'
import sys
frame, system, player = int(sys.argv[2]), False, False
for entry in sys.argv[1].split(","):
    name, at = entry.split("@")
    first, frames = (int(n) for n in at.split(":"))
    if first <= frame < first + frames:
        system, player = system or name in ("coin", "start"), player or name not in ("coin", "start")
print("%02x%02x%02x" % (0 if system else 255, 255, 0 if player else 255))
PY
)
    check+=(--input "$colour" "$shot")
  done
  "$py" "$here/../m3/rom/tests/tools/test_card.py" check "${check[@]}" >"$dir/card-check.out" 2>&1 ||
    fail "c's pictures aren't the card with B's inputs two frames before (${check[*]}): $(head -n 5 "$dir/card-check.out")"
}
ended_banner() {
  local since=$SECONDS banner read
  wid=$(xdotool search --all --pid "$cpid" --name '^Quarrend' | head -n1)
  size=$(xwininfo -id "$wid" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
  banner=$(overlay_boxes banner '{"at_ms": 1000, "banner": "THE GAME YOU WATCHED ENDED", "banner_until_ms": 6000}')
  sleep 1
  read=$(read_box "$banner" head "" ffd34a)
  case ${read#*|} in *"THE GAME YOU WATCHED ENDED"*) ;; *) fail "c's room line reads \"${read#*|}\" a second after its watching ended" ;; esac
  local left=$((7 - (SECONDS - since)))
  [ "$left" -gt 0 ] && sleep "$left"
  read=$(read_box "$banner" head "" ffd34a)
  case ${read#*|} in *"WATCHED ENDED"*) fail "c's room line still reads the banner 7 s after its watching ended" ;; esac
}
# Three programs through the lobby, each behind its relay: A hosts and leaves at frame $leave_at,
# B joins and hosts the room after it, C watches seat 2; then B closes and C's watching ends.
through_the_lobby() {
  run=lobby
  seed=$(( $(date +%s%N) / 1000 % 100000 ))
  start_lobby
  lobby_program a "${host_pace[@]}" QUARREND_TEST_HOST=2 QUARREND_TEST_LEAVE_AT="$leave_at" QUARREND_TEST_BOT=11@400
  expect '^quarrend: test room R[0-9]*$'
  code=$(sed -n 's/^quarrend: test room \(R[0-9]*\)$/\1/p' "$out")
  session_port host
  start_relay a "$port"
  expect '^quarrend: network game, seat 1 of 2, input delay 1$'

  lobby_program b QUARREND_TEST_JOIN="$code" QUARREND_TEST_BOT=22@400
  session_port join
  start_relay b "$port"
  lobby_program c QUARREND_TEST_WATCH="$code" QUARREND_TEST_BOT=33@400 QUARREND_TEST_SHOT_AT="$shot_at"
  session_port watch
  start_relay c "$port"
  watch b
  expect '^quarrend: network game, seat 2 of 2, input delay 1 (joined in progress)$'
  expect '^quarrend: our cabinet ours from frame [0-9]*$'
  taken=$(sed -n 's/^quarrend: our cabinet ours from frame \([0-9]*\)$/\1/p' "$out" | head -n1)
  watch a
  expect "^net: seat 2 taken from frame $taken\$"
  watch c
  expect '^quarrend: watching a network game of 2 cabinets (in progress)$'
  watch_seat_2
  same_until $((taken + 120)) a b
  same_until $((taken + 120)) a c

  # A leaves: B hosts the room, in the lobby too, and B and C play on.
  watch a
  expect '^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame '
  expect '^quarrend: out of the network game: left$'
  expect '^quarrend: seat 1.s board kept as this computer.s cabinet$'
  left=$(sed -n 's/^quarrend: QUARREND_TEST_LEAVE_AT: leaving the room at frame \([0-9]*\)$/\1/p' "$out")
  watch b
  expect '^net: PLAYER left$'
  expect '^net: shown: You host the room now$'
  same_until $((left + 300)) b c
  kill -0 "$apid" || fail "a ended when it left the room"

  # B closes: its leave at the close ends C's watching, and C runs its own game.
  end b
  grep -q '^quarrend: out of the network game: closed the game$' "$dir/$run-b.out" || fail "b didn't leave the game at its close"
  watch c
  expect '^notice: THE GAME YOU WATCHED ENDED$'
  expect '^quarrend: out of the network game: the host closed the room$'
  # The banner on C's room line: there at 1 s, gone at 7 s.
  ended_banner
  sleep 2
  kill -0 "$cpid" || fail "c ended when its watching did"
  end c
  end a
  # A ran a few frames of its own guesses past its leaving, which the room never played: board 1
  # is the same on A as on B and C up to there (its boards stop as it leaves, so the leave frame's
  # own record may be missing); on B and C at every frame.
  for who in b c; do
    same=$("$qdev" hashes-diff "$dir/$run-a.hashes" "$dir/$run-$who.hashes" 2>&1 || true)
    case $same in
      "the same to frame "*) to=${same#the same to frame } ;;
      "frame "*" differs first "*) to=${same#frame }; to=$((${to%% *} - 1)) ;;
      *) fail "a and $who: $same" ;;
    esac
    [ "$to" -ge "$((left - 1))" ] || fail "a and $who: $same (a left at frame $left)"
  done
  same=$("$qdev" hashes-diff "$dir/$run-b.hashes" "$dir/$run-c.hashes" 2>&1) || fail "the hashes of b and c differ: $same"
  ! grep -h '^net: out of step with ' "$dir/$run-"[abc].out || fail "a program fell out of step"
  for p in $relay_pids; do kill -INT "$p"; done
  for p in $relay_pids; do wait "$p" || true; done
  "$py" - "$(lobby_record)" "$code" <<'PY' || fail "the lobby's record: see above"
import json, sys
sent = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
of = lambda t, messages: [m for m in messages if m.get("t") == t]
hosts, joins = of("host", sent), of("join", sent)
bad = []
if [bool(m.get("takeover")) for m in hosts] != [False, True] or hosts[1].get("takeover") != sys.argv[2]:
    bad.append("the hosts: %s" % hosts)
if sorted(bool(m.get("watch")) for m in joins) != [False, True]:
    bad.append("the joins: %s" % joins)
# A's: the listing, the start's own update (the game started, one seat taken) and the listing
# once B was taken; B's, once it hosts.
takeover = sent.index(hosts[-1]) if len(hosts) == 2 else len(sent)
a_s, b_s = of("update", sent[:takeover]), of("update", sent[takeover:])
started = [m for m in a_s if m == {"t": "update", "taken": 1, "started": True}]
if len(started) != 1 or not a_s or a_s[-1].get("taken") != 2 or a_s[-1].get("started") is not True:
    bad.append("A's updates: %s" % a_s)
if [m.get("started") for m in b_s] != [True]:
    bad.append("B's updates: %s" % b_s)
if bad:
    sys.exit("\n".join(bad))
PY
  card_shots_of_seat_2
  echo "quarrend through the lobby: A hosted $code, B's cabinet from frame $taken, C watched seat 2 (its pictures of" \
    "frames$shot_frames the card with B's inputs);" \
    "A left at frame $left, B hosted; board 1 the same on A, B and C to frame $(same_to b c)"
  for who in a b c; do tail -n1 "$dir/$run-relay-$who.out"; done
}

# The arcade link: A's direct driver hosts a room of two on this network, B's joins the room it
# hears, both ready; A starts it a second after B is seated (the room's announcement, heard by a
# python3 listener too, carries qdev game-id's link identity). Each runs its one cabinet of the link
# program linked through the room and logs the link's numbers 10 s on. The link entry of B's card
# shows A's input word: white with nothing pressed, yellow while A's Z (a player input) is held
# (the windows lie apart: the screen file shows only the one on top). Then B leaves by the quit's "Leave" (direct), or is killed (direct-lost): A logs it and plays
# on, with no hang filed for its board's 10 s wait on the silent link.
link_started() {
  run=$1
  link_set="$dir/link.zip"
  [ -f "$link_set" ] || "$py" "$tools/make_synthetic_set.py" "$link_set" --program link >/dev/null
  for who in a b; do mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"; done
  printf 'player_name=ANN\nwindow_w = 496\nwindow_h = 384\nwindow_x = 20\nwindow_y = 30\n' \
    >"$dir/$run-a/quarrend-recomp/Quarrend/settings.ini"
  printf 'player_name=BEN\nwindow_w = 496\nwindow_h = 384\nwindow_x = 640\nwindow_y = 30\n' \
    >"$dir/$run-b/quarrend-recomp/Quarrend/settings.ini"
  # A listener of our own hears the room's announcements (port 47327, shared as the finder shares
  # it) and keeps the first one's build id: kind 13 after "QD", then the id, little-endian.
  "$py" - "$dir/$run-announced" <<'PY' &
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 47327))
s.settimeout(120)
while True:
    data = s.recv(2048)
    if len(data) >= 11 and data[:3] == b"QD\x0d":
        break
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%016x\n" % struct.unpack_from("<Q", data, 3))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
PY
  helpers="$helpers $!"
  sleep 0.2  # bound before A's first announcement
  QUARREND_TEST_DIRECT=host:2 QUARREND_TEST_DIRECT_HOLD=1 XDG_DATA_HOME="$dir/$run-a" "$quarrend" "$link_set" \
    >"$dir/$run-a.out" 2>&1 &
  apid=$!
  QUARREND_TEST_DIRECT=join XDG_DATA_HOME="$dir/$run-b" "$quarrend" "$link_set" >"$dir/$run-b.out" 2>&1 &
  bpid=$!
  watch a
  expect '^quarrend: direct: link 1-2: [0-9.]* ms one way, spread [0-9.]* ms, [A-Z ]*$'
  # B heard the room, so its announcement came: its build id is the link identity qdev game-id
  # gives the set (from A's translation cache).
  for _ in $(seq 100); do [ -f "$dir/$run-announced" ] && break; sleep 0.1; done
  [ -f "$dir/$run-announced" ] || fail "no announcement heard on port 47327"
  local identity
  identity=$(XDG_DATA_HOME="$dir/$run-a" "$qdev" game-id "$link_set" 2>/dev/null | sed -n 's/^link identity: //p')
  [ -n "$identity" ] && [ "$(cat "$dir/$run-announced")" = "$identity" ] ||
    fail "the room announced build $(cat "$dir/$run-announced"), not qdev game-id's link identity ${identity:-(none)}"
  expect '^quarrend: direct: the game starts, seat 1 of 2$'
  watch b
  expect '^quarrend: direct: the game starts, seat 2 of 2$'
}
# A program's game window (the start screen's went before it).
game_window_of() {  # a pid
  window_of "$1" '^Quarrend: Mirrowen'
}
# The link entry's colour in B's window (r,g,b), retried for two seconds until it is the one given.
link_entry_is() {  # colour, what
  local wid got=""
  wid=$(game_window_of "$bpid")
  for _ in $(seq 40); do
    got=$("$py" - "$dir/fb/Xvfb_screen0" "$wid" "$tools" "$here" <<'PY'
import sys
fb, wid = sys.argv[1], sys.argv[2]
sys.path[:0] = sys.argv[3:5]
import test_card, test_link
from window_pixels import window_pixels
x, y, w, h, pixel = window_pixels(fb, wid)
_, col, row, cols, rows, _ = test_link.LINK_RECTANGLE
cx, cy = (col + cols / 2) * test_card.TILE, (row + rows / 2) * test_card.TILE
print("%d,%d,%d" % pixel(x + int(cx * w / test_card.WIDTH), y + int(cy * h / test_card.HEIGHT))[:3])
PY
)
    [ "$got" = "$1" ] && return 0
    sleep 0.05
  done
  fail "B's link entry $2: $got, not $1"
}
direct_link() {  # direct or direct-lost
  link_started "$1"
  for who in a b; do
    watch $who
    expect '^quarrend: direct: [0-9]* exchanged, [0-9]* stalled over 1 ms, '
  done
  link_entry_is 255,255,255 "with nothing pressed on A"
  local awid
  awid=$(game_window_of "$apid")
  xdotool windowfocus --sync "$awid" 2>/dev/null || true
  xdotool keydown z
  link_entry_is 255,255,0 "while A's Z is held"
  xdotool keyup z
  link_entry_is 255,255,255 "once A's Z is let go"
  local how
  if [ "$1" = direct ]; then
    # The quit during the room's game asks first: Leave, then the quit goes on.
    local bwid
    bwid=$(game_window_of "$bpid")
    xdotool windowfocus --sync "$bwid" 2>/dev/null || true
    watch b
    xdotool key Escape
    expect '^quarrend: menu opened '
    for k in Down Up Up Return; do xdotool key "$k"; sleep 0.2; done
    sleep 0.5
    for k in Down Return; do xdotool key "$k"; sleep 0.2; done
    expect '^quarrend: direct: out of the room$'
    watch a
    expect "^quarrend: direct: BEN left the game$"
    how="left by Leave"
  else
    kill -KILL "$bpid"
    wait "$bpid" 2>/dev/null || true
    bpid=""
    watch a
    expect "^quarrend: direct: BEN's connection was lost$"
    how="was killed"
  fi
  # A plays on past its 10 s wait, and files no hang for it.
  sleep 3
  kill -0 "$apid" || fail "A ended"
  if grep -q '^problem: hang' "$dir/$run-a.out"; then fail "A filed a hang"; fi
  echo "quarrend arcade link: A hosted, B joined by the room it heard, both ran linked (A's Z seen in B's" \
    "link entry); B $how, A played on"
}

# The arcade link's panel as both PCs of a linked game show it, read off the screen at the boxes
# qdev net-overlays gives for each window's size: the room line "ARCADE LINK · LAN", this PC's card
# "YOU" in its yellow and the other's name, and, once the link program's cabinets exchange their
# frames, the status line "ARCADE SPEED" in green (a sanitizer's build may run under 98 %: there its
# "% SPEED" line counts too). Then B is stopped for 3 s: A, waiting for it, says "WAITING FOR
# PLAYER · N S LEFT" in red, B's card dim with "WAITING"; B goes on, and A hasn't lost it.
link_overlays() {
  run=link-overlays
  link_set="$dir/link.zip"
  "$py" "$tools/make_synthetic_set.py" "$link_set" --program link >/dev/null
  for who in a b; do mkdir -p "$dir/$run-$who/quarrend-recomp/Quarrend"; done
  # Side by side: B's window opens later and would lie over A's.
  printf 'window_w = 632\nwindow_h = 520\nwindow_x = 0\nwindow_y = 0\n' >"$dir/$run-a/quarrend-recomp/Quarrend/settings.ini"
  printf 'window_w = 632\nwindow_h = 520\nwindow_x = 648\nwindow_y = 0\n' >"$dir/$run-b/quarrend-recomp/Quarrend/settings.ini"
  QUARREND_TEST_DIRECT=host:2 QUARREND_TEST_DIRECT_HOLD=1 XDG_DATA_HOME="$dir/$run-a" "$quarrend" "$link_set" \
    >"$dir/$run-a.out" 2>&1 &
  apid=$!
  QUARREND_TEST_DIRECT=join XDG_DATA_HOME="$dir/$run-b" "$quarrend" "$link_set" >"$dir/$run-b.out" 2>&1 &
  bpid=$!
  local who seat other read panel waiting i status_ok inks ink until
  for who in a b; do
    watch $who
    expect '^quarrend: direct: the game starts, seat [12] of 2$'
  done
  local fixture='"seats": ["PLAYER", "PLAYER"], "delays": [[0.1, 0.1], [0.1, 0.1]]'
  inks=(7fe07f)
  [ "$sanitized" = sanitized ] && inks=(7fe07f ffd34a ff7a6a)
  for who in a b; do
    watch $who
    seat=0 other=2P
    [ $who = b ] && seat=1 other=1P
    wid=$(game_window_of "$pid")
    size=$(xwininfo -id "$wid" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
    panel=$(overlay_boxes "$run-$who" "{\"link\": {$fixture, \"our_seat\": $seat, \"exchanges\": 1}}")
    grep -q '^  header: .*status "ARCADE SPEED" 100% g$' <("$qdev" net-overlays "$dir/$run-$who.json") ||
      fail "the fixture's status line isn't the arcade speed's"
    # The panel comes with the first rebuild after the linking restart: a few tries.
    for i in $(seq 20); do
      read=$(read_box "$panel" head "" ffd34a)
      case ${read#*|} in "ARCADE LINK"*LAN) break ;; esac
      sleep 0.25
    done
    case ${read#*|} in "ARCADE LINK"*LAN) ;; *) fail "$who's room line reads \"${read#*|}\", not ARCADE LINK · LAN" ;; esac
    read=$(read_box "$panel" "seat $([ $who = a ] && echo 1P || echo 2P)" ffd34a)
    case $read in ffd34a\|*YOU*) ;; *) fail "$who's own card reads \"$read\", not YOU in #ffd34a" ;; esac
    read=$(read_box "$panel" "seat $other" "" ffffff)
    case ${read#*|} in *PLAYER*) ;; *) fail "$who's card of the other seat reads \"${read#*|}\", not its name" ;; esac
    # tesseract misreads a letter of this font now and then ("ARCAUE", "FUR", "SLEFI"): the words
    # are matched loosely, the colour strictly.
    # "LINKING THE CABINETS" until the link program's first exchange, which a loaded machine may
    # bring seconds after the game's start: up to 40 s. The status line's small letters run
    # together in its reading too.
    status_ok="" read=""
    until=$(($(date +%s) + 40))
    while [ -z "$status_ok" ] && [ "$(date +%s)" -lt "$until" ]; do
      cp "$dir/fb/Xvfb_screen0" "$dir/screen-now"
      for ink in "${inks[@]}"; do
        read=$(read_shot "$dir/screen-now" "$panel" sline "$ink" "$ink")
        case $ink,${read// /} in
          7fe07f,7fe07f\|*ARCA?ESPEED*) status_ok=1; break ;;
          7fe07f,*) ;;
          *,"$ink|"*%SPEED*) status_ok=1; break ;;
        esac
      done
      [ -n "$status_ok" ] || sleep 0.25
    done
    [ -n "$status_ok" ] || fail "$who's status line reads \"${read#*|}\", not ARCADE SPEED in green"
  done

  # B stopped for 3 s, its network thread too (under the 10 s after which A lets it go): A's board
  # waits for B's frames. A's screen is copied in the last second of it and read after.
  watch a
  wid=$(game_window_of "$apid")
  waiting=$(overlay_boxes "$run-waiting" "{\"link\": {$fixture, \"our_seat\": 0, \"exchanges\": 1, \"waiting\": [1, 2500]}}")
  grep -q '^  header: .*status "WAITING FOR PLAYER · 8 S LEFT" 75% r$' <("$qdev" net-overlays "$dir/$run-waiting.json") ||
    fail "the fixture's status line isn't the waiting one"
  local stopped_at
  stopped_at=$(date +%s%3N)
  kill -STOP "$bpid"
  sleep 2
  take_shots "" 8
  local held=$(($(date +%s%3N) - stopped_at))
  [ "$held" -lt 3000 ] && sleep "$(printf '%d.%03d' $(((3000 - held) / 1000)) $(((3000 - held) % 1000)))"
  kill -CONT "$bpid"
  local status="" card=""
  for ((i = ${#shots[@]} - 1; i >= 0; i--)); do
    read=$(read_shot "${shots[$i]}" "$waiting" sline ff7a6a ff7a6a)
    case ${read// /} in ff7a6a\|*AITINGF?RPLAYER*S*LE*) ;; *) continue ;; esac
    status=1
    # The card's name and state are dim on a copy of the same rebuild.
    read=$(read_shot "${shots[$i]}" "$waiting" "seat 2P" 9a9a9a)
    case $read in 9a9a9a\|*AITING*) card=1; break ;; esac
  done
  [ -n "$status" ] || fail "A's status line reads \"${read#*|}\" while B was stopped (${#shots[@]} copies), not WAITING FOR PLAYER · N S LEFT in red"
  [ -n "$card" ] || fail "A's card of B reads \"$read\" while B was stopped, not dim with WAITING"
  # The link goes on: A's panel is no longer waiting, and neither side lost the other.
  for i in $(seq 40); do
    read=$(read_box "$waiting" sline ff7a6a ff7a6a)
    case ${read// /} in *AITINGF?R*) sleep 0.25 ;; *) break ;; esac
  done
  case ${read// /} in *AITINGF?R*) fail "A still waits for B after its stop: \"${read#*|}\"" ;; esac
  for who in a b; do
    watch $who
    kill -0 "$pid" || fail "$who ended"
    if grep -q "connection was lost" "$out"; then fail "$who lost the other after B's stop"; fi
  done
  # (A close request in a linked game asks "Leave the game?": the test's end kills them.)
  echo "quarrend arcade link's panel: both PCs read ARCADE LINK · LAN, their own card YOU, the other's name," \
    "ARCADE SPEED; B stopped 3 s: A read WAITING FOR PLAYER · N S LEFT in red over B's dim card, then went on"
}

case $part in
  direct | direct-lost) direct_link "$part" ;;
  link-overlays) link_overlays ;;
  joiner-leaves) joiner_leaves ;;
  gathering) gathering ;;
  # B takes its cabinet at frame 380 to 550 of a sanitizer build (the address one, a loaded machine):
  # a leave before it would end the room B joins.
  host-leaves) leave_at=1800; [ "$sanitized" = sanitized ] && leave_at=1200; host_leaves ;;
  # The minute's summary comes 60 s after A offers its room, just before the game's frame 0; B's
  # stall and stop hold the frames up 3.5 s more, so that frame 3450 (60 s of frames) comes 3.5 s
  # after the summary, or later on a slow machine.
  overlays) leave_at=3450; [ "$sanitized" = sanitized ] && leave_at=2400; overlays ;;
  lobby) leave_at=2400 shot_at=2663,2666 shot_frames=""; through_the_lobby ;;
  *) echo "no part $part"; exit 2 ;;
esac
