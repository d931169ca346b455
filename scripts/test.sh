#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests (all of them, or those of the labels given: -L m3).
# The tests are scheduled by the cores they use (PROCESSORS) and the memory they hold (resource
# "mem_gb", from the resources file written here from the free memory); each run leaves its results in
# BUILD/Testing/junit.xml and its times in BUILD/Testing/times.txt (scripts/check-times.sh reads them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
started=$SECONDS
bash scripts/build.sh
built=$SECONDS
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
testing="$(cd "$build" && pwd)/Testing"
mkdir -p "$testing"
# The memory tests may hold: what is free now, less MEM_KEPT_GB (2) for everything else, and at least what
# the largest test asks for (10 GB: two quarrend windows counted as four PCs under the thread
# sanitizer), which then runs beside only what asks for none.
free_gb=$(awk -v kept="${MEM_KEPT_GB:-2}" '/^MemAvailable:/ { print int($2 / 1048576) - kept }' /proc/meminfo)
[ "$free_gb" -ge 10 ] || free_gb=10
printf '{"version": {"major": 1, "minor": 0}, "local": [{"mem_gb": [{"id": "0", "slots": %d}]}]}\n' "$free_gb" \
  >"$testing/resources.json"
rc=0
# A passed test's output whole up to 64 KB (CTest keeps its first 1 KB otherwise): a game test's
# processor seconds come last (scripts/game-test-seconds.py reads them).
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --resource-spec-file "$testing/resources.json" \
  --test-output-size-passed 65536 --output-junit "$testing/junit.xml" "$@" || rc=$?
# A failed test's output scrolls by among two thousand others: its last lines again, at the end,
# where a short log of the run still shows them.
if [ $rc -ne 0 ] && [ -f "$testing/junit.xml" ]; then
  /usr/bin/python3 - "$testing/junit.xml" <<'PY' || true
import sys
import xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") == "fail":
        out = (case.findtext("system-out") or "").rstrip().splitlines()
        # A process test says why it failed before the programs' logs that follow.
        why = [line for line in out[:-25] if "FAIL" in line][:5]
        print(f"--- {case.get('name')} failed; {'why, then ' if why else ''}its last lines:")
        print("\n".join("  " + line for line in why + out[-25:]))
PY
fi
printf 'build %d\ntests %d\n' $((built - started)) $((SECONDS - built)) >"$testing/times.txt"
exit $rc
