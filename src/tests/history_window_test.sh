#!/usr/bin/env bash
# The game history of two quarrend processes, in a network namespace of the test's own under its
# own Xvfb, each with its own data folder and a report key of the test's: A hosts a room on this
# network and reports a test problem at frame 2000; B joins it in progress through the menu keys and
# crashes at frame 1500. B's last-game.txt names the room with no end, its seconds within 10 of the
# game's length at the crash; A's bundle, opened with the key, holds history.txt with the room and a
# row every 10 s. B started again joins the same room and reports a problem: its bundle's history
# says "the game before: this same room" and "ended: the program stopped in it", and the bundle
# holds the state B joined from as join-state-F.state, F its join frame.
# The slow part: without rollback, B spends 25 ms more on each frame from frame 1200 on; each side
# logs its slow minute, B's cause "this PC is too slow" and A's "waiting for seat 2", and each slow
# bundle's history shows the rows under 0.95.
# usage: history_window_test.sh QUARREND QDEV BUILD_DIR PART [sanitized]   (PART: crash or slow)
set -euo pipefail
if [ -z "${QUARREND_HISTORY_NS:-}" ]; then
  unshare -rn true 2>/dev/null || { echo "skipped: no network namespace here"; exit 77; }
  export QUARREND_HISTORY_NS=1
  # A socket folder of its own, a keymap folder of its own and an X server without lock files, as
  # the network game test has.
  exec unshare -rnm sh -c 'mkdir -p -m 1777 /tmp/.X11-unix &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix &&
    { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs /var/lib/xkb; } && /usr/sbin/ip link set lo up && exec bash "$@"' sh "$0" "$@"
fi
quarrend=$1 qdev=$2 build=$3 part=$4 sanitized=${5:-}
xvfb_args=(-nolock)
source "$(dirname "$0")/window_test_common.sh"
expect_tries=4800  # four minutes: two programs' starts and catch-ups on a loaded machine
host_pace=()
[ "$sanitized" = sanitized ] && host_pace=(QUARREND_TEST_PLAY_MS=0:20:1000000000)
forge_card_set "$build"

