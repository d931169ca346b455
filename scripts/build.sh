#!/usr/bin/env bash
# Installs what is missing, configures (once) and builds. BUILD_DIR and BUILD_TYPE may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
type=${BUILD_TYPE:-Release}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" ${CMAKE_ARGS:-}
fi
cmake --build "$build"
