#!/usr/bin/env bash
# quarrend's Sound page on the synthetic set under an Xvfb of the test's own, its sound on a
# PulseAudio of the test's own (private runtime folder, null sinks "Pair", the default, and "Quad",
# ended by its pid): Esc, Sound, "Speakers" to Four channels puts a 6-channel stream on Pair, "Front
# output" moves it to Pair and then Quad, Stereo brings it back to the default sink with 2 channels,
# and a front output chosen in Stereo reaches settings.ini when the menu closes.
# usage: sound_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"
for tool in pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool here"; exit 77; }
done

pulse="$dir/pulse"
mkdir -p "$pulse"
XDG_RUNTIME_DIR="$pulse" HOME="$pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=pair channels=2 sink_properties=device.description=Pair" \
  --load="module-null-sink sink_name=quad channels=4 sink_properties=device.description=Quad" \
  >"$dir/pulseaudio.log" 2>&1 &
pulse_pid=$!
stop_pulse() {
  kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  cleanup
}
trap stop_pulse EXIT
export XDG_RUNTIME_DIR="$pulse" PULSE_SERVER="unix:$pulse/pulse/native" SDL_AUDIODRIVER=pulseaudio
for _ in $(seq 300); do pactl list short sinks 2>/dev/null | grep -q quad && break; sleep 0.1; done
pactl list short sinks | grep -q quad || { cat "$dir/pulseaudio.log"; echo "FAILED: pulseaudio didn't come up"; exit 1; }

# Each stream as "sink/channels", in the server's order.
streams() {
  pactl list sink-inputs | "$py" -c '
import re, subprocess, sys
names = dict(l.split("\t")[:2] for l in subprocess.run(["pactl", "list", "short", "sinks"],
             capture_output=True, text=True).stdout.splitlines() if l)
out = []
for block in sys.stdin.read().split("Sink Input #")[1:]:
    sink = re.search(r"\tSink: (\d+)", block).group(1)
    ch = re.search(r"Sample Spec\w*: \S+ (\d+)ch", block).group(1)
    out.append("%s/%s" % (names.get(sink, sink), ch))
print(" ".join(out))'
}
# Waits (a hang bound) until pactl shows just these streams.
expect_streams() {
  local got=""
  for _ in $(seq 600); do
    got=$(streams)
    [ "$got" = "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for the streams $1"
    sleep 0.05
  done
  fail "pactl shows \"$got\", wanted \"$1\""
}

forge_card_set "$build"
start_on_card sound 'volume = 80\n'
expect_streams "pair/2"

# The top page: Resume, Network play, Display, Graphics, Filters, Sound, then the rest. On the Sound page: Volume, Sound effects,
# Music, Speakers, Front output, Rear output, Back.
key Escape
expect "^quarrend: menu opened"
key Down Down Down Down Down Return Down Down Down Right
expect_streams "pair/6"
key Down Right
expect_streams "pair/6"
key Right
expect_streams "quad/6"
key Up Left
expect_streams "pair/2"
# In Stereo the choice is kept for the other layouts, and the sound stays where it is.
key Down Left
sleep 0.5
expect_streams "pair/2"
key Escape Escape
expect "^quarrend: menu closed"
expect "^settings: front_output: *-> Pair$"
for _ in $(seq 100); do grep -q "^front_output *= *Pair" "$ini" 2>/dev/null && break; sleep 0.05; done
lines=$(grep -c "^settings: " "$out" || true)
[ "$lines" = 1 ] || fail "$lines settings lines: $(grep "^settings: " "$out")"
expect_settings speakers=0 front_output=Pair rear_output= volume=80

end_by_sigterm
grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
[ -z "$(streams)" ] || fail "streams left after the close: $(streams)"
echo "sound page: the speakers and the front output moved the stream between the sinks at once, and the front output chosen in Stereo reached settings.ini"
