#!/usr/bin/python3
"""Reads a backup message (unpacked) by its layout with struct, as a peer written apart would, and
prints what it holds; each page and region is compared with the board's own bytes.

usage: backup_message.py MESSAGE REGION_FILE...   (the board's regions as files, in order)
"""
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    regions = [open(p, "rb").read() for p in sys.argv[2:]]
    kind, frame, base, taken, sent, n = struct.unpack_from("<BQQQQI", data, 0)
    pos = struct.calcsize("<BQQQQI")
    assert pos == 37
    lines = [f"kind {kind} frame {frame} base {base} taken {taken} sent {sent} regions {n}"]
    formula = 37
    if kind == 0:
        for i in range(n):
            (length,) = struct.unpack_from("<Q", data, pos)
            pos += 8
            body = data[pos : pos + length]
            pos += length
            lines.append(f"region {i} {length} {'same' if body == regions[i] else 'differs'}")
            formula += 8 + length
    else:
        (count,) = struct.unpack_from("<I", data, pos)
        pos += 4
        formula += 4
        for _ in range(count):
            r, page = struct.unpack_from("<II", data, pos)
            pos += 8
            at = page * 4096
            length = min(4096, len(regions[r]) - at)
            body = data[pos : pos + length]
            pos += length
            same = body == regions[r][at : at + length]
            lines.append(f"page {r} {page} {length} {'same' if same else 'differs'}")
            formula += 8 + length
    (m,) = struct.unpack_from("<Q", data, pos)
    pos += 8 + m
    formula += 8 + m
    lines.append(f"state {m}")
    lines.append(f"size {len(data)} by the formula {formula} read to {pos}")
    print("\n".join(lines))


main()
