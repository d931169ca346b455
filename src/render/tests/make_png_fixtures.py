#!/usr/bin/env python3
"""Writes PNG fixtures of several colour types with Python's zlib, and beside each the pixels the
reader must give, as raw 32-bit little-endian words 0xAARRGGBB (bytes B, G, R, A)."""
import os
import struct
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(name, w, h, depth, colour_type, rows, extra=b"", expected=None):
    raw = b"".join(b"\0" + r for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0))
    data += extra + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(os.path.join(out, name + ".png"), "wb").write(data)
    words = b"".join(struct.pack("<I", (a << 24) | (r << 16) | (g << 8) | b) for (r, g, b, a) in expected)
    open(os.path.join(out, name + ".bgra"), "wb").write(words)


w, h = 7, 5
rgb = [[((x * 37) % 256, (y * 51) % 256, (x * y * 13) % 256) for x in range(w)] for y in range(h)]
png("rgb8", w, h, 8, 2, [bytes(c for p in row for c in p) for row in rgb],
    expected=[p + (255,) for row in rgb for p in row])

rgba = [[(x * 30, y * 40, 200, (x * 36 + y) % 256) for x in range(w)] for y in range(h)]
# libpng hands straight (not premultiplied) alpha over unchanged for 8-bit sRGB data.
png("rgba8", w, h, 8, 6, [bytes(c for p in row for c in p) for row in rgba],
    expected=[p for row in rgba for p in row])

grey = [[(x * 40 + y * 3) % 256 for x in range(w)] for y in range(h)]
png("grey8", w, h, 8, 0, [bytes(row) for row in grey], expected=[(v, v, v, 255) for row in grey for v in row])

palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30)]
alpha = [255, 128, 0]  # entry 3 stays opaque
idx = [[(x + y) % 4 for x in range(w)] for y in range(h)]
plte = chunk(b"PLTE", bytes(c for p in palette for c in p)) + chunk(b"tRNS", bytes(alpha))
png("palette", w, h, 8, 3, [bytes(row) for row in idx], extra=plte,
    expected=[palette[i] + ((alpha + [255])[i],) for row in idx for i in row])

# 16-bit RGB whose high bytes are the 8-bit values: the reader keeps those.
png("rgb16", w, h, 16, 2, [b"".join(struct.pack(">HHH", r * 257, g * 257, b * 257) for (r, g, b) in row) for row in rgb],
    expected=[p + (255,) for row in rgb for p in row])

# Damaged: a correct header, then an IDAT whose compressed bytes are cut short.
good = open(os.path.join(out, "rgb8.png"), "rb").read()
open(os.path.join(out, "damaged.png"), "wb").write(good[: len(good) - 30])
