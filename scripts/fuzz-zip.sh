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
for t in "${TARGETS[@]}"; do
  n=$(target_index "$t" "${ALL[@]}")
  bin="$BUILD_DIR/fuzz_$t"
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer -DM3_ARCHIVE_TARGET="$n" "$ROOT/src/m3/rom/fuzz/fuzz_archive.cpp" \
    "${OBJECTS[@]}" -lz -o "$bin"
  seeds=("$BUILD_DIR/corpus/$t")
  kept="$ROOT/src/m3/rom/tests/archive_cases/$t"
  [ -d "$kept" ] && seeds+=("$kept")
  run_target "$t" "$bin" 70000 "${seeds[@]}"
done
echo "$NAME: every target ran without a finding"
