#!/usr/bin/env bash
# Fuzzes the save files' readers for a bounded time each, with clang-16 and
# -fsanitize=fuzzer,address,undefined in a build folder of its own: the header reader, the whole
# board's loader with its sound section, and the linked state's reader.
#
#   bash scripts/fuzz-saves.sh                  # every target, FUZZ_SECONDS (default 30) each
#   FUZZ_SECONDS=300 bash scripts/fuzz-saves.sh board
#
# A crash, a sanitizer report, an exception other than a state's refusal, or the two header reads
# disagreeing stops the run with the input saved in the target's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-saves
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-saves}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
# A whole board's state is about 28 MB: the input and the board's memories must fit.
MALLOC_MB=128
RSS_MB=2048
source scripts/fuzz-common.sh

cmake -S . -B "$BUILD_DIR/libs" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
ninja -C "$BUILD_DIR/libs" -j6 q_audio q_m3 q_tools q_platform q_simd
libs=$(find "$BUILD_DIR/libs" -name 'libq_audio.a' -o -name 'libq_tools.a' -o -name 'libq_m3.a' \
  -o -name 'libq_platform.a' -o -name 'libq_simd.a' | tr '\n' ' ')
link() {  # output, extra flags...
  local out=$1
  shift
  "$CXX" "${FLAGS[@]}" "$@" $(pkg-config --cflags sdl2) "$ROOT/src/saves/fuzz/saves_fuzz.cpp" "$ROOT/src/saves/save_file.cpp" \
    "$ROOT/src/saves/linked_format.cpp" \
    -Wl,--start-group $libs -Wl,--end-group $(pkg-config --libs sdl2 libmpg123) -lpthread -o "$out"
}

link "$BUILD_DIR/write_seeds" -fsanitize=fuzzer-no-link -DSAVES_WRITE_SEEDS
mkdir -p "$BUILD_DIR/corpus/board" "$BUILD_DIR/corpus/header" "$BUILD_DIR/corpus/linked"
"$BUILD_DIR/write_seeds" "$BUILD_DIR/corpus/board" "$BUILD_DIR/corpus/header" "$BUILD_DIR/corpus/linked"

ALL=(header board linked)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
for t in "${TARGETS[@]}"; do
  n=$(target_index "$t" "${ALL[@]}")
  bin="$BUILD_DIR/fuzz_$t"
  link "$bin" -fsanitize=fuzzer -DSAVES_FUZZ_TARGET="$n"
  run_target "$t" "$bin" 40000000 "$BUILD_DIR/corpus/$t"
done
echo "$NAME: every target ran without a finding"
