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
NAME=fuzz-m3
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
source scripts/fuzz-common.sh

compile_objects state/state devices/eeprom devices/rtc devices/usart devices/jtag link/link_ring link/sim_net_board \
  state/tracked_memory state/write_watch state/fuzz/loaders
compile_one "$ROOT/src/m3/state/fuzz/write_seeds.cpp" "$BUILD_DIR/obj/write_seeds.o"
"$CXX" "${FLAGS[@]}" "$BUILD_DIR/obj/write_seeds.o" "${OBJECTS[@]}" -o "$BUILD_DIR/write_seeds"
"$BUILD_DIR/write_seeds" "$BUILD_DIR/corpus"

ALL=(eeprom rtc usart jtag loopback ring simnetboard stream)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
fuzz_one() {
  local t=$1 n bin="$BUILD_DIR/fuzz_$1"
  n=$(target_index "$t" "${ALL[@]}")
  compile_one "$ROOT/src/m3/state/fuzz/fuzz_loader.cpp" "$BUILD_DIR/obj/fuzz_loader_$t.o" -DM3_FUZZ_TARGET="$n"
  link_fuzzer "$bin" "$BUILD_DIR/obj/fuzz_loader_$t.o" "${OBJECTS[@]}"
  run_target "$t" "$bin" 300000 "$BUILD_DIR/corpus/$t"
}
for t in "${TARGETS[@]}"; do in_background fuzz_one "$t"; done
finish_jobs
echo "$NAME: every target ran without a finding"
