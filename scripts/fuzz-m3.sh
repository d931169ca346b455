#!/usr/bin/env bash
# Fuzzes the board state loaders for a bounded time each: a separate build of the device code with
# clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder. Not run by the tests.
#
#   bash scripts/fuzz-m3.sh                 # every target, FUZZ_SECONDS (default 30) each
#   FUZZ_SECONDS=300 bash scripts/fuzz-m3.sh usart ring
#
# A crash, a sanitizer report, an allocation above 64 MB or a loader check failing stops the run
# with the input saved in the target's folder under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-$ROOT/build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
CXX=${FUZZ_CXX:-clang++-16}

SOURCES=(state eeprom rtc usart jtag link_ring sim_net_board tracked_memory write_watch fuzz/loaders)
FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$ROOT/src" -I"$ROOT" -DQUARREND_SANITIZED=1
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)
mkdir -p "$BUILD_DIR/obj"

# Compile the device code once, instrumented for the fuzzer.
OBJECTS=()
for s in "${SOURCES[@]}"; do
  o="$BUILD_DIR/obj/$(echo "$s" | tr / _).o"
  if [ ! -f "$o" ] || [ "$ROOT/src/m3/$s.cpp" -nt "$o" ] || [ -n "$(find "$ROOT/src/m3" -name '*.hpp' -newer "$o")" ]; then
    "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link -c "$ROOT/src/m3/$s.cpp" -o "$o"
  fi
  OBJECTS+=("$o")
done

"$CXX" "${FLAGS[@]}" "$ROOT/src/m3/fuzz/write_seeds.cpp" "${OBJECTS[@]}" -o "$BUILD_DIR/write_seeds"
"$BUILD_DIR/write_seeds" "$BUILD_DIR/corpus"

ALL=(eeprom rtc usart jtag loopback ring simnetboard stream)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
index_of() {
  local i
  for i in "${!ALL[@]}"; do [ "${ALL[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo "fuzz-m3: no target $1 (targets: ${ALL[*]})" >&2
  exit 2
}

for t in "${TARGETS[@]}"; do
  n=$(index_of "$t")
  bin="$BUILD_DIR/fuzz_$t"
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer -DM3_FUZZ_TARGET="$n" "$ROOT/src/m3/fuzz/fuzz_loader.cpp" "${OBJECTS[@]}" -o "$bin"
  mkdir -p "$BUILD_DIR/$t"
  echo "fuzz-m3: $t for ${FUZZ_SECONDS}s"
  log="$BUILD_DIR/$t/fuzz.log"
  if ! (cd "$BUILD_DIR/$t" &&
    "$bin" -max_total_time="$FUZZ_SECONDS" -malloc_limit_mb=64 -rss_limit_mb=1024 -max_len=300000 \
      -print_final_stats=1 "$BUILD_DIR/corpus/$t" >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "fuzz-m3: $t found a problem; the input is in $BUILD_DIR/$t" >&2
    exit 1
  fi
  grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log" || true
done
echo "fuzz-m3: every target ran without a finding"
