#!/usr/bin/env bash
# Fuzzes the updater's readers of outside bytes for a bounded time each: the unpacker (a release's
# tar.gz or zip), the state file's reader and the journals' reader, in a separate build of that code
# with clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder. Not run by the tests.
#
#   bash scripts/fuzz-update.sh                 # every target, FUZZ_SECONDS (default 60) each
#   FUZZ_SECONDS=600 bash scripts/fuzz-update.sh unpack
#
# A crash, a sanitizer report, an allocation above 64 MB, a write outside the staged folder or a
# state that reads back otherwise stops the run with the input saved in the target's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-update
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-update}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
source scripts/fuzz-common.sh

SOURCES=$ROOT/src compile_objects m3/rom/inflate m3/rom/crc32 m3/rom/zip_reader platform/files \
  update/unpack update/program_folders update/update_state update/journal update/file_steps
/usr/bin/python3 "$ROOT/src/update/fuzz/update_seeds.py" "$BUILD_DIR/corpus" >/dev/null

ALL=(unpack state journal)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
fuzz_one() {
  local t=$1 n bin="$BUILD_DIR/fuzz_$1"
  n=$(target_index "$t" "${ALL[@]}")
  compile_one "$ROOT/src/update/fuzz/fuzz_update.cpp" "$BUILD_DIR/obj/fuzz_update_$t.o" -DUPDATE_TARGET="$n"
  link_fuzzer "$bin" "$BUILD_DIR/obj/fuzz_update_$t.o" "${OBJECTS[@]}" -lz
  # 60000 bytes inflate to at most 62 MB, under the 64 MB allocation bound.
  run_target "$t" "$bin" 60000 "$BUILD_DIR/corpus/$t"
}
for t in "${TARGETS[@]}"; do in_background fuzz_one "$t"; done
finish_jobs
echo "$NAME: every target ran without a finding"
