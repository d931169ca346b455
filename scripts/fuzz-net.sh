#!/usr/bin/env bash
# Fuzzes the network code's readers for a bounded time each: a separate build of their sources with
# clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder. Not run by the tests.
#
#   bash scripts/fuzz-net.sh                  # every target, FUZZ_SECONDS (default 30) each
#   FUZZ_SECONDS=300 bash scripts/fuzz-net.sh stun
#
# A crash, a sanitizer report, an allocation above 64 MB or a target's own check failing stops the
# run with the input saved in the target's folder under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-net
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-net}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
source scripts/fuzz-common.sh
# The line turns settings into times: a conversion out of range must show.
FLAGS+=(-fsanitize=float-cast-overflow)

# net_objects SOURCE...: each src/SOURCE.cpp once, instrumented for the fuzzer, into OBJECTS.
net_objects() {
  OBJECTS=()
  local s o
  for s in "$@"; do
    o="$BUILD_DIR/obj/$(echo "$s" | tr / _).o"
    if [ ! -f "$o" ] || [ "$ROOT/src/$s.cpp" -nt "$o" ] || [ -n "$(find "$ROOT/src/net" "$ROOT/src/platform" -name '*.hpp' -newer "$o")" ]; then
      "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link -c "$ROOT/src/$s.cpp" -o "$o"
    fi
    OBJECTS+=("$o")
  done
}

net_objects net/transport/stun net/transport/digests net/transport/address net/transport/peer_keys \
  net/transport/test_line platform/random

# Seeds: a few real messages for the parser and settings for the line.
mkdir -p "$BUILD_DIR/seeds/stun" "$BUILD_DIR/seeds/peer_open" "$BUILD_DIR/seeds/test_line"
printf '\x00\x01\x00\x00\x21\x12\xa4\x42abcdefghijkl' > "$BUILD_DIR/seeds/stun/binding"
printf '\x01\x01\x00\x0c\x21\x12\xa4\x42abcdefghijkl\x00\x20\x00\x08\x00\x01\xa1\x47\xe1\x12\xa6\x43' > "$BUILD_DIR/seeds/stun/mapped"
printf '\x04QD\x02\x01a body' > "$BUILD_DIR/seeds/peer_open/one"
printf '100,2\n50,200@30\n35\n12,200@10\nup=10,burst=10@3,upsteps=100@0;20@60,bunch=16,loss=5\n' > "$BUILD_DIR/seeds/test_line/all"

ALL=(stun peer_open test_line)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
for t in "${TARGETS[@]}"; do
  n=$(target_index "$t" "${ALL[@]}")
  bin="$BUILD_DIR/fuzz_$t"
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer -DNET_FUZZ_TARGET="$n" "$ROOT/src/net/transport/fuzz/fuzz_transport.cpp" \
    "${OBJECTS[@]}" -lsodium -o "$bin"
  mkdir -p "$BUILD_DIR/corpus/$t"
  run_target "$t" "$bin" 4096 "$BUILD_DIR/corpus/$t" "$BUILD_DIR/seeds/$t"
done
echo "$NAME: every target ran without a finding"
