#!/usr/bin/env bash
# Builds and runs the libFuzzer target of the menu's markup and style parser with clang-16, in a
# build folder of its own. Arguments go to the fuzzer (default: 60 seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-fuzz-ui}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
ninja -C "$dir" -j6 q_ui
libs=$(find "$dir" -name 'libq_ui.a' -o -name 'libq_render.a' -o -name 'libq_m3.a' -o -name 'libq_platform.a' -o -name 'libq_simd.a' | tr '\n' ' ')
clang++-16 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -I. src/ui/fuzz/markup_fuzz.cpp \
  -Wl,--start-group $libs -Wl,--end-group $(pkg-config --libs freetype2 sdl2 libpng zlib vulkan qrcodegencpp) -lpthread \
  -o "$dir/ui_markup_fuzz"
mkdir -p "$dir/ui-corpus"
printf '.a { display: flex; width: 10dp; }\0<div class="a"><span>x&amp;</span><img sprite="flag-au"/></div>' > "$dir/ui-corpus/seed1"
"$dir/ui_markup_fuzz" "$dir/ui-corpus" -max_total_time=60 "$@"
