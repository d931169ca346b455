#!/usr/bin/python3
"""The packet history's rule written apart: a number already held cuts the history back to before
it, a gap empties it, then the packet goes last. Reads one "number stamp" a line and prints the
numbers and stamps held after each."""
import sys

held = []  # (number, stamp)
for line in open(sys.argv[1]):
    number, stamp = (int(x) for x in line.split())
    if held and held[0][0] <= number <= held[-1][0]:
        held = held[: number - held[0][0]]
    if held and number != held[-1][0] + 1:
        held = []
    held.append((number, stamp))
    print(" ".join(f"{n}@{s}" for n, s in held))
