#!/usr/bin/env python3
"""A second implementation of the software 3D renderer's texel path, for its tests to compare with.

usage: texel_oracle.py OUT_DIR

Written from the texel formats and sampling formulas themselves, in numpy's 32-bit floats (every
constant is made a float32 first: NumPy 1.x turns float32 times a Python float into a double). It
writes random inputs with the results it computes, little-endian:
  decode.bin   12 x 65536 colour words (red in bits 0-7, alpha in 24-31)
  lerp8.bin    records a, b, f, result (u32)
  taps.bin     records t (f32), s, mode, i0, i1, frac (i32)
  sheet.bin    a random 2048 x 2048 texture sheet (u16, row-major)
  samples.bin  records of a polygon's texture fields, u, v, w, the level asked of level_sample, its
               result, and sample_texture's four floats (layout in SAMPLE below)
"""
import os
import struct
import sys

import numpy as np

F = np.float32


# ---------------------------------------------------------------- texel formats


def channel(c, bits):
    return int(c / (2 ** bits - 1) * 255 + 0.5)


def colour(r, g, b, a):
    return r | g << 8 | b << 16 | a << 24


def decode(fmt, t):
    def grey(g, a):
        return colour(g, g, g, a)

    if fmt == 0:
        return colour(channel((t >> 10) & 31, 5), channel((t >> 5) & 31, 5), channel(t & 31, 5),
                      0 if t & 0x8000 else 255)
    if fmt in (1, 2, 3, 4):
        shifts = {1: (0, 4), 2: (4, 0), 3: (8, 12), 4: (12, 8)}[fmt]
        return grey(channel((t >> shifts[0]) & 15, 4), channel((t >> shifts[1]) & 15, 4))
    if fmt in (5, 6):
        g = (t >> (0 if fmt == 5 else 8)) & 255
        return 0x00FFFFFF if g == 255 else grey(g, 255)
    if fmt == 7:
        return colour(channel(t >> 12, 4), channel((t >> 8) & 15, 4), channel((t >> 4) & 15, 4), channel(t & 15, 4))
    g = (t >> (4 * (fmt - 8))) & 15
    return 0x00FFFFFF if g == 15 else grey(channel(g, 4), 255)


def decode_tables():
    return [[decode(f, t) for t in range(65536)] for f in range(12)]


# ---------------------------------------------------------------- filtering


def lerp8(a, b, f):
    out = 0
    for k in range(4):
        ab, bb = (a >> (8 * k)) & 255, (b >> (8 * k)) & 255
        out |= ((ab * (256 - f) + bb * f) >> 8) << (8 * k)
    return out


def axis_taps(t, s, mode):
    t = F(t)
    if not abs(t) < F(10000000):
        t = F(0)
    fs = F(s)
    if mode == 2:
        period = np.floor(t / fs)
        t = t - period * fs
        if int(period) % 2 == 1:
            t = fs - t
    elif mode == 1:
        t = t - np.floor(t / fs) * fs
    t = t - F(0.5)
    i0 = int(np.floor(t))
    frac = int((t - F(i0)) * F(256))
    i1 = i0 + 1
    if mode == 0:
        i0, i1 = i0 & (s - 1), i1 & (s - 1)
    else:
        i0, i1 = min(max(i0, 0), s - 1), min(max(i1, 0), s - 1)
    return i0, i1, frac


def fast_log2(x):
    bits = int(np.array([x], dtype=np.float32).view(np.uint32)[0])
    e = (bits >> 23) & 255
    m = np.array([(bits & 0x7FFFFF) | 0x3F800000], dtype=np.uint32).view(np.float32)[0]
    return F(e - 128) + (F(-0.34484842) * m + F(2.0246658)) * m - F(0.6748776)


class Sampler:
    def __init__(self, sheet, tables):
        self.sheet = sheet
        self.tables = tables

    def texel(self, table, x, y):
        return table[int(self.sheet[y & 2047, x & 2047])]

    def bilinear(self, p00, p10, p01, p11, fx, fy):
        return lerp8(lerp8(p00, p10, fx), lerp8(p01, p11, fx), fy)

    def level_sample(self, p, u, v, level):
        sw = max(p["width"] >> level, 1)
        sh = max(p["height"] >> level, 1)
        s = F(1) / F(2 ** level)
        x0, x1, fx = axis_taps(F(u) * s, sw, p["wrap_u"])
        y0, y1, fy = axis_taps(F(v) * s, sh, p["wrap_v"])
        bx = 2048 - (2048 >> level) + (p["x"] >> level)
        by = p["page"] + 1024 - (1024 >> level) + ((p["y"] & 1023) >> level)
        table = self.tables[min(max(p["format"], 0), 11)]
        q = [self.texel(table, bx + x0, by + y0), self.texel(table, bx + x1, by + y0),
             self.texel(table, bx + x0, by + y1), self.texel(table, bx + x1, by + y1)]
        if p["contour"]:
            for a, b in ((0, 1), (0, 2), (1, 0), (1, 3), (2, 0), (2, 3), (3, 2), (3, 1)):
                if q[a] >> 24 > q[b] >> 24:
                    q[b] = (q[a] & 0xFFFFFF) | (q[b] & 0xFF000000)
        return self.bilinear(q[0], q[1], q[2], q[3], fx, fy)

    def sample_texture(self, p, u, v, w):
        w = F(w)
        raw = F(p["bias"]) + (F(2) * fast_log2(w) if w > 0 else F(0))
        lod = raw
        if not lod > 0:
            lod = F(0)
        if lod > F(p["levels"]):
            lod = F(p["levels"])
        level0 = int(lod)
        frac = int((lod - F(level0)) * F(256))
        c = self.level_sample(p, u, v, level0)
        if frac > 0 and level0 < p["levels"]:
            c = lerp8(c, self.level_sample(p, u, v, level0 + 1), frac)
        elif p["micro"] and raw < 0:
            ms = F((2, 4, 16, 256)[p["min_lod"]])
            x0, x1, fx = axis_taps(F(u) * ms, 128, 0)
            y0, y1, fy = axis_taps(F(v) * ms, 128, 0)
            bx = (0, 0, 128, 128, 0, 0, 128, 128)[p["micro_id"]]
            by = (p["page"] ^ 1024) + (0, 128, 0, 128, 256, 384, 256, 384)[p["micro_id"]]
            table = self.tables[min(max(p["format"], 0), 11)]
            m = self.bilinear(self.texel(table, bx + x0, by + y0), self.texel(table, bx + x1, by + y0),
                              self.texel(table, bx + x0, by + y1), self.texel(table, bx + x1, by + y1), fx, fy)
            blend = min(-raw * F(2.0 ** -p["min_lod"]) * F(0.5), F(0.5))
            c = lerp8(c, m, int(blend * F(256)))
        if p["invert"]:
            c ^= 0x00FFFFFF
        k = F(0.003921569)
        return [F(c & 255) * k, F((c >> 8) & 255) * k, F((c >> 16) & 255) * k, F(c >> 24) * k]


