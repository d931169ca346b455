#!/usr/bin/python3
"""Writes cmake/game_test_seconds.txt from a full check's results: how long each game test (a test
that asks for memory, i.e. runs copies of the game) took in the release, address-sanitizer and
thread-sanitizer builds, and the cores it held (its processor seconds, which it says at its end as
"test cpu: N s", over its time, rounded up; CMake asks that many for it) and the memory it held (the
most its processes held at once, "test memory: N MB", with a sixth more for another run's timing, in
whole GB, rounded up; CMake asks that much of the memory resource). CMake orders those tests by it (their COST: seconds times the cores they
ask), so the ones that hold most of the machine longest start first and the small ones fill in
around them; in the order they were added, a five-core test started last left cores idle at the
end of each stage.

Usage: game-test-seconds.py RELEASE_BUILD ASAN_BUILD TSAN_BUILD (each with Testing/junit.xml, as
scripts/test-all.sh leaves them); run it after a full check on the smallest machine CI uses."""
import json
import math
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def game_tests(build):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    names = set()
    for t in json.loads(shown)["tests"]:
        if any(p["name"] == "RESOURCE_GROUPS" for p in t.get("properties", [])):
            names.add(t["name"])
    return names


def seconds(build):
    root = ET.parse(Path(build) / "Testing" / "junit.xml").getroot()
    return {c.get("name"): float(c.get("time")) for c in root.iter("testcase")}


def cores(build):
    """The cores each test held, where it said its processor seconds (the last such line)."""
    root = ET.parse(Path(build) / "Testing" / "junit.xml").getroot()
    held = {}
    for c in root.iter("testcase"):
        said = re.findall(r"^test cpu: ([0-9.]+) s$", c.findtext("system-out") or "", re.M)
        took = float(c.get("time"))
        if said and took > 0:
            held[c.get("name")] = max(1, math.ceil(float(said[-1]) / took))
    return held


def memory(build):
    """The GB each test held, where it said its peak (the last such line)."""
    root = ET.parse(Path(build) / "Testing" / "junit.xml").getroot()
    held = {}
    for c in root.iter("testcase"):
        said = re.findall(r"^test memory: ([0-9]+) MB$", c.findtext("system-out") or "", re.M)
        if said:
            held[c.get("name")] = max(1, math.ceil(int(said[-1]) * 7 / 6 / 1024))
    return held


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    builds = sys.argv[1:]
    names = set().union(*(game_tests(b) for b in builds))
    took = [seconds(b) for b in builds]
    held = [cores(b) for b in builds]
    gb = [memory(b) for b in builds]
    out = Path(__file__).resolve().parent.parent / "cmake" / "game_test_seconds.txt"
    with open(out, "w") as f:
        f.write("# Seconds each game test took in a full check on 8 cores (release, address sanitizer,\n"
                "# thread sanitizer; - where that build runs none), then the cores it held in each (its\n"
                "# processor seconds over its time, rounded up), then the GB of memory it held (its peak and a\n"
                "# sixth, rounded up), written by scripts/game-test-seconds.py.\n")
        for n in sorted(names):
            f.write(n + "".join(f" {t[n]:.0f}" if n in t else " -" for t in took) +
                    "".join(f" {h[n]}" if n in h else " -" for h in held) +
                    "".join(f" {g[n]}" if n in g else " -" for g in gb) + "\n")
    print(f"{out}: {len(names)} tests")


main()
