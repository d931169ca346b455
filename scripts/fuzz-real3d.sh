#!/usr/bin/env bash
# Fuzzes the Real3D scene build (walk, model decoding, game RAM readers) and the software 3D
# renderer's drawing of small scenes for a bounded time: a
# separate build of that code with clang-16, -fsanitize=fuzzer,address,undefined, in its own build
# folder, seeded with the test generator's frame dumps. Not run by the tests.
#
#   bash scripts/fuzz-real3d.sh              # FUZZ_SECONDS (default 60)
#
# A crash, a sanitizer report, a run slower than 10 s or an allocation above 160 MB (room for the
# 400,000 placements a build may record) stops the run with the input saved under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-real3d
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-real3d}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
MALLOC_MB=160
RSS_MB=2048
source scripts/fuzz-common.sh

compile_objects real3d/real3d real3d/texture_fifo real3d/frame_dump real3d/scene real3d/walk real3d/models \
  real3d/game_ram rom/rom_layout state/state state/bus_region state/tracked_memory state/write_watch \
  render3d/soft_setup render3d/soft_texture render3d/soft_light render3d/soft_rows render3d/soft_render
# The software renderer's row workers name themselves through the platform layer.
"${CACHE[@]}" "$CXX" "${FLAGS[@]}" -c "$ROOT/src/platform/thread.cpp" -o "$BUILD_DIR/obj/platform_thread.o"
compile_one "$ROOT/src/m3/real3d/fuzz/scene_fuzz.cpp" "$BUILD_DIR/obj/scene_fuzz.o"
bin="$BUILD_DIR/fuzz_scene"
link_fuzzer "$bin" "$BUILD_DIR/obj/scene_fuzz.o" "${OBJECTS[@]}" "$BUILD_DIR/obj/platform_thread.o"

/usr/bin/python3 "$ROOT/src/m3/real3d/tests/scene_gen.py" "$BUILD_DIR/scenes"
/usr/bin/python3 "$ROOT/src/m3/real3d/fuzz/dump_seeds.py" "$BUILD_DIR/scenes" "$BUILD_DIR/corpus/scene" cases heavy picture
run_target scene "$bin" 400000 "$BUILD_DIR/corpus/scene" -timeout=10
echo "$NAME: the scene build ran without a finding"
