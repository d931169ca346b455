#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of the menu with clang-16, in a build folder of its own: the
# markup and style parser, then the open menu's events and page writers. Arguments go to each fuzzer
# (default: 60 seconds each).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-fuzz-ui}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
ninja -C "$dir" -j6 q_ui q_tools
libs=$(find "$dir" -name 'libq_ui.a' -o -name 'libq_tools.a' -o -name 'libq_render.a' -o -name 'libq_m3.a' -o -name 'libq_platform.a' -o -name 'libq_simd.a' | tr '\n' ' ')
for target in markup menu_events; do
  clang++-16 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -I. $(pkg-config --cflags sdl2) "src/ui/fuzz/${target}_fuzz.cpp" \
    -Wl,--start-group $libs -Wl,--end-group $(pkg-config --libs freetype2 sdl2 libpng zlib vulkan qrcodegencpp) -lpthread \
    -o "$dir/ui_${target}_fuzz"
done
mkdir -p "$dir/ui-corpus" "$dir/ui-events-corpus"
printf '.a { display: flex; width: 10dp; }\0<div class="a"><span>x&amp;</span><img sprite="flag-au"/></div>' > "$dir/ui-corpus/seed1"
printf '\x03\x04Title\x04note\x05\x03\x01a\x01b\x1f\x02au\x0a\x00\x00\x00\x51\x00\x00\x00\x0a\x02\x021P\x02au\x03BOB' > "$dir/ui-events-corpus/seed1"
"$dir/ui_markup_fuzz" "$dir/ui-corpus" -max_total_time=60 "$@"
"$dir/ui_menu_events_fuzz" "$dir/ui-events-corpus" -max_total_time=60 "$@"
