#!/usr/bin/env bash
# Everything CI checks, on a fresh machine or a developer's: the tests, the same tests built with the
# address and undefined-behaviour sanitizers and with the thread sanitizer (each build in a folder of
# its own), then every fuzz target for a short while. A failing test, a sanitizer report (even one
# a test did not notice) or a fuzz finding fails the run. FUZZ_SECONDS (default 20) is per target.
# At the end it prints the time of each stage and each build's longest tests (scripts/check-times.sh).
# --small runs it all on two cores (taskset -c 0,1), as a small machine would.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --small ]; then
  shift
  exec taskset -c 0,1 bash "$0" "$@"
elif [ $# -gt 0 ]; then
  echo "usage: bash scripts/test-all.sh [--small]" >&2
  exit 2
fi
start=$SECONDS
step() { echo "test-all: $1 (at $((SECONDS - start)) s)"; }

# Sanitizer reports that a test's exit value may not carry (a child process it ran, say).
no_reports() {
  local log="$1/Testing/Temporary/LastTest.log"
  if grep -qE 'WARNING: ThreadSanitizer|ERROR: (Address|Leak)Sanitizer|runtime error:' "$log"; then
    grep -nE 'WARNING: ThreadSanitizer|ERROR: (Address|Leak)Sanitizer|runtime error:' "$log" | head -20
    echo "test-all: sanitizer reports in $log" >&2
    exit 1
  fi
}

# While a stage's tests run, the next stage's build compiles beside them at idle priority
# (SCHED_IDLE, three jobs): most of those tests wait on the arcade's clock, and a compile at that
# priority takes only the cores they leave. The memory it may hold is kept from the tests'
# (MEM_KEPT_GB). A build still going when the tests end is stopped, and the stage's own build goes
# on from where it got to, on every core.
early=""
build_early() {  # BUILD_DIR CMAKE_ARGS
  mkdir -p build/Testing
  setsid bash -c 'BUILD_DIR=$1 CMAKE_ARGS=$2 CMAKE_BUILD_PARALLEL_LEVEL=3 exec chrt -i 0 nice -n 19 bash scripts/build.sh' \
    _ "$1" "$2" >"build/Testing/early-$1.log" 2>&1 &
  early=$!
}
stop_early() {
  [ -n "$early" ] || return 0
  kill -TERM -- "-$early" 2>/dev/null || true
  wait "$early" 2>/dev/null || true
  early=""
}
trap stop_early EXIT
early_kept=6  # GB: three sanitizer compiles, or a link of a test program beside two

step "the tests"
bash scripts/build.sh
build_early build-asan -DQUARREND_SANITIZE=address
MEM_KEPT_GB=$early_kept bash scripts/test.sh
stop_early

step "address and undefined-behaviour sanitizers"
BUILD_DIR=build-asan CMAKE_ARGS=-DQUARREND_SANITIZE=address bash scripts/build.sh
build_early build-tsan -DQUARREND_SANITIZE=thread
LSAN_OPTIONS="suppressions='$PWD/scripts/lsan.supp' ${LSAN_OPTIONS:-}" MEM_KEPT_GB=$early_kept \
  BUILD_DIR=build-asan CMAKE_ARGS=-DQUARREND_SANITIZE=address bash scripts/test.sh
stop_early
no_reports build-asan

# Every label runs here: most start threads, and the others take seconds.
step "thread sanitizer"
TSAN_OPTIONS="suppressions='$PWD/scripts/tsan.supp' ${TSAN_OPTIONS:-}" \
  BUILD_DIR=build-tsan CMAKE_ARGS=-DQUARREND_SANITIZE=thread bash scripts/test.sh
no_reports build-tsan

seconds=${FUZZ_SECONDS:-20}
step "fuzzing, ${seconds} s a target, the scripts side by side"
# Each script's output goes to its own log, shown with its time when all have ended; the stage's time
# goes to fuzz-times.txt.
logs=build/Testing/fuzz
rm -rf "$logs"
mkdir -p "$logs"
export FUZZ_SLOTS="$logs/slots"
fuzz_t0=$SECONDS
fuzz() {  # name, arguments
  local t0=$SECONDS rc=0
  FUZZ_SECONDS=$seconds bash "scripts/fuzz-$1.sh" "${@:2}" >"$logs/$1.log" 2>&1 || rc=$?
  echo "$1 $((SECONDS - t0)) s, exit $rc" >"$logs/$1.time"
  return $rc
}
pids=()
for f in m3 zip real3d saves net update tools; do
  fuzz "$f" &
  pids+=($!)
done
fuzz ui -max_total_time="$seconds" &
pids+=($!)
fuzz_failed=0
for p in "${pids[@]}"; do wait "$p" || fuzz_failed=1; done
for f in m3 zip real3d saves net update tools ui; do
  cat "$logs/$f.log"
  cat "$logs/$f.time"
done
echo "every script, side by side $((SECONDS - fuzz_t0))" >build/Testing/fuzz-times.txt
[ "$fuzz_failed" -eq 0 ] || { echo "test-all: a fuzz target failed (above)" >&2; exit 1; }

step "done"
bash scripts/check-times.sh
