#!/usr/bin/env python3
"""Checks that the code of each src/m3 folder includes only the folders it may use.

Usage: folder_uses.py M3_DIR FOLDER:USED,USED ...

Every folder under M3_DIR must have a rule. Its tests, benchmarks and fuzz targets may include
anything; the headers at M3_DIR's root (the process-wide switches) may be used by every folder.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"m3/([a-z0-9_]+)/', re.M)
SKIP = {"tests", "bench", "fuzz"}


def main():
    root = sys.argv[1]
    rules = {}
    for arg in sys.argv[2:]:
        folder, _, used = arg.partition(":")
        rules[folder] = {u for u in used.split(",") if u}
    faults = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path) or folder in SKIP:
            continue
        if folder not in rules:
            faults.append(f"{folder}/ has no rule in src/m3/CMakeLists.txt")
            continue
        for dirpath, dirnames, filenames in os.walk(path):
            dirnames[:] = [d for d in dirnames if d not in SKIP]
            for name in filenames:
                if not name.endswith((".cpp", ".hpp", ".c", ".h")):
                    continue
                file = os.path.join(dirpath, name)
                with open(file, encoding="utf-8") as f:
                    for used in INCLUDE.findall(f.read()):
                        if used != folder and used not in rules[folder]:
                            faults.append(f"{os.path.relpath(file, root)} includes m3/{used}/, "
                                          f"which {folder}/ may not use")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
