#!/usr/bin/env bash
# Fuzzes the board links' readers of network input for a bounded time each: the node check's
# intake of speak packets (tools/fuzz/fuzz_speak.cpp) and a backup copy's of backup messages
# (tools/fuzz/fuzz_backup.cpp), in a separate build of those sources with
# clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder; and a remote cabinet's
# side pass, link run and made slot over hostile RAM and records (src/run/remote/fuzz), and a peer's
# cabinet state through the one-board fetch's unpacking and the shadow's load (src/run/one_board/fuzz),
# linked with the program's libraries from the fuzz scripts' shared instrumented build. Not run by
# the tests.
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

compile_objects node_check node_check_summary node_dump speak_packet backup/copies backup/message backup/packet_history \
  input_table
compile_one "$ROOT/src/net/formats/pack.cpp" "$BUILD_DIR/obj/net_formats_pack.o"
OBJECTS+=("$BUILD_DIR/obj/net_formats_pack.o")

# Seeds: one encoded area and its made packet, then a delta of it and a raw record.
seeds=$BUILD_DIR/seeds/speak
mkdir -p "$seeds"
printf '\x03\x01\x05\x00\x04\x00abcd\x01\x01\x06\x00\x02\x00xy\x00\x02\x07\x00\x05\x00\x00\x01\x02\x03\x04' >"$seeds/areas"
# Backup messages to be packed here (form byte 0): changes at frame 11 on base 10 with one page of
# each buffer, and a whole of one 3-byte buffer.
seeds_backup=$BUILD_DIR/seeds/backup
mkdir -p "$seeds_backup"
{
  printf '\x00\x01\x0b\0\0\0\0\0\0\0\x0a\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x02\0\0\0'
  printf '\x02\0\0\0\0\0\0\0\0\0\0\0'; head -c 4096 /dev/zero
  printf '\x01\0\0\0\x01\0\0\0abcdefghij'
  printf '\x01\0\0\0\0\0\0\0\x05'
} >"$seeds_backup/changes"
printf '\x00\x00\x0b\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\x03\0\0\0\0\0\0\0xyz\0\0\0\0\0\0\0\0' \
  >"$seeds_backup/whole"

# The side pass's seeds: no pairs and every part of the record missing; then a whole count's pass
# with its camera and own values the right size, the task count and seat pointer hostile.
seeds_side=$BUILD_DIR/seeds/side
mkdir -p "$seeds_side"
head -c 64 /dev/zero >"$seeds_side/empty"
{
  printf '\x14\x02\x00\xff\xff\xff\xff\x08\x7f\xff\xff\xf0\x01\x01'
  /usr/bin/python3 -c 'import random, sys; r = random.Random(67); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(4000)))'
} >"$seeds_side/whole"

# A cabinet state's seeds: one as it came (a head, then a zstd frame of a few bytes), and a board's
# own state stream packed here and as the board's copy here, both unpatched.
seeds_cabinet=$BUILD_DIR/seeds/cabinet
mkdir -p "$seeds_cabinet"
{ printf '\x00\x05\0\0\0\0\0\0\0\x06\0\0\0\0\0\0\0'; printf 'abcdefgh' | zstd -q -c; } >"$seeds_cabinet/as_it_came"
printf '\x01\0\0\0\0' >"$seeds_cabinet/packed_here"
printf '\x02\0\0\0\0\0' >"$seeds_cabinet/its_copy"

ALL=(speak backup side cabinet)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
# The side pass needs the translator's and the program's libraries (and LLVM's, SDL's and the
# rest of the program's system libraries at the link).
# fuzz_with_libraries TARGET SOURCE: a target linked with those libraries.
fuzz_with_libraries() {
  local t=$1 bin="$BUILD_DIR/fuzz_$1"
  build_libraries q_app q_ui q_render q_saves q_jit q_ppc q_audio q_tools q_update q_net q_m3 q_simd q_platform q_build_paths
  compile_one "$ROOT/$2" "$BUILD_DIR/obj/fuzz_$t.o" -I/usr/lib/llvm-16/include
  link_fuzzer "$bin" "$BUILD_DIR/obj/fuzz_$t.o" -Wl,--start-group "${LIBS[@]}" -Wl,--end-group -L/usr/lib/llvm-16/lib \
    -Wl,-rpath,/usr/lib/llvm-16/lib -lLLVM-16 \
    $(pkg-config --libs sdl2 vulkan libpng freetype2 libmpg123 zlib libzstd libsodium libcurl libsecret-1 gio-2.0 glib-2.0) \
    -lqrcodegencpp -ldl -lpthread
  run_target "$t" "$bin" 8192 "$BUILD_DIR/corpus/$t" "$BUILD_DIR/seeds/$t"
}
fuzz_one() {
  [ "$1" = side ] && { fuzz_with_libraries side src/run/remote/fuzz/fuzz_side_pass.cpp; return; }
  [ "$1" = cabinet ] && { fuzz_with_libraries cabinet src/run/one_board/fuzz/fuzz_cabinet_state.cpp; return; }
  local t=$1 bin="$BUILD_DIR/fuzz_$1"
  compile_one "$ROOT/tools/fuzz/fuzz_$t.cpp" "$BUILD_DIR/obj/fuzz_$t.o"
  link_fuzzer "$bin" "$BUILD_DIR/obj/fuzz_$t.o" "${OBJECTS[@]}" -lzstd
  run_target "$t" "$bin" 20000 "$BUILD_DIR/corpus/$t" "$BUILD_DIR/seeds/$t"
}
mkdir -p "$BUILD_DIR/corpus/speak" "$BUILD_DIR/corpus/backup" "$BUILD_DIR/corpus/side" "$BUILD_DIR/corpus/cabinet"
for t in "${TARGETS[@]}"; do in_background fuzz_one "$t"; done
finish_jobs
echo "$NAME: every target ran without a finding"
