#!/usr/bin/env bash
# Fuzzes the inflater (against zlib, on raw streams and on damaged zlib output) and the zip reader for
# a bounded time each: a separate build of that code with clang-16, -fsanitize=fuzzer,address,undefined,
# in its own build folder. Not run by the tests; an input worth keeping goes into
# src/m3/rom/tests/archive_cases/<target>/, which the normal suite replays.
#
#   bash scripts/fuzz-zip.sh                  # every target, FUZZ_SECONDS (default 60) each
#   FUZZ_SECONDS=600 bash scripts/fuzz-zip.sh zip
#
# A crash, a sanitizer report, an allocation above 64 MB or a failed check stops the run with the
# input saved in the target's folder under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-zip
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-zip}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
source scripts/fuzz-common.sh

compile_objects rom/inflate rom/crc32 rom/zip_reader rom/fuzz/archives ../platform/files
python3 "$ROOT/src/m3/rom/fuzz/archive_seeds.py" "$BUILD_DIR/corpus"

ALL=(inflate zip deflated)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
fuzz_one() {
  local t=$1 n bin="$BUILD_DIR/fuzz_$1" seeds=("$BUILD_DIR/corpus/$1") kept="$ROOT/src/m3/rom/tests/archive_cases/$1"
  n=$(target_index "$t" "${ALL[@]}")
  compile_one "$ROOT/src/m3/rom/fuzz/fuzz_archive.cpp" "$BUILD_DIR/obj/fuzz_archive_$t.o" -DM3_ARCHIVE_TARGET="$n"
  link_fuzzer "$bin" "$BUILD_DIR/obj/fuzz_archive_$t.o" "${OBJECTS[@]}" -lz
  [ -d "$kept" ] && seeds+=("$kept")
  run_target "$t" "$bin" 70000 "${seeds[@]}"
}
for t in "${TARGETS[@]}"; do in_background fuzz_one "$t"; done
finish_jobs
echo "$NAME: every target ran without a finding"
