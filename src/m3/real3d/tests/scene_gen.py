#!/usr/bin/env python3
"""Writes Real3D frame dumps, VROM images and the scenes expected of them, without the game.

usage: scene_gen.py OUT_DIR

For each case set it writes NAME.dump (the device's frame dump), NAME.vrom (the video ROM, models
from word 0x100000 on) and NAME.expect: for each of a few builder settings the counters, every
viewport, model draw, polygon and vertex, computed in double precision by the walk of
scene_reference.py, written from the memory formats, one record a line ("kind index name=value ..."; lists are comma-separated).

Case sets: "cases" (small scenes, one or a few viewports each, packed into one dump), "heavy"
(about 10,000 visible polygons from VROM models, textured with mips, lit, fogged, some translucent,
covering the picture three times), "heavy_ram" (the same scene from polygon-RAM models) and
"picture" (one picture of the texel and pixel rules side by side, for the renderers' goldens).
"""
import math
import os
import sys

import numpy as np
from scene_reference import Memory, Reference, fbits, half_code


# ---------------------------------------------------------------- scene writing


class Writer:
    """Lays out viewports, nodes, matrices, LOD entries and models in a Memory."""

    def __init__(self, mem):
        self.mem = mem
        self.matrix_table = mem.alloc_low(12 * 64)
        self.lod_table = mem.alloc_low(8 * 64)
        self.matrices = 1
        self.lods = 0
        self.viewports = []
        self.set_matrix(0, identity3(), (0, 0, 0))

    def set_matrix(self, n, rows, t):
        words = [fbits(t[0]), fbits(t[1]), fbits(t[2])] + [fbits(rows[r][c]) for r in range(3) for c in range(3)]
        self.mem.put_cull(self.matrix_table + 12 * n, words)

    def matrix(self, rows, t=(0, 0, 0)):
        n = self.matrices
        self.matrices += 1
        self.set_matrix(n, rows, t)
        return n

    def lod(self, pairs):
        n = self.lods
        self.lods += 1
        words = []
        for thr, slope in pairs:
            words += [fbits(thr), fbits(slope)]
        self.mem.put_cull(self.lod_table + 8 * n, words)
        return n

    def node(self, flags=3, scale=None, no_cull=False, texture=None, matrix=0, lod=127, colour_base=None,
             translate=None, child=0, next_node=None, radius=4.0, size=1.0, lod_chains=False, address=None):
        a = address if address is not None else self.mem.alloc_high(10)
        n0 = flags
        n1 = 0
        if scale is not None:
            n1 = (fbits(scale) & ~3) | 1
        if no_cull:
            n1 |= 2
        n2 = 0
        if texture is not None:
            tx, ty, page = texture
            n2 = 0x8000 | ((tx // 32) << 7) | (ty // 32) | (page << 14)
        n3 = matrix | (lod << 12)
        n7 = child
        n8 = (1 << 24) if next_node is None else next_node
        if colour_base is not None:
            n0 |= 4
            n3 |= (colour_base & 0x1FFF) << 19
            n7 |= ((colour_base >> 13) & 0xF) << 28
            n8 |= ((colour_base >> 17) & 7) << 25
        if lod_chains:
            n3 |= 1 << 29
        n4 = n5 = n6 = 0
        if translate is not None:
            n0 |= 0x10
            n4, n5, n6 = (fbits(v) for v in translate)
        n9 = half_code(radius) | half_code(size) << 16
        self.mem.put_cull(a, [n0, n1, n2, n3, n4, n5, n6, n7, n8, n9])
        return a

    def chain(self, addresses):
        """Links nodes into a chain through their next words."""
        for a, b in zip(addresses, addresses[1:]):
            w = self.mem.read_cull(a + 8)
            self.mem.put_cull(a + 8, [(w & ~0x1FFFFFF) | b])
        return addresses[0]

    def viewport(self, root, priority=0, rect=(0, 0, 496, 384), tan=(0.5, 0.5 * 384 / 496), camera=0, flags=0,
                 extra=None, width_quarters=None):
        x, y, w, h = rect
        a = 0x800000 + 38 * len(self.viewports)
        v = [0] * 38
        v[0] = (priority << 3) | flags
        v[1] = 0  # linked when written
        v[2] = root
        v[3] = fbits(1.0)
        v[4], v[5], v[6] = fbits(0.25), fbits(0.5), fbits(-0.75)
        v[7] = fbits(0.5)
        ta, tb = tan
        v[8], v[9], v[10], v[11] = fbits(1 / (2 * ta)), fbits(1 / (2 * tb)), fbits(0.5), fbits(0.5)
        na, nb = math.sqrt(1 + ta * ta), math.sqrt(1 + tb * tb)
        planes = [ta / na, 1 / na, tb / nb, 1 / nb, ta / na, -1 / na, tb / nb, -1 / nb]
        for k in range(8):
            v[12 + k] = fbits(planes[k])
        v[20] = (h * 4) << 16 | (width_quarters if width_quarters is not None else w * 4)
        v[21] = camera
        v[22] = self.matrix_table
        v[23] = self.lod_table
        v[26] = (y * 16) << 16 | (x * 16)
        v[34] = 0x806040
        v[36] = 0x204060
        v[37] = 0x800000 | 0x0010
        for k, val in (extra or {}).items():
            v[k] = val & 0xFFFFFFFF
        self.viewports.append((a, v))
        return a

    def finish(self, last_link=0x1000000):
        for i, (a, v) in enumerate(self.viewports):
            v = list(v)
            if i + 1 < len(self.viewports):
                v[1] = self.viewports[i + 1][0]
            else:
                v[1] = last_link
            self.mem.put_cull(a, v)

    def model(self, polygons, where="vrom"):
        """polygons: (header words, vertex word lists); the last one gets the end bit."""
        words = []
        for i, (h, verts) in enumerate(polygons):
            h = list(h)
            if i == len(polygons) - 1:
                h[1] |= 4
            words += h
            for vw in verts:
                words += vw
        if where == "vrom":
            a = self.mem.next_vrom
            self.mem.next_vrom += len(words) + 7
        else:
            a = self.mem.next_poly
            self.mem.next_poly += len(words) + 7
        self.mem.put_model(a, words)
        return a


def identity3():
    return [[1, 0, 0], [0, 1, 0], [0, 0, 1]]


def rot_z(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [[c, -s, 0], [s, c, 0], [0, 0, 1]]


def rot_y(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return [[c, 0, s], [0, 1, 0], [-s, 0, c]]


def vertex(x, y, z, n=(0, 0, 1), uv=(0, 0), bright=None):
    def nb(c):
        return max(-128, min(127, int(round((c * 255 - 1) / 2)))) & 0xFF

    def pos(c):
        return (int(round(c * 2048)) & 0xFFFFFF) << 8

    lo = [nb(n[0]), nb(n[1]), nb(n[2])]
    if bright is not None:
        lo[0] = bright
    return [pos(x) | lo[0], pos(y) | lo[1], pos(z) | lo[2], (uv[0] & 0xFFFF) << 16 | (uv[1] & 0xFFFF)]


def fixed22(c):
    return (int(round(c * (1 << 22))) & 0xFFFFFF) << 8


def header(normal=(0, 0, 1), quad=False, take=0, h1=0, h2=0, h3=0, colour=0xFFFFFF, direct=True, h4=0, h5=0,
           h6=0x00800000, h0=0):
    w0 = h0 | take | (0x40 if quad else 0)
    w1 = fixed22(normal[0]) | h1 | (2 if direct else 0)
    w2 = fixed22(normal[1]) | h2
    w3 = fixed22(normal[2]) | h3
    w4 = (colour << 8 if direct else (colour & 0xFFF) << 8) | h4
    w5 = h5
    return [w0, w1, w2, w3, w4, w5, h6]


# ---------------------------------------------------------------- scenes


def square(cx=0.0, cy=0.0, half=1.0, normal=(-1, 0, 0), quad=True, **kw):
    """A square in the model's y-z plane, facing -x (the camera) unless told otherwise."""
    corners = [(cx - half, cy - half), (cx + half, cy - half), (cx + half, cy + half), (cx - half, cy + half)]
    verts = [vertex(0, a, b, n=normal, uv=(int(i & 1) * 256, int(i >> 1) * 256)) for i, (a, b) in enumerate(corners)]
    return header(normal=normal, quad=quad, **kw), verts if quad else verts[:3]


def fill_texture(mem, x, y, w, h, page=0, seed=1, mips=True):
    """A texel pattern at (x, y) with its mip levels where the upload puts them."""
    yy = y + page * 1024
    grid = (np.add.outer(np.arange(h), np.arange(w)) * seed + seed * 977) & 0xFFFF
    mem.sheet[yy % 2048:yy % 2048 + h, x:x + w] = grid.astype(np.uint16)
    if not mips:
        return
    base = 2048 if page else 1024
    for L in range(1, 11):
        w, h = w // 2, h // 2
        if w == 0 or h == 0:
            break
        xl = (x >> L) + 2048 - (2048 >> L)
        yl = (y >> L) + base - (1024 >> L)
        mem.sheet[yl:yl + h, xl:xl + w] = (seed * 31 + L) & 0xFFFF
        if w <= 3 or h <= 3:
            break


def cases(mem):
    w = Writer(mem)
    ahead = lambda d=20.0, y=0.0, z=0.0: (d, y, z)
    one = w.model([square()])
    red = w.model([square(colour=0xFF0000)])

    # 0: a full-picture viewport at priority 3 (widened, and shifted by the window); a chain visited
    # in reverse, translation-only nodes.
    c = [w.node(translate=ahead(20, -3 + 3 * k), child=(1 << 24) | one) for k in range(3)]
    w.viewport(w.chain(c), priority=3)
    # 1: 495.75 pixels wide: the window is stretched to 496.
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | one), priority=0, width_quarters=1983)
    # 2: x > 0 reaching the right edge; 3: x = 0 and narrower; 4: not full height (never widened).
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | red), rect=(100, 0, 396, 384))
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | red), rect=(0, 0, 300, 384))
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | red), rect=(50, 40, 200, 100), priority=1)

    # A colour from the table whose base the polygons' viewport sets further down the list: black in
    # the first build, that table's colour in the builds after it.
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | w.model([square(direct=False, colour=2)])))

    # 5: matrices: a camera matrix, a root with a matrix of its own, a rotated child.
    cam = w.matrix(rot_z(10), (-5, 1, 0.5))
    root_m = w.matrix(rot_z(30), (25, 2, -1))
    child_m = w.matrix(rot_y(20), (0, 1, 0))
    inner = w.node(matrix=child_m, child=(1 << 24) | one)
    w.viewport(w.node(matrix=root_m, child=inner), camera=cam)

    # 6: a billboard under a rotated, scaled parent.
    bb = w.node(flags=3 | 0x80, translate=(0, 1, 0), child=(1 << 24) | one)
    w.viewport(w.node(matrix=w.matrix(rot_y(35), (22, 0, 0)), scale=2.0, child=bb))

    # 7: culling: one node off each side plane; one saved by its scale.
    sides = [(20, -30, 0), (20, 30, 0), (20, 0, -30), (20, 0, 30)]
    culled = [w.node(translate=t, radius=2.0, child=(1 << 24) | one) for t in sides]
    # Off the right plane by about 3 units: outside with radius 2, inside with radius 2 x scale 2.
    edge = 20 * 0.5 + 3 * math.sqrt(1.25)
    saved = w.node(translate=(20, edge, 0), radius=2.0, scale=2.0, child=(1 << 24) | one)
    w.viewport(w.chain(culled + [saved]))

    # 8: levels of detail: a pair at t = 0.5, a node beyond its last level, no_cull taking the highest.
    pair = w.lod([(0.5, 1.0), (0.0, 1.0), (0.0, 1.0), (0.0, 1.0)])
    table = mem.alloc_high(4)
    mem.put_cull(table, [(1 << 24) | one, red, one, red])
    lod_pair = w.node(flags=3 | 8, translate=ahead(), lod=pair, size=20.0, child=table)
    far = w.lod([(0.0, 1.0), (0.0, 1.0), (0.0, 1.0), (5.0, 1.0)])
    beyond = w.node(translate=ahead(20, 2, 0), lod=far, size=20.0, child=(1 << 24) | red)
    fading = w.lod([(0.0, 1.0), (0.0, 1.0), (0.0, 1.0), (0.5, 0.8)])
    faded = w.node(translate=ahead(20, -2, 0), lod=fading, size=20.0, child=(1 << 24) | one)
    top = w.node(flags=3 | 8, translate=ahead(20, 0, 3), lod=far, size=20.0, no_cull=True, child=table)
    w.viewport(w.chain([lod_pair, beyond, faded, top]))

    # 9: level-of-detail children that are node chains, with a fade of 0 on the first.
    sub = [w.node(translate=(0, k, 0), child=(1 << 24) | one) for k in range(2)]
    ctable = mem.alloc_high(4)
    mem.put_cull(ctable, [(1 << 24) | sub[0], sub[1], 0, 0])
    zero_first = w.lod([(0.99, 1.0), (0.0, 1.0), (0.0, 1.0), (0.0, 1.0)])
    w.viewport(w.node(flags=3 | 8, translate=ahead(), lod=zero_first, size=20.0, lod_chains=True, child=ctable))

    # 10: a pointer list: two chains, a word that names none, then the last.
    la = w.node(translate=ahead(20, -2, 0), child=(1 << 24) | one)
    lb = w.node(translate=ahead(20, 2, 0), child=(1 << 24) | red)
    lc = w.node(translate=ahead(20, 0, 2), child=(1 << 24) | one)
    plist = mem.alloc_high(4)
    mem.put_cull(plist, [la, (1 << 24) | lb, lb, (1 << 25) | lc])
    w.viewport((1 << 26) | plist)

    # 11: hidden nodes stop their chain; a chain-ending node stops it too.
    h = [w.node(translate=ahead(20, k, 0), child=(1 << 24) | one) for k in range(4)]
    w.mem.put_cull(h[2], [3 | 0x300])
    w.chain(h)
    ender = w.node(flags=6, translate=ahead(20, 0, 1), child=(1 << 24) | one)
    after = w.node(translate=ahead(20, 0, -1), child=(1 << 24) | one)
    w.chain([ender, after])
    w.viewport(h[0])
    w.viewport(ender)

    # 13: disabled; 14-17: the four priorities in another order.
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | one), flags=0x20)
    for p in (2, 0, 3, 1):
        w.viewport(w.node(translate=ahead(20, p, 0), child=(1 << 24) | red), priority=p)

    # 18: polygons: a strip, quads, faces from both sides, colours, translucency, formats, shading.
    strip = [square(quad=False)]
    for k in range(4):
        h0, verts = header(take=0b110, normal=(-1, 0, 0)), [vertex(0, 2 + k, (k & 1) * 2 - 1, uv=(k * 8, 16))]
        strip.append((h0, verts))
    polys = w.model(strip)
    colour_table = mem.next_poly  # a 20-bit base: the table sits in polygon RAM
    mem.put_model(colour_table, [0x123456 | 0xAB000000, 0x00FF80, 0x804020])
    mem.next_poly += 8
    kinds = [
        square(h1=0x10, normal=(1, 0, 0)),                      # two-sided, seen from behind
        square(normal=(1, 0, 0)),                              # one-sided back face: dropped
        square(direct=False, colour=1, h4=0x80),                # the colour table, scaled by 16
        square(h6=(12 << 18)),                                  # translucent
        square(h0=0x200),                                       # translucency halved
        square(h0=0x300),                                       # not drawn
        square(h0=0x80 | (33 << 26)),                           # brightness bytes
        square(h1=0x08 | 0x40 | 0x20),                          # smooth, whole texels
        square(h2=0x3 | 0xA4, h3=0xC0 | (3 << 3) | 2),          # wraps and passed-on bits
    ]
    for f in range(8):
        for variant in (0, 1 << 31):
            kinds.append(square(h3=(f % 6) << 3 | (5 - f % 6), h4=f | 0x40 * (f & 1), h5=0x80 | f | (0x400 << 8),
                                h6=0x00800000 | variant | f << 7 | 0x2 << 24 | 0x10000 | 0x400 | 0x1F))
    styled = w.model(kinds)
    tex = w.node(texture=(64, 32, 1), colour_base=colour_table, translate=ahead(30), child=(1 << 24) | styled)
    w.viewport(w.chain([w.node(translate=ahead(25, 0, -4), child=(1 << 24) | polys), tex]))

    # 19: spot and fog fields.
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | one),
               extra={29: 0x00400010 | 0xFFF8, 30: 0x00080020, 31: fbits(40.0), 32: 0x3F00 | 0x80,
                      33: fbits(0.25), 35: fbits(-300.0), 36: 0x00C08040, 37: 0x004000FF})
    # 20: a spot whose w33 is 0 (off), NaN fields.
    w.viewport(w.node(translate=ahead(), child=(1 << 24) | one),
               extra={32: 0x0100, 33: 0, 31: 0x7FC00000, 7: 0x7FC00000, 35: fbits(1e6)})

    # 21: a polygon-RAM model placed twice.
    ram_model = w.model([square(colour=0x00FF00), square(cy=3)], where="poly")
    w.viewport(w.chain([w.node(translate=ahead(20, k * 4, 0), child=(1 << 24) | ram_model) for k in range(2)]))
    # 22: the same VROM model placed twice (decoded once).
    w.viewport(w.chain([w.node(translate=ahead(20, k * 4, 0), child=(1 << 24) | polys) for k in range(2)]))

    for k, (x, y, tw, th, page) in enumerate([(64, 32, 64, 32, 1), (0, 0, 32, 32, 0), (256, 256, 128, 64, 0)]):
        fill_texture(mem, x, y, tw, th, page, seed=k + 3)
    w.finish()
    return [(0, 0, 0, 0), (64, 0x800000, 3, 8), (64, w.viewports[2][0], 0, 7)]


