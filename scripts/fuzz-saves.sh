#!/usr/bin/env bash
# Fuzzes the save files' readers for a bounded time each, with clang-16 and
# -fsanitize=fuzzer,address,undefined in a build folder of its own (the libraries in the one the fuzz
# scripts share): the header reader, the whole
# board's loader with its sound section, the linked state's reader, and the network game
# recording's reader.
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

build_libraries q_audio q_tools q_m3 q_platform q_simd
compile_one "$ROOT/src/saves/save_file.cpp" "$BUILD_DIR/obj/save_file.o"
compile_one "$ROOT/src/saves/linked_format.cpp" "$BUILD_DIR/obj/linked_format.o"
# link OUTPUT ENTRY_OBJECT [-fsanitize=fuzzer]: the entry with the save readers and the libraries.
link() {
  "$CXX" "${FLAGS[@]}" "${@:3}" "$2" "$BUILD_DIR/obj/save_file.o" "$BUILD_DIR/obj/linked_format.o" \
    -Wl,--start-group "${LIBS[@]}" -Wl,--end-group $(pkg-config --libs sdl2 libmpg123) -lpthread -o "$1"
}

entry="$ROOT/src/saves/fuzz/saves_fuzz.cpp"
sdl_flags=$(pkg-config --cflags sdl2)
compile_one "$entry" "$BUILD_DIR/obj/write_seeds.o" $sdl_flags -DSAVES_WRITE_SEEDS
link "$BUILD_DIR/write_seeds" "$BUILD_DIR/obj/write_seeds.o"
mkdir -p "$BUILD_DIR/corpus/board" "$BUILD_DIR/corpus/header" "$BUILD_DIR/corpus/linked" "$BUILD_DIR/corpus/recording"
"$BUILD_DIR/write_seeds" "$BUILD_DIR/corpus/board" "$BUILD_DIR/corpus/header" "$BUILD_DIR/corpus/linked" \
  "$BUILD_DIR/corpus/recording"

ALL=(header board linked recording)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
fuzz_one() {
  local t=$1 n bin="$BUILD_DIR/fuzz_$1" obj="$BUILD_DIR/obj/saves_fuzz_$1.o"
  n=$(target_index "$t" "${ALL[@]}")
  compile_one "$entry" "$obj" $sdl_flags -DSAVES_FUZZ_TARGET="$n"
  link "$bin" "$obj" -fsanitize=fuzzer
  run_target "$t" "$bin" 40000000 "$BUILD_DIR/corpus/$t"
}
for t in "${TARGETS[@]}"; do in_background fuzz_one "$t"; done
finish_jobs
echo "$NAME: every target ran without a finding"
