#!/usr/bin/env bash
# Fuzzes the network's shared formats for a bounded time each: a separate build of that code with
# clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder. Not run by the tests.
#
#   bash scripts/fuzz-net.sh                   # every target, FUZZ_SECONDS (default 30) each
#   FUZZ_SECONDS=300 bash scripts/fuzz-net.sh json releases
#
# A crash, a sanitizer report, an allocation above 64 MB or a failed check stops the run with the
# input saved in the target's folder under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-net
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-net}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
SOURCES=$PWD/src
source scripts/fuzz-common.sh

compile_objects net/formats/json net/formats/json_reader net/formats/pack net/formats/releases platform/web_address

# Seeds: the release-list fixture and a few texts; frames from the zstd program, with and without a
# size in the header.
corpus=$BUILD_DIR/corpus
mkdir -p "$corpus"/{json,releases,unpack,prefix}
fixture=$ROOT/src/net/formats/tests/fixtures/releases.json
cp "$fixture" "$corpus/json/releases.json"
cp "$fixture" "$corpus/releases/releases.json"
printf '{"a":[1,2.5e-3,"\\u00e9\\n",true,null,{}],"b":-0}' >"$corpus/json/small"
printf '[0x1A,+5,NaN,-Infinity,"\\ud83d\\ude00"]' >"$corpus/json/odd"
head -c 20000 "$fixture" | zstd -q -3 --long=27 -c >"$corpus/unpack/piped"
zstd -q -3 -c "$fixture" >"$corpus/unpack/sized"
{ printf '\x10'; head -c 256 "$fixture"; zstd -q -3 -c "$fixture"; } >"$corpus/prefix/seed"

ALL=(json releases unpack prefix)
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
for t in "${TARGETS[@]}"; do
  n=$(target_index "$t" "${ALL[@]}")
  bin="$BUILD_DIR/fuzz_$t"
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer -DNET_FORMATS_TARGET="$n" "$ROOT/src/net/formats/fuzz/fuzz_formats.cpp" \
    "${OBJECTS[@]}" -lzstd -o "$bin"
  run_target "$t" "$bin" 300000 "$corpus/$t"
done
echo "$NAME: every target ran without a finding"
