#!/usr/bin/env bash
# quarrend's Display, Graphics and Filters pages on the synthetic set under an Xvfb of the test's
# own, drawing on the GPU (lavapipe): Esc, Display, "Picture shape" to 16:9 widens the picture at
# once; Graphics, "Antialiasing" to 2x doubles the renderer's scale at once; Filters, "CRT colours"
# one step; the menu closed, the log has just the three "settings: " lines and settings.ini (read
# by python3) holds them, the volume it had before kept.
# usage: settings_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"

forge_card_set "$build"

# A render scale of its own: on lavapipe, a CPU device, Auto leaves the antialiasing out.
start_on_card settings 'volume = 80\nshow_net = 0\nrender_scale = 1\n'

# The top page: Resume, Network play, Display, Graphics, Filters, then the rest.
key Escape
expect "^quarrend: menu opened"
key Down Down Return Down Right Right Right
expect "^quarrend: picture shape 3, [1-9][0-9]* pixels each side"
# Graphics: 2x antialiasing doubles the renderer's scale at once.
scale=$(grep -o "^quarrend: picture shape 3, [0-9]* pixels each side, render scale [0-9]*" "$out" | tail -n1 | grep -o "[0-9]*$")
key Escape Down Return Down Right
expect "^quarrend: picture shape 3, [1-9][0-9]* pixels each side, render scale $((scale * 2 > 8 ? 8 : scale * 2)) "
key Escape Down Return Right
key Escape Escape
expect "^quarrend: menu closed"
expect "^settings: picture_shape: 0 -> 3"
expect "^settings: antialiasing: 1 -> 2"
expect "^settings: crt_colours: 0 -> 1"
for _ in $(seq 100); do grep -q "^picture_shape *= *3" "$ini" 2>/dev/null && break; sleep 0.05; done

lines=$(grep -c "^settings: " "$out" || true)
[ "$lines" = 3 ] || fail "$lines settings lines: $(grep "^settings: " "$out")"
expect_settings picture_shape=3 antialiasing=2 crt_colours=1 volume=80 show_net=0 render_scale=1

end_by_sigterm
grep -q "^quarrend: closed normally" "$out" || fail "no closing line"
echo "settings pages: Display's picture shape widened the picture at once, Graphics' antialiasing doubled the scale, Filters' CRT colours stepped, settings.ini holds them and what it had"
