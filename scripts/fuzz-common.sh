# Sourced by the fuzz scripts: the instrumented build of some of its sources and a
# bounded run of one target. The sourcing script sets NAME, BUILD_DIR and FUZZ_SECONDS first, and may
# set MALLOC_MB and RSS_MB (the largest allocation and the memory a run may take; 64 and 1024).
ROOT=$PWD
CXX=${FUZZ_CXX:-clang++-16}
FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$ROOT/src" -I"$ROOT" -DQUARREND_SANITIZED=1
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)
mkdir -p "$BUILD_DIR/obj"

# compile_objects SOURCE...: each $SOURCES/SOURCE.cpp once, instrumented for the fuzzer, into OBJECTS
# (SOURCES is src/m3 unless the sourcing script sets it; a changed header there compiles them again).
compile_objects() {
  OBJECTS=()
  local s o src=${SOURCES:-$ROOT/src/m3}
  for s in "$@"; do
    o="$BUILD_DIR/obj/$(echo "$s" | tr / _).o"
    if [ ! -f "$o" ] || [ "$src/$s.cpp" -nt "$o" ] || [ -n "$(find "$src" -name '*.hpp' -newer "$o")" ]; then
      "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link -c "$src/$s.cpp" -o "$o"
    fi
    OBJECTS+=("$o")
  done
}

# run_target TARGET BINARY MAX_LEN SEED_FOLDER...: fuzzes for FUZZ_SECONDS in $BUILD_DIR/TARGET; a
# finding ends the script with the input left there.
run_target() {
  local t=$1 bin=$2 max_len=$3
  shift 3
  mkdir -p "$BUILD_DIR/$t"
  echo "$NAME: $t for ${FUZZ_SECONDS}s"
  local log="$BUILD_DIR/$t/fuzz.log"
  if ! (cd "$BUILD_DIR/$t" &&
    "$bin" -max_total_time="$FUZZ_SECONDS" -malloc_limit_mb="${MALLOC_MB:-64}" -rss_limit_mb="${RSS_MB:-1024}" -max_len="$max_len" \
      -print_final_stats=1 "$@" >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "$NAME: $t found a problem; the input is in $BUILD_DIR/$t" >&2
    exit 1
  fi
  grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log" || true
}

# target_index TARGET NAME...: the position of TARGET among the names, or the end of the script.
target_index() {
  local want=$1 i=0 n
  shift
  for n in "$@"; do
    [ "$n" = "$want" ] && { echo "$i"; return; }
    i=$((i + 1))
  done
  echo "$NAME: no target $want (targets: $*)" >&2
  exit 2
}