apid="" bpid=""
all_cleanup() {
  for p in $apid $bpid; do kill -KILL "$p" 2>/dev/null && { wait "$p" 2>/dev/null || true; }; done
  pid=""
  cleanup
}
trap all_cleanup EXIT
fail_details() {
  for f in "$dir"/*.out; do
    echo "--- $(basename "$f") said:"
    tail -n 30 "$f"
  done
}
secret="$dir/report.key"
public=$("$qdev" report-key new "$secret")
export QUARREND_TEST_REPORT_KEY=$public
common=(--net-rollback 0 --net-delay 1 "$set_path")
a_data="$dir/a/quarrend-recomp/Quarrend" b_data="$dir/b/quarrend-recomp/Quarrend"
mkdir -p "$a_data" "$b_data"

# The newest bundle of a kind in a data folder, opened into DIR (its members' files).
open_bundle() {  # data folder, kind, DIR
  local locked
  locked=$(ls -t "$1"/saves/problem-*-"$2".zip.locked 2>/dev/null | head -n1)
  [ -n "$locked" ] || fail "no $2 bundle in $1/saves"
  "$py" "$here/../../tools/reports/tests/lock_open.py" "$(cat "$secret")" "$locked" "$3.zip" >/dev/null ||
    fail "the $2 bundle doesn't open"
  mkdir -p "$3"
  "$py" -m zipfile -e "$3.zip" "$3" || fail "the $2 bundle isn't a zip"
}
# B joins A's room through the menu (Network play, Join a game, the room heard nearby, Join).
join_b() {  # output file's name, B's further VAR=VALUE...
  local name=$1
  shift
  local wait_keys
  wait_keys=$(printf 'left,%.0s' $(seq 16))
  env "$@" QUARREND_MENU_KEYS="esc,down,enter,${wait_keys}enter,enter,enter" QUARREND_TEST_BOT=22@400 \
    XDG_DATA_HOME="$dir/b" "$quarrend" "${common[@]}" >"$dir/$name.out" 2>&1 &
  bpid=$!
  pid=$bpid out="$dir/$name.out"
  expect '^quarrend: network game, seat 2 of 2, input delay 1 (joined in progress)$'
}

# A hosts the room (its environment given) and starts the game at once; `a_started` is when.
host_a() {  # A's further VAR=VALUE...
  env "${host_pace[@]}" "$@" QUARREND_TEST_HOST=2 QUARREND_TEST_HOST_LAN=1 QUARREND_TEST_BOT=11@400 \
    XDG_DATA_HOME="$dir/a" "$quarrend" "${common[@]}" >"$dir/a.out" 2>&1 &
  apid=$!
  pid=$apid out="$dir/a.out"
  expect '^quarrend: network game, seat 1 of 2, input delay 1$'
  a_started=$(date +%s.%N)
}
# Ends both programs by SIGTERM; each must close normally.
end_both() {
  kill -TERM "$bpid"
  wait "$bpid" || fail "B: exit after SIGTERM"
  bpid=""
  kill -TERM "$apid"
  wait "$apid" || fail "A: exit after SIGTERM"
  apid=""
}
crash_part() {
  host_a QUARREND_TEST_PROBLEM_AT=2000:history

  # B's first run: it crashes at frame 1500, in the game.
  join_b b1 QUARREND_TEST_CRASH=1500
  joined_at=$(date +%s.%N)
  for _ in $(seq 4800); do kill -0 "$bpid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$bpid" 2>/dev/null && fail "B didn't crash at frame 1500"
  crashed_at=$(date +%s.%N)
  wait "$bpid" && fail "B's crash ended with 0"
  bpid=""
  grep -q '^quarrend: QUARREND_TEST_CRASH: a C++ error thrown on purpose$' "$dir/b1.out" || fail "B ended, not by the test's crash"
  "$py" - "$b_data/last-game.txt" "$joined_at" "$crashed_at" <<'PY' || fail "B's last-game.txt: see above"
import sys
fields = dict(line.split("=", 1) for line in open(sys.argv[1]).read().split("\n") if "=" in line)
played = float(sys.argv[3]) - float(sys.argv[2])
if len(fields.get("room", "")) != 16 or fields.get("ended") != "" or int(fields.get("began", "0")) == 0:
    sys.exit("not a game cut short: %s" % fields)
if not played - 12 <= int(fields["seconds"]) <= played + 1:
    sys.exit("%s seconds of a game that ran %.1f s to the crash" % (fields["seconds"], played))
print("B's record: room %s, %s s (%.1f s to the crash), no end" % (fields["room"], fields["seconds"], played))
PY
  room=$(sed -n 's/^room=//p' "$b_data/last-game.txt")

  # A's test problem at frame 2000: its bundle's history. (The saver's lines are looked for
  # anywhere in a line: a board's log line may run into them.)
  pid=$apid out="$dir/a.out"
  expect 'problem: problem-[0-9-]*-history saved'
  open_bundle "$a_data" history "$dir/a-bundle"
  "$py" - "$dir/a-bundle/history.txt" "$room" <<'PY' || fail "A's history.txt: see above"
import re, sys
text = open(sys.argv[1]).read()
if not text.startswith("room %s\n" % sys.argv[2]):
    sys.exit("not room %s:\n%s" % (sys.argv[2], text[:300]))
times = [int(m.group(1)) for m in re.finditer(r"^(\d+) s: speed \d+\.\d\d, work ", text, re.M)]
# A row once 10 s have passed, at a main-loop pass: 10 s apart, give or take the rounding.
if len(times) < 2 or any(not 9 <= b - a <= 11 for a, b in zip(times, times[1:])) or times[0] > 11:
    sys.exit("not a row every 10 s: %s\n%s" % (times, text))
print("A's history.txt: room %s, rows at %s s" % (sys.argv[2], times))
PY

  # B's second run joins the same room and reports a problem 45 s of the room's frames after the
  # frame A's game is at now (at most the arcade's rate since its start: a slower A only makes the
  # wait longer).
  a_frame=$("$py" -c 'import sys; print(int((float(sys.argv[2]) - float(sys.argv[1])) * 57.6))' "$a_started" "$(date +%s.%N)")
  problem_at=$(( a_frame + 57 * 45 ))
  join_b b2 QUARREND_TEST_PROBLEM_AT="$problem_at:join"
  expect 'problem: problem-[0-9-]*-join saved'
  open_bundle "$b_data" join "$dir/b-bundle"
  "$py" - "$dir/b-bundle" "$room" "$dir/b2.out" <<'PY' || fail "B's second bundle: see above"
import os, re, sys
joined = re.search(r"^net: every board's state from the host: frame (\d+)$", open(sys.argv[3]).read(), re.M)
text = open(os.path.join(sys.argv[1], "history.txt")).read()
before = [l for l in text.splitlines() if l.startswith("the game before: ")]
if not before or "the game before: this same room" not in before[0] or "ended: the program stopped in it" not in before[0]:
    sys.exit("the game before: %s\n%s" % (before, text[:400]))
states = [n for n in os.listdir(sys.argv[1]) if re.fullmatch(r"join-state-\d+\.state", n)]
if len(states) != 1 or not joined or states[0] != "join-state-%s.state" % joined.group(1):
    sys.exit("the join state of frame %s: %s" % (joined and joined.group(1), sorted(os.listdir(sys.argv[1]))))
print("B's second bundle: %s; %s" % (before[0], states[0]))
PY
  end_both
  echo "the game history: B's crash left its record, A's bundle has the room's rows, B's next bundle knows the game before"
}

# Without rollback B runs 25 ms late a frame from frame 1200 on (its cabinet is its own by then):
# the room runs at B's pace, and each side's first minute is slow.
slow_part() {
  host_a
  join_b b QUARREND_TEST_PLAY_MS=1200:25:100000000
  expect '^quarrend: our cabinet ours from frame [0-9]*$'
  local who text
  for who in a b; do
    pid=$apid out="$dir/a.out"
    [ "$who" = b ] && pid=$bpid out="$dir/b.out"
    # The first minute of A may be slow for B's join alone: its minute waiting for B is wanted.
    want="this PC is too slow"
    [ "$who" = a ] && want="waiting for seat 2"
    expect "problem: the game ran slow: .*): $want; "
    text=$(grep -o -m1 "problem: the game ran slow: .*): $want; .*" "$out")
    "$py" - "$text" <<'PY' || fail "$who's slow minute: see above"
import re, sys
line = sys.argv[1]
m = re.match(r"problem: the game ran slow: (\d+\.\d) frames a second over the last minute \(the arcade's 57\.52\): ", line)
if not m or float(m.group(1)) >= 51.8:
    sys.exit("%s (wanted under 51.8 frames a second)" % line)
print(line)
PY
    expect 'problem: problem-[0-9-]*-slow saved'
    open_bundle "$dir/$who/quarrend-recomp/Quarrend" slow "$dir/$who-slow"
    "$py" - "$dir/$who-slow/history.txt" <<'PY' || fail "$who's slow bundle: see above"
import re, sys
text = open(sys.argv[1]).read()
speeds = [float(s) for s in re.findall(r"^\d+ s: speed (\d+\.\d\d), work ", text, re.M)]
if not any(s < 0.95 for s in speeds):
    sys.exit("no row under 0.95: %s\n%s" % (speeds, text))
print("  its history.txt: speeds %s" % speeds)
PY
  done
  end_both
  echo "the slow game: both sides reported the slow minute with its cause, their bundles' rows under 0.95"
}

case $part in
  crash) crash_part ;;
  slow) slow_part ;;
  *) fail "no part $part" ;;
esac
