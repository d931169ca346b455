#!/usr/bin/env python3
"""Writes game RAM images and a program ROM for the game RAM readers' tests.

usage: game_ram_gen.py OUT_DIR

All in the game's big-endian byte order, packed with struct:
  frame0.ram ... frame4.ram  2 MB each: camera words, body slots and the effect table over a run of
                             frames (see the tests for what changes between them);
  models.ram                 the model address table, up to 0x729308;
  crom.bin                   the 8 MB fixed program ROM (guest 0xFF800000) with the model name tables.
"""
import os
import struct
import sys

SLOTS, SLOT_STRIDE = 0x1A0000, 0x4000
EFFECTS = 0x150000


def put(buf, at, fmt, *values):
    struct.pack_into(">" + fmt, buf, at, *values)


def frame(slots, effects=True, camera_x=1.0):
    ram = bytearray(0x200000)
    words = [0x11110000 + i for i in range(12)]
    put(ram, 0x11DAC0, "12I", *words)
    put(ram, 0x11D594, "6f", camera_x, 2.5, 3.0, 4.0, 5.0, 6.0)
    put(ram, 0x11D494, "f", 10.0)
    put(ram, 0x11D880, "B", 7)
    put(ram, 0x11D5DC, "H", 0x1234)
    put(ram, 0x11D593, "B", 0x56)
    for i, (ident, pos, state) in slots.items():
        at = SLOTS + i * SLOT_STRIDE
        put(ram, at, "I", ident)
        for b in range(20):
            put(ram, at + 0x35C + 48 * b, "12f", *[float(i + b + k) for k in range(9)], 0, 0, 0)
        put(ram, at + 0x380, "3f", *pos)
        put(ram, at + 0x3F22, "B", state)
    for k in range(8):
        put(ram, 0x9342C + 20 * k, "f", 0.5 * k)
    if effects:
        put(ram, 0x104058, "I", 0xAB000000 | EFFECTS)
        put(ram, EFFECTS + 0 * 24, "3fBBxxH", 1.0, 2.0, 3.0, 2, 3, 0x4000)
        put(ram, EFFECTS + 5 * 24, "3fBBxxH", -1.0, 0.0, 9.0, 1, 1, 0x8000)
        put(ram, EFFECTS + 7 * 24, "3fBBxxH", 4.0, 4.0, 4.0, 5, 0, 0)  # not active
    return ram


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    base = {0: (5, (0.0, 0.0, 0.0), 0), 2: (7, (10.0, 0.0, 0.0), 0xD8), 3: (9, (20.0, 0.0, 0.0), 0),
            4: (3, (30.0, 0.0, 0.0), 0)}
    moved = dict(base)
    moved[0] = (5, (1.5, 0.0, 0.0), 0)       # exactly 1.5: not put down
    moved[1] = (11, (5.0, 5.0, 5.0), 0)      # shows up
    moved[3] = (9, (21.6, 0.0, 0.0), 0)      # 1.6: put down, new and old place
    moved[4] = (3, (30.0, 0.0, 0.0), 0xD8)   # goes down where it stood
    again = dict(moved)
    again[0] = (5, (3.5, 0.0, 0.0), 0)       # 2 units
    frames = [frame(base), frame(base), frame(moved, effects=False), frame(moved, effects=False),
              frame(again, camera_x=float("nan"))]
    for i, ram in enumerate(frames):
        with open(os.path.join(out, f"frame{i}.ram"), "wb") as f:
            f.write(ram)

    table = bytearray(0x729308)
    entries = {10: 0x800100, 11: 0x800100, 12: 0x0F800300, 100: 0x800400}
    for i, a in entries.items():
        put(table, 0x7204B0 + 4 * i, "I", a)
    with open(os.path.join(out, "models.ram"), "wb") as f:
        f.write(table)

    crom = bytearray(0x800000)
    off = lambda a: a - 0xFF800000
    ranges = [(10, 3), (100, 6)]
    listed = [m for first, count in ranges for m in range(first, first + count)]
    names = ["wheel01", "wheel02", "wheel_300", "wheelbase", "body7", "1234", None, "arm500", "arm1"]
    put(crom, off(0xFFF78104), "I", len(listed))
    for k, (first, count) in enumerate(ranges):
        put(crom, off(0xFFA00000 + 8 * k), "II", first, count)
    at = 0xFFF80001  # names need not be word-aligned
    for j, name in enumerate(names):
        if name is None:
            put(crom, off(0xFFF78108 + 4 * j), "I", 0xFF000000)  # below the fixed ROM: skipped
            continue
        put(crom, off(0xFFF78108 + 4 * j), "I", at)
        data = name.encode() + b"\0"
        crom[off(at):off(at) + len(data)] = data
        at += len(data) + 3
    with open(os.path.join(out, "crom.bin"), "wb") as f:
        f.write(crom)


if __name__ == "__main__":
    main()