def heavy(mem, where):
    """About 10,000 visible polygons: three layers of textured quads covering the picture."""
    w = Writer(mem)
    polys = []
    n = 18  # quads a side in one model
    for i in range(n):
        for j in range(n):
            cy, cz = -n / 2 + i + 0.5, -n / 2 + j + 0.5
            trans = (i * n + j) % 7 == 0
            polys.append(square(cy * 1.2, cz * 1.2, 0.6, h1=0x08 * ((i + j) & 1), h3=(2 << 3) | 2, h4=(i & 7), h5=(j & 7) | (0x200 << 8),
                                h6=(0x00800000 if not trans else 16 << 18) | (1 + (i + j) % 4) << 7 | 0x400 | 6 << 11))
    model = w.model(polys, where=where)
    nodes = []
    for layer, d in enumerate((12.0, 15.0, 18.0)):
        for k in range(int(10000 / 3 / (n * n)) + 1):
            nodes.append(w.node(translate=(d + k * 0.001, (k % 3 - 1) * 0.4, (k % 2) * 0.3), radius=64.0,
                                texture=((k * 64) % 1024, (layer * 256) % 1024, 0), child=(1 << 24) | model))
    w.viewport(w.chain(nodes), extra={32: 0x3F00 | 0x40, 33: fbits(0.5), 31: fbits(30.0), 35: fbits(0.02)})
    for x in range(0, 1024, 64):
        for y in (0, 256, 512):
            fill_texture(mem, x, y, 128, 128, 0, seed=x + y + 1)
    w.finish()
    return [(0, 0, 0, 0), (64, 0, 0, 0)]


