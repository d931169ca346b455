#!/usr/bin/env bash
# Game > ROM set in quarrend on the test card under Xvfb, played by QUARREND_MENU_KEYS, with a
# zenity stand-in first on PATH that records its arguments and answers a copy of the set in another
# folder (the zip dialog) or a new folder (the folder dialog). The log's lines, settings.ini as the
# menu's close leaves it, and the next start without a set named: it reads the chosen set and
# translates into the chosen folder.
# usage: rom_set_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"

forge_card_set "$build"
home="$dir/home"
other="$dir/other sets/card.zip"
cache="$dir/new cache"
mkdir -p "$dir/other sets" "$dir/stub"
cp "$set_path" "$other"
cat >"$dir/stub/zenity" <<SH
#!/bin/sh
echo "\$*" >> "$dir/stub/argv.txt"
case " \$* " in
  *" --directory "*) echo "$cache" ;;
  *) echo "$other" ;;
esac
SH
chmod +x "$dir/stub/zenity"
export PATH="$dir/stub:$PATH"

out="$dir/first.out"
# Up from Resume wraps to Quit, and once more is Game; ROM set is its fifth row, the zip's row the
# page's first choice and the folder's next (the info rows are passed over).
QUARREND_MENU_KEYS="esc,up,up,enter,down,down,down,down,enter,enter,down,enter,esc,esc,esc" \
  XDG_DATA_HOME="$home" "$quarrend" "$set_path" >"$out" 2>&1 &
pid=$!
expect "^quarrend: ROM set chosen: $other (good)$"
expect "^quarrend: the translation's folder chosen: $cache$"
expect '^quarrend: menu closed'
end_by_sigterm
ini="$home/quarrend-recomp/Quarrend/settings.ini"
grep -qx "rom_path = $other" "$ini" || fail "settings.ini has no rom_path = $other: $(cat "$ini")"
grep -qx "jit_cache = $cache" "$ini" || fail "settings.ini has no jit_cache = $cache"
want="--file-selection --title=Choose the ROM set (tolvenix.zip) --file-filter=Zip files | *.zip --file-filter=All files | *
--file-selection --directory --title=Choose the translated game's folder"
[ "$(cat "$dir/stub/argv.txt")" = "$want" ] || fail "zenity was given: $(cat "$dir/stub/argv.txt")"

# The next start, with no set named: the chosen one, translated into the chosen folder.
out="$dir/second.out"
unset QUARREND_JIT_CACHE
XDG_DATA_HOME="$home" "$quarrend" >"$out" 2>&1 &
pid=$!
expect "^quarrend: ROM set $other$"
expect '^start: the first picture shown'
end_by_sigterm
[ -n "$(find "$cache" -type f -print -quit)" ] || fail "nothing translated into $cache"
echo "rom set window: the chosen set and folder are the next start's"