# ---------------------------------------------------------------- random cases

# One sample record: format, x, y, width, height, page, wrap_u, wrap_v, levels, micro, micro_id,
# min_lod, invert, contour, level (i32); bias, u, v, w (f32); level_sample's word (u32);
# sample_texture's r, g, b, a (f32).
SAMPLE = "<15i4fI4f"


def random_coordinate(rng):
    kind = rng.integers(8)
    if kind == 0:
        return float(rng.choice([np.nan, np.inf, -np.inf, 1e7, -1e7, 9999999.0, 0.0, -0.0]))
    if kind == 1:
        return float(rng.integers(-4096, 4096)) + float(rng.choice([0, 0.5, 0.25]))
    if kind == 2:
        return float(rng.uniform(-3e7, 3e7))
    return float(rng.uniform(-3000, 3000))


def random_distance(rng):
    kind = rng.integers(10)
    if kind == 0:
        return float(rng.choice([0.0, -1.0, np.nan, np.inf, 1.0, 1e-30]))
    return float(np.exp(rng.uniform(np.log(0.01), np.log(5000))))


def random_polygon(rng):
    size = lambda: int(2 ** rng.integers(0, 11)) if rng.integers(6) else int(rng.integers(1, 300))
    return {
        "format": int(rng.integers(-2, 14)), "x": int(rng.integers(0, 2048)), "y": int(rng.integers(0, 2048)),
        "width": size(), "height": size(), "page": int(rng.choice([0, 1024])),
        "wrap_u": int(rng.integers(0, 5)), "wrap_v": int(rng.integers(0, 5)), "levels": int(rng.integers(0, 7)),
        "micro": int(rng.integers(0, 2)), "micro_id": int(rng.integers(0, 8)), "min_lod": int(rng.integers(0, 4)),
        "invert": int(rng.integers(0, 4) == 0), "contour": int(rng.integers(0, 3) == 0),
        "bias": float(rng.choice([0.0, float(rng.uniform(-6, 6)), float(rng.integers(-3, 4))])),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20)
    tables = decode_tables()
    with open(os.path.join(out, "decode.bin"), "wb") as f:
        f.write(np.array(tables, dtype="<u4").tobytes())

    with open(os.path.join(out, "lerp8.bin"), "wb") as f:
        for _ in range(20000):
            a, b = (int(x) for x in rng.integers(0, 2 ** 32, 2))
            fr = int(rng.choice([0, 256, int(rng.integers(0, 257))]))
            f.write(struct.pack("<4I", a, b, fr, lerp8(a, b, fr)))

    with open(os.path.join(out, "taps.bin"), "wb") as f:
        for _ in range(20000):
            t = F(random_coordinate(rng))
            s = int(2 ** rng.integers(0, 11)) if rng.integers(3) else int(rng.integers(1, 2000))
            mode = int(rng.integers(0, 5))
            if mode == 0:
                s = 1 << (s.bit_length() - 1)  # wrap needs a power of two
            f.write(struct.pack("<f5i", t, s, mode, *axis_taps(t, s, mode)))

    sheet = rng.integers(0, 65536, size=(2048, 2048), dtype=np.uint16)
    with open(os.path.join(out, "sheet.bin"), "wb") as f:
        f.write(sheet.astype("<u2").tobytes())
    sampler = Sampler(sheet, tables)
    with open(os.path.join(out, "samples.bin"), "wb") as f:
        for _ in range(6000):
            p = random_polygon(rng)
            u, v, w = F(random_coordinate(rng)), F(random_coordinate(rng)), F(random_distance(rng))
            level = int(rng.integers(0, 11))
            word = sampler.level_sample(p, u, v, level)
            rgba = sampler.sample_texture(p, u, v, w)
            ints = [p[k] for k in ("format", "x", "y", "width", "height", "page", "wrap_u", "wrap_v", "levels",
                                   "micro", "micro_id", "min_lod", "invert", "contour")] + [level]
            f.write(struct.pack(SAMPLE, *ints, F(p["bias"]), u, v, w, word, *rgba))


if __name__ == "__main__":
    with np.errstate(all="ignore"):
        main()
