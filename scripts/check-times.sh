#!/usr/bin/env bash
# The full check's times: each stage (the builds, their tests, the fuzzing) and each build's 20
# longest tests, from what test-all.sh and test.sh leave in the build folders.
#   bash scripts/check-times.sh [BUILD_DIR...]   (default: build build-asan build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build build-asan build-tsan
exec /usr/bin/python3 - "$@" <<'PY'
import json, os, subprocess, sys
import xml.etree.ElementTree as ET

def times(path):
    out = {}
    if os.path.exists(path):
        for line in open(path):
            k, _, v = line.strip().rpartition(" ")
            if k:
                out[k] = float(v)
    return out

stages = []
for b in sys.argv[1:]:
    t = times(os.path.join(b, "Testing", "times.txt"))
    for k in ("build", "tests"):
        if k in t:
            stages.append((f"{b}: {k}", t[k]))
fuzz = times(os.path.join(sys.argv[1], "Testing", "fuzz-times.txt"))
stages += [(f"fuzzing: {k}", v) for k, v in fuzz.items()]
if stages:
    print(f"{'stage':<40} {'seconds':>8}")
    for k, v in stages:
        print(f"{k:<40} {v:8.0f}")
    print(f"{'all':<40} {sum(v for _, v in stages):8.0f}\n")
for b in sys.argv[1:]:
    j = os.path.join(b, "Testing", "junit.xml")
    if not os.path.exists(j):
        continue
    cases = [(float(c.get("time", 0)), c.get("name"), c.find("failure") is not None or c.get("status") == "fail")
             for c in ET.parse(j).getroot().iter("testcase")]
    cases.sort(reverse=True)
    print(f"{b}: {len(cases)} tests, {sum(c[0] for c in cases):.0f} s in all; the 20 longest:")
    # How well CTest kept the cores busy: the cores each test asked for (PROCESSORS) times its
    # time, over the run's time.
    shown = subprocess.run(["ctest", "--test-dir", b, "--show-only=json-v1"], capture_output=True, text=True)
    cores = {}
    if shown.returncode == 0:
        for t in json.loads(shown.stdout).get("tests", []):
            for p in t.get("properties", []):
                if p["name"] == "PROCESSORS":
                    cores[t["name"]] = int(p["value"])
    wall = float(ET.parse(j).getroot().get("time", 0) or 0)
    if cores and wall > 0:
        asked = sum(c[0] * cores.get(c[1], 1) for c in cases)
        print(f"  cores asked for, on average over the run's {wall:.0f} s: {asked / wall:.1f}")
    for s, name, failed in cases[:20]:
        print(f"  {s:7.1f}  {name}{'  (failed)' if failed else ''}")
    print()
PY
