#!/usr/bin/python3
"""Checks a blurred backdrop against scipy: the plane stretched about its middle row to the wide
size, three passes of a 25-pixel box (scipy.ndimage.uniform_filter1d, mode "nearest"), each
horizontal then vertical, in double precision; then 0.7 times each channel, truncated.

  backdrop_oracle.py PLANE BACKDROP S

PLANE is 496 x 384 and BACKDROP (496 + 2S) x 384 little-endian 32-bit pixels. Passes when every
channel is within 1 and at most one channel value in 1000 is off by 1; prints the figures.
"""
import sys

import numpy as np
from scipy.ndimage import uniform_filter1d

plane = np.fromfile(sys.argv[1], dtype="<u4").reshape(384, 496).astype(np.int64)
s = int(sys.argv[3])
w = 496 + 2 * s
got = np.fromfile(sys.argv[2], dtype="<u4").reshape(384, w).astype(np.int64)

u = w / 496
rows = np.clip(np.trunc((np.arange(384) - 192) / u + 192).astype(np.int64), 0, 383)
cols = np.minimum(np.trunc(np.arange(w) / u).astype(np.int64), 495)
stretched = plane[rows][:, cols]
worst, off = 0, 0
for c in range(3):
    v = ((stretched >> (8 * c)) & 255).astype(np.float64)
    for _ in range(3):
        v = uniform_filter1d(v, 25, axis=1, mode="nearest")
        v = uniform_filter1d(v, 25, axis=0, mode="nearest")
    want = np.trunc(np.clip(v * 0.7, 0, 255)).astype(np.int64)
    d = np.abs(((got >> (8 * c)) & 255) - want)
    worst = max(worst, int(d.max()))
    off += int((d == 1).sum())
alpha_ok = bool(((got >> 24) == 255).all())
share = off / (3 * got.size)
print(f"backdrop: largest difference {worst}, off by 1 in {off} of {3 * got.size} channel values ({share:.2e})")
sys.exit(0 if worst <= 1 and share <= 1e-3 and alpha_ok else 1)