def tex_square(cy, cz, half, uv=(256, 256), bowtie=False, **kw):
    """A square facing the camera whose texture runs straight across it (as a picture shows it),
    or crossed like square()'s when bowtie is set, so that it is not flat."""
    corners = [(cy - half, cz - half), (cy + half, cz - half), (cy + half, cz + half), (cy - half, cz + half)]
    uvs = [(0, 0), (uv[0], 0), (uv[0], uv[1]), (0, uv[1])]
    if bowtie:
        uvs[2], uvs[3] = uvs[3], uvs[2]
    verts = [vertex(0, a, b, n=(-1, 0, 0), uv=t) for (a, b), t in zip(corners, uvs)]
    return header(normal=(-1, 0, 0), quad=True, **kw), verts


def picture(mem):
    """One picture of every texel and pixel rule side by side, for the renderers' goldens: a fogged
    viewport of squares in many formats, translucent in either layer, cut by their texel alpha,
    with decals, mirrored, microtextured, specular, inverted and in the second sub-pass, and a
    smaller viewport above it lit by a spotlight."""
    w = Writer(mem)
    lit = 0x00800000 | 0x400 | 4 << 11  # opaque, textured, a quarter fogged
    styles = [
        dict(h6=lit | 0 << 7),                                      # RGB5 with its transparent bit
        dict(h6=lit | 7 << 7 | 1),                                  # RGBA4 with texel alpha
        dict(h6=lit | 1 << 7 | 1 << 31),                            # grey 4 bits, cut by its alpha
        dict(h6=lit | 5 << 7 | 1 << 16),                            # grey 8 bits, not lit
        dict(h6=lit | 6 << 7 | 2 << 24),                            # inverted
        dict(h6=(lit & ~0x00800000) | 2 << 7 | 16 << 18),           # half translucent, layer 0
        dict(h6=(lit & ~0x00800000) | 3 << 7 | 16 << 18 | 1 << 17),  # half translucent, layer 1
        dict(h6=lit | 4 << 7, h2=0x3, uv=(512, 512)),               # mirrored both ways
        dict(h6=lit | 1 << 7, h2=0x10 | 5 << 5 | 1 << 2),           # microtexture
        dict(h6=lit | 0 << 7, h0=0x80 | 63 << 26, h1=0x08),         # specular, smooth
        dict(h6=lit | 2 << 7 | 16 << 11),                           # fogged by its whole factor
        dict(h6=lit | 3 << 7 | 1 | 1 << 31),                        # grey 4 bits high, cut, texel alpha
        dict(h6=lit | 4 << 7 | 1 << 31),                            # grey 4 bits top, cut
        dict(h6=lit | 5 << 7 | 1 << 4),                             # second sub-pass
        dict(h6=lit | 7 << 7, bowtie=True),                         # crossed texture: not flat
        dict(h6=lit | 6 << 7, h3=0x40, uv=(384, 256)),               # repeated across u, wrapped down v
    ]
    polys = []
    for k, st in enumerate(styles):
        st = dict(st)
        col, row = k % 5, k // 5
        cy, cz = -8 + 4 * col, -5.4 + 3.6 * row
        uv = st.pop("uv", (256, 256))
        bowtie = st.pop("bowtie", False)
        h3 = st.pop("h3", 0xC0)
        h4, h5 = (k % 16), 2 * (k // 16) | 0xC0000 << 8  # a mip scale that magnifies at this distance
        polys.append(tex_square(cy, cz, 1.5, uv=uv, bowtie=bowtie, h3=h3, h4=h4, h5=h5, **st))
        fill_texture(mem, 64 * (k % 16), 64 * (k // 16), 32, 32, 0, seed=k + 2)
    # The fifth and sixth overlap, so that their layers mix; a red decal on the first, and a second
    # decal (blue, nearer) that the first refuses where they meet.
    polys.append(tex_square(-4 + 1.5, -5.4 + 3.6, 1.5, h4=6, h5=0xC0000 << 8, h3=0xC0,
                            h6=(lit & ~0x00800000) | 3 << 7 | 16 << 18 | 1 << 17))
    polys.append(tex_square(-8, -5.4, 0.7, colour=0xFF2020, h6=(0x00800000 | 1 << 16 | 1 << 3)))
    polys.append(tex_square(-7.5, -4.9, 0.7, colour=0x2020FF, h6=(0x00800000 | 1 << 16 | 1 << 3)))
    model = w.model(polys)
    # The microtexture's detail tiles in the other half of the sheet.
    mem.sheet[1024:1024 + 512, 0:256] = (np.add.outer(np.arange(512) * 7, np.arange(256) * 3) & 0xFFFF).astype(np.uint16)
    w.viewport(w.node(translate=(20, 0, 0), radius=64.0, texture=(0, 0, 0), child=(1 << 24) | model),
               extra={4: fbits(-0.6), 5: fbits(0.3), 6: fbits(-0.2), 7: fbits(0.8), 32: 0x40, 35: fbits(0.02),
                      36: 0x204060, 37: 0x800000})
    spot_model = w.model([tex_square(0, 0, 3.0, h4=3, h5=0x40000 << 8, h3=0xC0, h6=lit | 5 << 7)])
    w.viewport(w.node(translate=(15, 4, 2), radius=64.0, texture=(0, 0, 0), child=(1 << 24) | spot_model),
               priority=1, rect=(300, 200, 196, 184),
               extra={29: 34 << 16 | (280 * 8), 30: 34 << 16 | (400 * 8), 31: fbits(20.0),
                      32: 0x7 << 11 | 0x7 << 8, 33: fbits(0.2), 36: 0x804040})
    w.finish()
    return [(0, 0, 0, 0)]


# ---------------------------------------------------------------- output


def fmt(v):
    if isinstance(v, (list, tuple)):
        return ",".join(fmt(x) for x in v)
    if isinstance(v, bool):
        return str(int(v))
    if isinstance(v, int):
        return str(v)
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return repr(float(v))


def record(kind, index, fields):
    return f"{kind} {index} " + " ".join(f"{k}={fmt(v)}" for k, v in fields.items())


def expectations(mem, settings):
    """The builds of one builder kept across the settings: the colour table base carries over."""
    lines = []
    colour_base = 0
    for extra, node, prio, pixels in settings:
        r = Reference(mem, extra, node, prio, pixels)
        r.colour_base = colour_base
        r.run()
        colour_base = r.colour_base
        lines.append(f"build extra_width={extra} shift_node={node} shift_priority={prio} shift_pixels={pixels}")
        lines.append(record("counters", 0, r.counters))
        for i, (vp, info) in enumerate(zip(r.viewports, r.infos)):
            fields = dict(vp)
            fields.update({"info_" + k: v for k, v in info.items()})
            lines.append(record("viewport", i, fields))
        for i, m in enumerate(r.models):
            lines.append(record("model", i, m))
        for i, q in enumerate(r.polygons):
            lines.append(record("polygon", i, q))
        for i, v in enumerate(r.vertices):
            lines.append(record("vertex", i, v))
        lines.append("end")
    return "\n".join(lines) + "\n"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in (("cases", cases), ("heavy", lambda m: heavy(m, "vrom")),
                       ("heavy_ram", lambda m: heavy(m, "poly")), ("picture", picture)):
        mem = Memory()
        settings = make(mem)
        with open(os.path.join(out, name + ".dump"), "wb") as f:
            f.write(mem.dump())
        with open(os.path.join(out, name + ".vrom"), "wb") as f:
            f.write(mem.vrom.astype("<u4").tobytes())
        with open(os.path.join(out, name + ".expect"), "w") as f:
            f.write(expectations(mem, settings))


if __name__ == "__main__":
    main()
