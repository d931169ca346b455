#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of the menu with clang-16 (the libraries in the build folder
# the fuzz scripts share), side by side: the markup and style parser, then the open menu's events and
# page writers. Arguments go to each fuzzer (default: 60 seconds each).
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-ui
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-ui}
source scripts/fuzz-common.sh
build_libraries q_ui q_tools q_render q_m3 q_platform q_simd
ui_flags=$(pkg-config --cflags sdl2)
fuzz_one() {  # target, fuzzer arguments...
  local t=$1 obj="$BUILD_DIR/obj/ui_$1_fuzz.o" corpus="$BUILD_DIR/ui-$1-corpus" log="$BUILD_DIR/ui_$1.log"
  shift
  compile_one "src/ui/fuzz/${t}_fuzz.cpp" "$obj" $ui_flags
  link_fuzzer "$BUILD_DIR/ui_${t}_fuzz" "$obj" -Wl,--start-group "${LIBS[@]}" -Wl,--end-group \
    $(pkg-config --libs freetype2 sdl2 libpng zlib vulkan qrcodegencpp) -lpthread
  echo "$NAME: $t"
  if ! "$BUILD_DIR/ui_${t}_fuzz" "$corpus" -max_total_time=60 "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$NAME: $t found a problem (its log: $log)" >&2
    exit 1
  fi
  grep -E '^Done' "$log" | sed "s/^/$NAME: $t: /" || true
}
mkdir -p "$BUILD_DIR/ui-markup-corpus" "$BUILD_DIR/ui-menu_events-corpus"
printf '.a { display: flex; width: 10dp; }\0<div class="a"><span>x&amp;</span><img sprite="flag-au"/></div>' > "$BUILD_DIR/ui-markup-corpus/seed1"
printf '\x03\x04Title\x04note\x05\x03\x01a\x01b\x1f\x02au\x0a\x00\x00\x00\x51\x00\x00\x00\x0a\x02\x021P\x02au\x03BOB' > "$BUILD_DIR/ui-menu_events-corpus/seed1"
for target in markup menu_events; do in_background fuzz_one "$target" "$@"; done
finish_jobs
