#!/usr/bin/env bash
# Esc > Game > Report a problem > Save as a zip in quarrend on the test card under Xvfb (the menu
# on lavapipe, played by QUARREND_MENU_KEYS): the log names the zip it wrote in the data folder,
# and python3's zipfile, Info-ZIP's unzip and 7z read it; its members begin with system.txt and
# hold the run's log, and no crash's memory image.
# usage: report_zip_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"

forge_card_set "$build"
home="$dir/home"
data="$home/quarrend-recomp/Quarrend"
mkdir -p "$data"
# A crash of a run before, its text and its image: the zip takes the text only.
printf 'Quarrend 0.2.1 crashed\n' >"$data/crash-20270101-000000.txt"
printf 'image' >"$data/crash-20270101-000000.dmp"
out="$dir/report.out"
# Up from Resume wraps to Quit, and once more is Game; Report a problem is the fifth row from the
# Game page's end, Save as a zip the third on its page.
QUARREND_MENU_KEYS="esc,up,up,enter,up,up,up,up,up,enter,down,down,enter" XDG_DATA_HOME="$home" \
  "$quarrend" "$set_path" >"$out" 2>&1 &
pid=$!
expect '^quarrend: menu: Enter on "Report a problem"'
expect '^quarrend: menu: Enter on "Save as a zip"'
expect '^quarrend: report written: '
zip=$(sed -n 's/^quarrend: report written: //p' "$out" | head -n1)
case "$zip" in "$data"/quarrend-report-*.zip) ;; *) fail "the zip isn't in the data folder: $zip" ;; esac
end_by_sigterm

unzip -t "$zip" >/dev/null || fail "unzip -t refuses $zip"
7z t "$zip" >/dev/null || fail "7z t refuses $zip"
"$py" - "$zip" <<'PY' || fail "the zip's members: see above"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = z.namelist()
print(names)
assert names[0] == "system.txt", names
assert z.read("system.txt").startswith(b"Quarrend 0.2.1\npads in the game's list: "), z.read("system.txt")[:60]
assert "quarrend.log" in names, names
assert "crash-20270101-000000.txt" in names and "crash-20270101-000000.dmp" not in names, names
PY
echo "passed"
