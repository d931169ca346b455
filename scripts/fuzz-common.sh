# Sourced by the fuzz scripts: the instrumented build of some of its sources and bounded runs of
# its targets, side by side. The sourcing script sets NAME, BUILD_DIR and FUZZ_SECONDS first, and
# may set MALLOC_MB and RSS_MB (the largest allocation and the memory a run may take; 64 and 1024).
# FUZZ_JOBS (default: the cores this may use) bounds the compiles and runs at once. Scripts run side
# by side share that bound when FUZZ_SLOTS names a folder: each job holds one of FUZZ_JOBS lock files
# there while it runs, so that every run has a core of its own for its seconds.
ROOT=$PWD
CXX=${FUZZ_CXX:-clang++-16}
FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$ROOT/src" -I"$ROOT" -DQUARREND_SANITIZED=1
       -fsanitize=address,undefined -fno-sanitize-recover=undefined -ffile-prefix-map="$ROOT"=.)
# Compiles go through the compiler cache, keyed on paths below the checkout as the main build's are.
CACHE=()
if command -v ccache >/dev/null; then
  CACHE=(env CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true ccache)
fi
JOBS=${FUZZ_JOBS:-$(nproc)}
mkdir -p "$BUILD_DIR/obj"
FAILED="$BUILD_DIR/failed.txt"
rm -f "$FAILED"

# take_slot: holds one of the shared lock files (FUZZ_SLOTS) until the calling shell ends.
take_slot() {
  [ -n "${FUZZ_SLOTS:-}" ] || return 0
  mkdir -p "$FUZZ_SLOTS"
  local i fd
  while :; do
    for ((i = 0; i < JOBS; i++)); do
      exec {fd}>>"$FUZZ_SLOTS/$i"
      flock -n "$fd" && return 0
      exec {fd}>&-
    done
    sleep 0.1
  done
}

# in_background COMMAND...: runs it in the background once fewer than JOBS are running (and a shared
# slot is free); a failure (the command has said why) is noted for finish_jobs.
in_background() {
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 0.1; done
  (
    trap "rc=\$?; [ \$rc -eq 0 ] || echo $(printf %q "$*") >>$(printf %q "$FAILED")" EXIT
    take_slot
    "$@"
  ) &
}

# finish_jobs: waits for every command in the background; ends the script if one failed.
finish_jobs() {
  wait
  if [ -f "$FAILED" ]; then
    echo "$NAME: failed: $(sort -u "$FAILED" | tr '\n' ' ')" >&2
    exit 1
  fi
}

# compile_one SOURCE OBJECT FLAG...: SOURCE instrumented for the fuzzer into OBJECT, through the cache.
compile_one() {
  local src=$1 obj=$2
  shift 2
  "${CACHE[@]}" "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link "$@" -c "$src" -o "$obj"
}

# link_fuzzer BINARY INPUT...: a fuzzer program from objects (and libraries).
link_fuzzer() {
  local bin=$1
  shift
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "$@" -o "$bin"
}

# compile_objects SOURCE...: each $SOURCES/SOURCE.cpp instrumented for the fuzzer into OBJECTS,
# side by side (SOURCES is src/m3 unless the sourcing script sets it).
compile_objects() {
  OBJECTS=()
  local s o src=${SOURCES:-$ROOT/src/m3}
  for s in "$@"; do
    o="$BUILD_DIR/obj/$(echo "$s" | tr / _).o"
    in_background compile_one "$src/$s.cpp" "$o"
    OBJECTS+=("$o")
  done
  finish_jobs
}

# build_libraries TARGET...: the project's libraries instrumented for the fuzzer, in one CMake build
# that every fuzz script shares (build-fuzz-libs, or FUZZ_LIBS_DIR); LIBS is set to their archives.
build_libraries() {
  local dir=${FUZZ_LIBS_DIR:-$ROOT/build-fuzz-libs} t lock
  # One configure and build at a time: fuzz scripts run side by side share it.
  mkdir -p "$dir"
  exec {lock}>"$dir/.lock"
  flock "$lock"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
      -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
  fi
  ninja -C "$dir" -j "$JOBS" "$@" >"$BUILD_DIR/libraries.log" 2>&1 ||
    { tail -n 40 "$BUILD_DIR/libraries.log"; echo "$NAME: the libraries didn't build" >&2; exit 1; }
  exec {lock}>&-
  LIBS=()
  for t in "$@"; do LIBS+=("$(find "$dir" -name "lib$t.a" | head -n1)"); done
}

# run_target TARGET BINARY MAX_LEN SEED_FOLDER...: fuzzes for FUZZ_SECONDS in $BUILD_DIR/TARGET; a
# finding fails it with the input left there.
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
  grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log" | sed "s/^/$NAME: $t: /" || true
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
