#!/usr/bin/env bash
# Fuzzes the network code's readers for a bounded time each: a separate build of their sources with
# clang-16, -fsanitize=fuzzer,address,undefined, in its own build folder. Not run by the tests.
#
#   bash scripts/fuzz-net.sh                   # every target, FUZZ_SECONDS (default 30) each
#   FUZZ_SECONDS=300 bash scripts/fuzz-net.sh json stun
#
# A crash, a sanitizer report, an allocation above 64 MB or a target's own check failing stops the
# run with the input saved in the target's folder under $BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
NAME=fuzz-net
BUILD_DIR=${BUILD_DIR:-$PWD/build-fuzz-net}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
SOURCES=$PWD/src
source scripts/fuzz-common.sh
# The test line turns settings into times: a conversion out of range must show.
FLAGS+=(-fsanitize=float-cast-overflow)

compile_objects net/formats/json net/formats/json_reader net/formats/pack net/formats/releases platform/web_address \
  net/transport/stun net/transport/turn_client net/transport/digests net/transport/address net/transport/peer_keys net/transport/test_line \
  net/transport/direct_room net/transport/direct_protocol net/transport/udp_socket platform/thread \
  platform/random platform/memory platform/thread_stacks platform/core_image platform/signals net/event_log \
  net/session/wire net/session/channel net/session/piece_sender net/session/pace_controller net/session/pace_rules \
  net/session/session_impl net/session/network_turn net/session/room_messages net/session/inputs \
  net/session/seat_events net/session/join net/session/liveness net/session/hand_over net/session/game_start \
  net/session/leaving net/session/board_services net/session/room_finder net/session/watchers \
  net/session/state_chunks net/session/chunk_plan net/session/frame_checks net/session/seat_status \
  net/session/room_seats net/session/every_board net/session/state_share net/session/cabinet_messages \
  net/session/spectators \
  net/lobby/websocket net/lobby/lobby_client net/lobby/lobby_address

# Seeds: the release-list fixture and a few texts; frames from the zstd program, with and without a
# size in the header; a few real STUN messages, a sealed datagram's shape and settings for the line.
corpus=$BUILD_DIR/corpus
seeds=$BUILD_DIR/seeds
mkdir -p "$corpus"/{json,releases,unpack,prefix,stun,peer_open,test_line,direct_room,intake,pieces,room,inputs,finder,plan,status,watch,transfer} \
  "$seeds"/{stun,peer_open,test_line,direct_room,intake,pieces,room,inputs,finder,plan,status,watch,transfer,ws_frames,ws_handshake,lobby_intake} \
  "$corpus"/{ws_frames,ws_handshake,lobby_intake}
fixture=$ROOT/src/net/formats/tests/fixtures/releases.json
cp "$fixture" "$corpus/json/releases.json"
cp "$fixture" "$corpus/releases/releases.json"
printf '{"a":[1,2.5e-3,"\\u00e9\\n",true,null,{}],"b":-0}' >"$corpus/json/small"
printf '[0x1A,+5,NaN,-Infinity,"\\ud83d\\ude00"]' >"$corpus/json/odd"
head -c 20000 "$fixture" | zstd -q -3 --long=27 -c >"$corpus/unpack/piped"
zstd -q -3 -c "$fixture" >"$corpus/unpack/sized"
{ printf '\x10'; head -c 256 "$fixture"; zstd -q -3 -c "$fixture"; } >"$corpus/prefix/seed"
printf '\x00\x01\x00\x00\x21\x12\xa4\x42abcdefghijkl' >"$seeds/stun/binding"
printf '\x01\x01\x00\x0c\x21\x12\xa4\x42abcdefghijkl\x00\x20\x00\x08\x00\x01\xa1\x47\xe1\x12\xa6\x43' >"$seeds/stun/mapped"
printf '\x04QD\x02\x01a body' >"$seeds/peer_open/one"
printf '\x09\x00\x00\x00\x00\x00\x00\x02\x05\x00abcde' >"$seeds/direct_room/piece"
printf '\x02\x00\x04\x01\x01\x01\x01\x01Fake\x00' >"$seeds/direct_room/room"
printf '100,2\n50,200@30\n35\n12,200@10\nup=10,burst=10@3,upsteps=100@0;20@60,bunch=16,loss=5\n' >"$seeds/test_line/all"

# A data datagram's body after its kind byte (acknowledgements, a bitmap word, the timing block,
# a one-piece message), and pieces out of order.
printf '\x03\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x01\x01\x00\x00\x00\x00\x03\x12hi' >"$seeds/intake/data"
printf '\x00\x00\x01\x08\x02\x00\x02\x04\x01\x00\x00\x10\x05\x00\x07\x02' >"$seeds/pieces/mixed"

# Room messages behind a byte of the room's situation: a welcome, a seat list of one entry with its
# key, a start of two seats; an inputs body with two runs.
printf '\x08\x01\x02\x03\x00' >"$seeds/room/welcome"
{ printf '\x00\x02\x01\x01\x02hi\x02de\x01\x01\x00\x00\x7f\x10\x27'; head -c 32 /dev/zero; } >"$seeds/room/seats"
printf '\x00\x07\xb0\x04\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08' >"$seeds/room/frame_check"
printf '\x01\x0b' >"$seeds/room/boards_wanted"
printf '\x01\x03\x02\x05\x00\x00\x00\x00\x00\x00\x00\x01a\x00\x00\x00\x00\x00\x00\x00\x00\x01b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x2c\x01\x00\x00\x00\x00\x00\x00\x01' >"$seeds/room/start"
printf '\x09\x10\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x02\x01\x00\x00\x00\x02\x00\x00\x00\x03\x05\x00\x00\x00\x00\x00\x00\x00\x01\xff\xff\xff\xff' >"$seeds/inputs/two_runs"
# Inputs whose frame numbers lie near the top of the range (a sum of them once wrapped).
cp "$ROOT/src/net/session/fuzz/kept/inputs_wrapped_frames" "$seeds/inputs/"

