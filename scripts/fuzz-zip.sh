#!/usr/bin/env bash
# Fuzzes the inflater (against zlib, on raw streams and on damaged zlib output) and the zip reader for a bounded time each: a separate build
# of that code with clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder. Not run
# by the tests; an input worth keeping goes into src/m3/tests/archive_cases/<target>/, which the
# normal suite replays.
#
#   bash scripts/fuzz-zip.sh                  # every target, FUZZ_SECONDS (default 60) each
#   FUZZ_SECONDS=600 bash scripts/fuzz-zip.sh zip
#
# A crash, a sanitizer report, an allocation above 64 MB or a failed check stops the run with the
# input saved in the target's folder under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-$ROOT/build-fuzz-zip}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
CXX=${FUZZ_CXX:-clang++-16}

SOURCES=(inflate crc32 zip_reader fuzz/archives)
FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$ROOT/src" -I"$ROOT" -DQUARREND_SANITIZED=1
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)
mkdir -p "$BUILD_DIR/obj"

OBJECTS=()
for s in "${SOURCES[@]}"; do
  o="$BUILD_DIR/obj/$(echo "$s" | tr / _).o"
  if [ ! -f "$o" ] || [ "$ROOT/src/m3/$s.cpp" -nt "$o" ] || [ -n "$(find "$ROOT/src/m3" -name '*.hpp' -newer "$o")" ]; then
    "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link -c "$ROOT/src/m3/$s.cpp" -o "$o"
  fi
  OBJECTS+=("$o")
done

python3 "$ROOT/src/m3/fuzz/archive_seeds.py" "$BUILD_DIR/corpus"

ALL=(inflate zip deflated)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
for t in "${TARGETS[@]}"; do
  case $t in
    inflate) n=0 ;;
    zip) n=1 ;;
    deflated) n=2 ;;
    *) echo "fuzz-zip: no target $t (targets: ${ALL[*]})" >&2; exit 2 ;;
  esac
  bin="$BUILD_DIR/fuzz_$t"
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer -DM3_ARCHIVE_TARGET="$n" "$ROOT/src/m3/fuzz/fuzz_archive.cpp" \
    "${OBJECTS[@]}" -lz -o "$bin"
  mkdir -p "$BUILD_DIR/$t"
  kept="$ROOT/src/m3/tests/archive_cases/$t"
  seeds=("$BUILD_DIR/corpus/$t")
  [ -d "$kept" ] && seeds+=("$kept")
  echo "fuzz-zip: $t for ${FUZZ_SECONDS}s"
  log="$BUILD_DIR/$t/fuzz.log"
  if ! (cd "$BUILD_DIR/$t" &&
    "$bin" -max_total_time="$FUZZ_SECONDS" -malloc_limit_mb=64 -rss_limit_mb=1024 -max_len=70000 \
      -print_final_stats=1 "${seeds[@]}" >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "fuzz-zip: $t found a problem; the input is in $BUILD_DIR/$t" >&2
    exit 1
  fi
  grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log" || true
done
echo "fuzz-zip: every target ran without a finding"
