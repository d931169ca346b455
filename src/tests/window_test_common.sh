# Sourced by the window tests: an Xvfb of the test's own with a screen file, a temporary folder
# removed at the end, and waiting for the program's lines.
# The test sets `out` (the program's output file) and `pid` (the program, run in the background),
# and may set `xvfb_args` (more of Xvfb's options) before sourcing this;
# it may define fail_details to print more when it fails.
py=/usr/bin/python3
# tesseract's worker threads spin for each other: on a busy machine one line's read took 20 to 130 s
# instead of a fifth of a second. One thread reads a crop as fast when the cores are free.
export OMP_THREAD_LIMIT=1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in Xvfb xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool here"; exit 77; }
done
dir=$(mktemp -d)
xpid="" pid="" out=""
# A killed process's wait fails: without "|| true" errexit would end the trap there, leaving the
# display running.
# At the end, the processor seconds of the script and what it waited for, and the most memory its
# processes held at once, as the python3 tests say them (cmake/test_cpu): `times` in a file, since in
# a pipe or $(...) it would time a subshell.
export QUARREND_TEST_CPU_SAID=1  # said here, not by the python3 helpers
"$py" "$here/../../cmake/test_cpu/test_memory.py" $$ "$dir/memory" &
mpid=$!
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && { wait "$xpid" 2>/dev/null || true; }
  times >"$dir/times"
  awk '{ for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } } END { printf "test cpu: %.1f s\n", s }' \
    "$dir/times" || true
  kill "$mpid" 2>/dev/null && { wait "$mpid" 2>/dev/null || true; }
  [ -s "$dir/memory" ] && echo "test memory: $(cat "$dir/memory") MB" || true
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/fb"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -fbdir "$dir/fb" -nolisten tcp ${xvfb_args[@]+"${xvfb_args[@]}"} \
  3>"$dir/display" 2>"$dir/xvfb.err" &
xpid=$!
# A loaded machine may take many seconds to start it.
for _ in $(seq 600); do grep -q . "$dir/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$dir/display" || {
  echo "FAILED: Xvfb didn't start in 60 s"
  kill -0 "$xpid" 2>/dev/null && echo "(it is still running)" || echo "(it ended)"
  tail -n 20 "$dir/xvfb.err"
  exit 1
}
export DISPLAY=":$(head -n1 "$dir/display")" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy

fail() {
  echo "FAILED: $*"
  if declare -F fail_details >/dev/null; then fail_details; else echo "--- it said:"; tail -n 40 "$out"; fi
  exit 1
}
# Waits up to a minute (expect_tries times 50 ms): a sanitizer build on a busy machine translates
# and starts slowly.
expect() {
  for _ in $(seq "${expect_tries:-1200}"); do
    grep -q -- "$1" "$out" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $1"
    sleep 0.05
  done
  fail "no line with: $1"
}
# The synthetic set whose program draws the test card, as `set_path`, with `tools` its makers'
# folder; quarrend's translation cache kept in the build folder between the window tests.
forge_card_set() {  # build folder
  tools="$here/../m3/rom/tests/tools"
  set_path="$dir/card.zip"
  "$py" "$tools/make_synthetic_set.py" "$set_path" --program card >/dev/null
  export QUARREND_JIT_CACHE="$1/fixtures/quarrend-window-cache"
}
# quarrend on the card set with a data folder of its own whose settings.ini holds the given lines
# (printf's escapes), up to its first picture; sets home, data, ini, out, pid and wid (its window,
# focused), and key sends keys to it.
start_on_card() {  # name of the output file, settings.ini's text
  home="$dir/home"
  data="$home/quarrend-recomp/Quarrend"
  mkdir -p "$data"
  ini="$data/settings.ini"
  printf "$2" >"$ini"
  out="$dir/$1.out"
  XDG_DATA_HOME="$home" "$quarrend" "$set_path" >"$out" 2>&1 &
  pid=$!
  expect "^start: the first picture shown"
  wid=$(xdotool search --sync --name "^Quarrend: Mirrowen" | head -n1)
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" 2>/dev/null || true
}
key() { for k in "$@"; do xdotool key --window "$wid" "$k"; sleep 0.05; done; }
# Ends the program by SIGTERM; fails unless it exits with 0.
end_by_sigterm() {
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "exit $rc after SIGTERM"
}
# Fails unless settings.ini holds each KEY=VALUE given (an empty value: the key empty).
expect_settings() {  # KEY=VALUE...
  "$py" - "$ini" "$@" <<'PY' || fail "settings.ini: see above"
import sys
keys = {}
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.strip()
    if line and not line.startswith("#") and "=" in line:
        k, v = line.split("=", 1)
        keys[k.strip()] = v.strip()
want = dict(a.split("=", 1) for a in sys.argv[2:])
got = {k: keys.get(k) for k in want}
if got != want:
    sys.exit("settings.ini has %r, wanted %r" % (got, want))
PY
}
