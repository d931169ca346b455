#!/usr/bin/env python3
"""Checks that the code of each folder of a group includes only the folders it may use.

Usage: folder_uses.py [--prefix P] [--ruled-only] [--no-loops] ROOT FOLDER:USED,USED ...

The group is ROOT's folders that have a rule; code names them in its includes as "P/FOLDER/..."
("FOLDER/..." without a prefix). Unless --ruled-only, every folder under ROOT must have a rule
(with it, ROOT's other folders belong to other groups and are left alone). Tests, benchmarks and
fuzz targets may include anything; the files at ROOT's root may be used by every folder.
A rule may name a folder inside another ("run/remote"): that folder's files are its own, not
its parent's, and each side uses the other only as the rules say.

With --no-loops, the group's files also may not include each other in a loop: a file and its
header count as one, so two files that each use the other's names (one of them through a forward
declaration, say) show up as a loop as soon as each includes the other's header somewhere.
"""
import argparse
import os
import re
import sys

SKIP = {"tests", "bench", "fuzz"}
SOURCES = (".cpp", ".hpp", ".c", ".h")


def owner(path, rules):
    """The deepest ruled folder that holds PATH (relative, "/"-separated), or None."""
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        folder = "/".join(parts[:n])
        if folder in rules:
            return folder
    return None


def group_files(root, rules, ruled_only, faults):
    """Yields (folder, path) for the group's own sources (tests and the like left out)."""
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path) or folder in SKIP:
            continue
        if folder not in rules:
            if not ruled_only:
                faults.append(f"{folder}/ has no rule in {root}/CMakeLists.txt")
            continue
        for dirpath, dirnames, filenames in os.walk(path):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP)
            for name in sorted(filenames):
                if name.endswith(SOURCES):
                    file = os.path.join(dirpath, name)
                    yield owner(os.path.relpath(file, root).replace(os.sep, "/"), rules), file


def find_loop(edges):
    """A loop in the unit graph, as a list of units, or None."""
    state = {}
    stack = []

    def visit(unit):
        state[unit] = 1
        stack.append(unit)
        for nxt in sorted(edges.get(unit, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                loop = visit(nxt)
                if loop:
                    return loop
        stack.pop()
        state[unit] = 2
        return None

    for unit in sorted(edges):
        if unit not in state:
            loop = visit(unit)
            if loop:
                return loop
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", default="")
    parser.add_argument("--ruled-only", action="store_true")
    parser.add_argument("--no-loops", action="store_true")
    parser.add_argument("root")
    parser.add_argument("rules", nargs="*")
    args = parser.parse_args()

    rules = {}
    for arg in args.rules:
        folder, _, used = arg.partition(":")
        rules[folder] = {u for u in used.split(",") if u}
    lead = args.prefix + "/" if args.prefix else ""
    include = re.compile(r'^\s*#\s*include\s+"' + re.escape(lead) + r'([A-Za-z0-9_/.]+)"', re.M)

    faults = []
    edges = {}  # unit (path without extension, from root) -> units it includes
    for folder, file in group_files(args.root, rules, args.ruled_only, faults):
        unit = os.path.splitext(os.path.relpath(file, args.root))[0]
        edges.setdefault(unit, set())
        with open(file, encoding="utf-8") as f:
            text = f.read()
        for target in include.findall(text):
            used = owner(target, rules)
            if used is None:
                continue  # a root file, or another group's
            if used != folder and used not in rules[folder]:
                faults.append(f"{os.path.relpath(file, args.root)} includes {lead}{used}/, "
                              f"which {folder}/ may not use")
            other = os.path.splitext(target)[0]
            if other != unit:
                edges[unit].add(other)
    loop = find_loop(edges) if args.no_loops else None
    if loop:
        faults.append("files include each other in a loop: " + " -> ".join(loop))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
