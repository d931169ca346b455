#!/usr/bin/env bash
# The whole update in the real window under Xvfb: a portable copy of quarrend that says it is
# 0.2.0 finds 0.2.1 on the fake code host (a release of the same build and one more file, signed
# with a key of the test's own), Esc > "Version 0.2.1 is out" > "Install now" > "Restart as version
# 0.2.1": the old one installs and hands over, the new one proves itself, and Game > "Go back to
# version 0.2.1" brings the old program back (its inode) and takes the extra file out. Then a
# release whose program never opens a window is taken out again, the old one back with
# --update-failed.
# Arguments: quarrend, qdev, the build folder.
set -euo pipefail
quarrend=$1 qdev=$2 build=$3
source "$(dirname "$0")/../../tests/window_test_common.sh"
tests_here="$here/../update/tests"
forge_card_set "$build"

# The copy under test, portable: its data folder is its own folder.
p="$dir/p"
mkdir -p "$p" "$dir/rel"
cp "$quarrend" "$p/quarrend"
touch "$p/portable.txt"
old_inode=$(stat -c %i "$p/quarrend")
"$qdev" release-key "$dir/k" >"$dir/k.pub"
printf 'check_updates = 1\nupdate_key = %s\n' "$(cat "$dir/k.pub")" >"$p/settings.ini"

"$py" "$tests_here/fake_code_host.py" --cert "$dir/ca" --root "$dir/rel" >"$dir/host.out" 2>&1 &
host=$!
trap 'kill "$host" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 600); do grep -q '^listening' "$dir/host.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening //p' "$dir/host.out")
[ -n "$port" ] || fail "the fake code host didn't start: $(cat "$dir/host.out")"
base="https://127.0.0.1:$port"
echo "extra" >"$dir/extra.txt"
"$qdev" release-make "$quarrend" "$dir/extra.txt" --version 0.2.1 --key "$dir/k" --out "$dir/rel" --base "$base" >/dev/null

export QUARREND_UPDATE_AS=0.2.0 QUARREND_UPDATE_URL="$base/releases.json" QUARREND_TEST_CA="$dir/ca/cert.pem"

# Another process of ours started the copy at $p/quarrend: found by its program file, ended by id.
copy_pid() {
  for e in /proc/[0-9]*/exe; do
    [ "$(readlink "$e" 2>/dev/null)" = "$p/quarrend" ] || continue
    local id=${e#/proc/}
    id=${id%/exe}
    [ "$id" != "${pid:-}" ] && { echo "$id"; return 0; }
  done
  return 1
}
end_copy() {
  local id
  id=$(copy_pid) || return 0
  kill -TERM "$id" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$id" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$id" 2>/dev/null || true
}
window_of() {  # a program's id: its window, focused
  local w=""
  for _ in $(seq 600); do
    w=$(xdotool search --pid "$1" --name "^Quarrend" 2>/dev/null | head -n1) && [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || fail "no window of $1"
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w" 2>/dev/null || true
  wid=$w
}

# The old version started (output in $dir/$1.out), and from its menu: Esc > "Version 0.2.1 is out"
# > "Install now", then "Restart as version 0.2.1" once the download is checked.
install_from_menu() {
  out="$dir/$1.out"
  "$p/quarrend" "$set_path" >"$out" 2>&1 &
  pid=$!
  expect "^start: the first picture shown"
  expect "^quarrend: version 0.2.1 is out"
  window_of "$pid"
  key Escape Down Return Return
  expect "^quarrend: version 0.2.1 downloaded and checked: ready"
  sleep 0.3
  key Return
}

install_from_menu run
expect "^quarrend: restarting as version 0.2.1"
wait "$pid" || fail "the old version ended with $?"
pid=""
grep -q "^quarrend: version 0.2.1 started" "$out" || fail "the old one didn't see the new start"
for _ in $(seq 1200); do grep -q "quarrend: updated from version 0.2.1" "$p/quarrend.log" 2>/dev/null && break; sleep 0.05; done
grep -q "quarrend: updated from version 0.2.1" "$p/quarrend.log" || fail "the new version didn't log its update"
for _ in $(seq 1200); do grep -q "^ok=1" "$p/quarrend-update/state.txt" 2>/dev/null && break; sleep 0.05; done
grep -q "^ok=1" "$p/quarrend-update/state.txt" || fail "the new version didn't prove itself: $(cat "$p/quarrend-update/state.txt")"
[ -f "$p/extra.txt" ] || fail "the release's extra file isn't there"
[ "$(stat -c %i "$p/quarrend-update/previous/quarrend")" = "$old_inode" ] || fail "the old program isn't kept"

# Game > Go back.
new=$(copy_pid) || fail "the new version isn't running"
window_of "$new"
key Escape Up Up Return Down Down Down Down Down Down Return
for _ in $(seq 1200); do grep -q "^quarrend: went back from version 0.2.1" "$out" && break; sleep 0.05; done
grep -q "^quarrend: going back to the version before" "$out" || fail "no going back"
grep -q "^quarrend: went back from version 0.2.1" "$out" || fail "the version before didn't start after going back"
[ "$(stat -c %i "$p/quarrend")" = "$old_inode" ] || fail "the old program's file isn't back"
[ ! -e "$p/extra.txt" ] || fail "the extra file stayed"
[ ! -e "$p/quarrend-update/state.txt" ] || fail "the state stayed after going back"
end_copy

# A release whose program answers --version but never opens a window: taken out again.
rm -rf "$dir/rel"/*
printf '#!/bin/sh\n[ "$1" = --version ] && { echo "quarrend 0.2.1"; exit 0; }\nexec sleep 120\n' >"$dir/no-window"
chmod 755 "$dir/no-window"
"$qdev" release-make "$dir/no-window" --version 0.2.1 --key "$dir/k" --out "$dir/rel" --base "$base" >/dev/null
export QUARREND_TEST_START_LIMIT=3
install_from_menu run2
wait "$pid" || true
pid=""
grep -q "^quarrend: version 0.2.1 it didn't open its window: going back" "$out" || fail "no test start failure"
for _ in $(seq 1200); do grep -q "quarrend: the update to 0.2.1 failed: it didn't open its window" "$p/quarrend.log" 2>/dev/null && break; sleep 0.05; done
grep -q "quarrend: the update to 0.2.1 failed: it didn't open its window" "$p/quarrend.log" || fail "the old one wasn't restarted with --update-failed"
[ "$(stat -c %i "$p/quarrend")" = "$old_inode" ] || fail "the old program's file isn't back after the failed start"
end_copy
echo "passed"
