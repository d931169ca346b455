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

step "the tests"
bash scripts/test.sh

step "address and undefined-behaviour sanitizers"
LSAN_OPTIONS="suppressions='$PWD/scripts/lsan.supp' ${LSAN_OPTIONS:-}" \
  BUILD_DIR=build-asan CMAKE_ARGS=-DQUARREND_SANITIZE=address bash scripts/test.sh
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