# A room's announcement on the local network: the header, the build, a name, the counts, the port
# and the newer bytes.
printf 'QR\x10\x01\x09\x00\x00\x00\x00\x00\x00\x00\x00\x4d\x00\x00\x00\x00\x00\x00\x00\x03Ana\x04\x02\x01\xa0\x0f\x03\x0a\x14\x1e' >"$seeds/finder/whole"

# A whole seat status from seat 1 (its round trips and jitter counted), and one cut after flag d.
printf '\x01\x01\x01\x02\x03\x02\x01\x29\x01\x08\x02\x04\x00\x00\x0c\x00\xff\xff\x30\x75\x04\xfb\xff\x06\x00\x00\x80\x2c\x01' >"$seeds/status/whole"
printf '\x00\x01\x02\x01\x05\x00\x01' >"$seeds/status/short"

# The lobby's WebSocket: RFC 6455's sample frames (a text in two fragments with a ping between, a
# close), an upgrade answer with the RFC's accept value, and messages as the lobby sends them.
printf '\x05\x01\x03Hel\x89\x05Hello\x80\x02lo\x88\x02\x03\xe8' >"$seeds/ws_frames/rfc"
printf 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n' >"$seeds/ws_handshake/rfc"
printf '\x81\x04pong\x81\x0e{"t":"hosted"}\x01\x03{"a\x80\x04":1}\x82\x02{}' >"$seeds/lobby_intake/messages"

# A chunk plan of two chunks, the second based on the first, for seat 2.
printf '\x1b\x10\x00\x00\x00\x00\x00\x00\x00\x30\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x20\x00\x00\x00\xff\xff\xff\xff\x01\x02\x03\x04\x05\x06\x07\x08\x10\x00\x00\x00\x00\x20\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x08\x07\x06\x05\x04\x03\x02\x01\x08\x00\x00\x00\x01\x01\x02' >"$seeds/plan/two"

# A let-in for a watcher; the watchers' room of two seats (the second with an address and a key);
# the players' list of one watcher; a watcher's report of two frames; chunks asked again.
printf '\x04\x01\x02\x01' >"$seeds/watch/let_in"
{ printf '\x0c\x02\x01\x04\x03Ana\x02ES\x01\x00\x00\x01\x01\x00\xff\xff\x00\x00'; head -c 32 /dev/zero
  printf '\x04\x02bo\x00\x22\x00\x00\x01\x01\x02\x05\x00\x01\x01\x01\x00\x00\x7f\x09\x00'; head -c 32 /dev/urandom; } >"$seeds/watch/room"
{ printf '\x15\x01\x00\x4d\x00\x00\x00\x00\x00\x00\x00\x02w1\x02ES\x01\x01\x00\x00\x7f\x09\x00'; head -c 32 /dev/urandom; printf '\x01'; } >"$seeds/watch/list"
printf '\x03\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x64\x00\x00\x00\x00\x00\x00\x00\x32\x00\x00\x00\x00\x00\x00\x00\x00' >"$seeds/watch/report"
printf '\x02\x58\x02\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00' >"$seeds/transfer/resend"
printf '\x04\x58\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00abcd' >"$seeds/transfer/chunk"

FORMATS=(json releases unpack prefix)
LOBBY=(ws_frames ws_handshake lobby_intake)
SESSION=(intake pieces room inputs finder status watch transfer)
TRANSPORT=(stun peer_open test_line direct_room)
STATE=(plan)
ALL=("${FORMATS[@]}" "${TRANSPORT[@]}" "${SESSION[@]}" "${STATE[@]}" "${LOBBY[@]}")
TARGETS=("${ALL[@]}")
[ $# -gt 0 ] && TARGETS=("$@")
# fuzz_one TARGET: its entry compiled with its number, linked and run.
fuzz_one() {
  local t=$1 n bin="$BUILD_DIR/fuzz_$1" obj="$BUILD_DIR/obj/fuzz_$1.o" src define len=4096 seeds=("$seeds/$1")
  if n=$(target_index "$t" "${FORMATS[@]}" 2>/dev/null); then
    src=net/formats/fuzz/fuzz_formats.cpp define=-DNET_FORMATS_TARGET="$n" len=300000 seeds=()
  elif n=$(target_index "$t" "${LOBBY[@]}" 2>/dev/null); then
    src=net/lobby/fuzz/fuzz_lobby.cpp define=-DNET_LOBBY_TARGET="$n" len=70000
  elif n=$(target_index "$t" "${SESSION[@]}" 2>/dev/null); then
    src=net/session/fuzz/fuzz_session.cpp define=-DNET_SESSION_TARGET="$n"
  elif n=$(target_index "$t" "${STATE[@]}" 2>/dev/null); then
    src=net/session/fuzz/fuzz_state.cpp define=-DNET_STATE_TARGET="$n"
  else
    n=$(target_index "$t" "${TRANSPORT[@]}")
    src=net/transport/fuzz/fuzz_transport.cpp define=-DNET_FUZZ_TARGET="$n"
  fi
  compile_one "$ROOT/src/$src" "$obj" "$define"
  link_fuzzer "$bin" "$obj" "${OBJECTS[@]}" -lcurl -lzstd -lsodium
  run_target "$t" "$bin" "$len" "$corpus/$t" ${seeds[@]+"${seeds[@]}"}
}
for t in "${TARGETS[@]}"; do
  target_index "$t" "${ALL[@]}" >/dev/null
  in_background fuzz_one "$t"
done
finish_jobs
echo "$NAME: every target ran without a finding"
