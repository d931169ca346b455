#!/usr/bin/env bash
# Fuzzes the board links' readers of network input for a bounded time each: the node check's
# intake of speak packets (tools/fuzz/fuzz_speak.cpp), in a separate build of those sources with
# clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder. Not run by the tests.
#
#   bash scripts/fuzz-tools.sh                 # every target, FUZZ_SECONDS (default 30) each
#   FUZZ_SECONDS=300 bash scripts/fuzz-tools.sh speak
#
# A crash, a sanitizer report, an allocation above 64 MB or a target's own check failing stops the
# run with the input saved in the target's folder under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-tools
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-tools}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
SOURCES=$PWD/tools
source scripts/fuzz-common.sh

compile_objects node_check node_check_summary node_dump speak_packet

# Seeds: one encoded area and its made packet, then a delta of it and a raw record.
seeds=$BUILD_DIR/seeds/speak
mkdir -p "$seeds"
printf '\x03\x01\x05\x00\x04\x00abcd\x01\x01\x06\x00\x02\x00xy\x00\x02\x07\x00\x05\x00\x00\x01\x02\x03\x04' >"$seeds/areas"

ALL=(speak)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
fuzz_one() {
  local t=$1 bin="$BUILD_DIR/fuzz_$1"
  compile_one "$ROOT/tools/fuzz/fuzz_$t.cpp" "$BUILD_DIR/obj/fuzz_$t.o"
  link_fuzzer "$bin" "$BUILD_DIR/obj/fuzz_$t.o" "${OBJECTS[@]}" -lzstd
  run_target "$t" "$bin" 20000 "$BUILD_DIR/corpus/$t" "$seeds"
}
mkdir -p "$BUILD_DIR/corpus/speak"
for t in "${TARGETS[@]}"; do in_background fuzz_one "$t"; done
finish_jobs
echo "$NAME: every target ran without a finding"
