#!/usr/bin/env python3
"""The scene builder's walk and polygon building in double precision, written from the Real3D's
memory formats: the oracle that scene_gen.py asks what a built scene must hold. Also the device's
memories as the walk reads them and the frame dump's layout.
"""
import math
import struct

import numpy as np

GAME_TAG = 0x444E5251  # "QRND"
LOW, HIGH, POLY = 1 << 20, 1 << 18, 1 << 20
FLT_MAX = float(np.finfo(np.float32).max)


def fbits(x):
    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])


def bitsf(w):
    return float(np.array([w & 0xFFFFFFFF], dtype=np.uint32).view(np.float32)[0])


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s8(v):
    v &= 0xFF
    return v - 0x100 if v & 0x80 else v


def s24_of_upper(w):
    v = (w >> 8) & 0xFFFFFF
    return v - 0x1000000 if v & 0x800000 else v


def half_code(value):
    """The 16-bit float code of a value whose single's low 13 bits are zero."""
    b = fbits(value)
    h = (b - 0x3F800000) // 8192
    assert (b - 0x3F800000) % 8192 == 0 and -32768 <= h <= 32767, value
    return h & 0xFFFF


def half_value(h):
    return bitsf((0x3F800000 + s16(h) * 8192) & 0xFFFFFFFF)


# ---------------------------------------------------------------- memory


class Memory:
    def __init__(self):
        self.low = np.zeros(LOW, dtype=np.uint32)
        self.high = np.zeros(HIGH, dtype=np.uint32)
        self.poly = np.zeros(POLY, dtype=np.uint32)
        self.vrom = np.zeros(0x100000, dtype=np.uint32)
        self.sheet = np.zeros((2048, 2048), dtype=np.uint16)
        self.config = [0, 0, 0, 0]
        self.blank = 0
        self.next_high = 0x800000 + 38 * 300  # the viewport list comes first
        self.next_low = 0x1000
        self.next_poly = 0x100
        self.next_vrom = 0x100000

    # Culling RAM as the device reads it.
    def read_cull(self, a):
        a &= 0xFFFFFF
        if a & 0x800000:
            i = a - 0x800000
            return int(self.high[i]) if i < HIGH else 0
        return int(self.low[a]) if a < LOW else 0

    def span_ok(self, a, n):
        a &= 0xFFFFFF
        if a & 0x800000:
            return a - 0x800000 + n <= HIGH
        return a + n <= LOW

    def read_model(self, a):
        a &= 0xFFFFFF
        if a & 0xF00000 == 0:
            return int(self.poly[a]) if a < POLY else 0
        return int(self.vrom[a]) if a < len(self.vrom) else 0

    def put_cull(self, a, words):
        for k, w in enumerate(words):
            b = (a + k) & 0xFFFFFF
            if b & 0x800000:
                self.high[b - 0x800000] = w & 0xFFFFFFFF
            else:
                self.low[b] = w & 0xFFFFFFFF

    def put_model(self, a, words):
        if a & 0xF00000 == 0:
            self.poly[a:a + len(words)] = np.array(words, dtype=np.uint64).astype(np.uint32)
        else:
            end = a + len(words)
            if end > len(self.vrom):
                self.vrom = np.concatenate([self.vrom, np.zeros(end - len(self.vrom), dtype=np.uint32)])
            self.vrom[a:end] = np.array(words, dtype=np.uint64).astype(np.uint32)

    def alloc_high(self, n):
        a = self.next_high
        self.next_high += n
        assert self.next_high <= 0x800000 + HIGH
        return a

    def alloc_low(self, n):
        a = self.next_low
        self.next_low += n
        assert self.next_low <= LOW
        return a

    def dump(self):
        head = b"M3FRDUMP" + struct.pack("<IIB3x4I5I", 1, GAME_TAG, self.blank, *self.config, LOW, HIGH, POLY, 2048, 2048)
        return head + self.low.astype("<u4").tobytes() + self.high.astype("<u4").tobytes() + \
            self.poly.astype("<u4").tobytes() + self.sheet.astype("<u2").tobytes()


# ---------------------------------------------------------------- the reference walk


def mat_mul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def mat_vec3(m, v):
    return [m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2] for r in range(3)]


def translation(t):
    return [[1, 0, 0, t[0]], [0, 1, 0, t[1]], [0, 0, 1, t[2]], [0, 0, 0, 1]]


def columns(m):
    return [m[r][c] for c in range(4) for r in range(4)]


def clamp01(v):
    if not (v >= 0):
        return 0.0
    return min(v, 1.0)


class Reference:
    """The scene builder's walk and polygon building, in double precision, from the formats."""

    def __init__(self, mem, extra_width=0, shift_node=0, shift_priority=0, shift_pixels=0):
        self.m = mem
        self.extra_width = extra_width
        self.shift_node, self.shift_priority, self.shift_pixels = shift_node, shift_priority, shift_pixels
        self.colour_base = 0
        self.counters = dict.fromkeys(COUNTERS, 0)

    def cf(self, a):
        return bitsf(self.m.read_cull(a))

    def table(self, n):
        w = [self.cf(self.mtab + 12 * n + k) for k in range(12)]
        return [[w[3], w[4], w[5], w[0]], [w[6], w[7], w[8], w[1]], [w[9], w[10], w[11], w[2]], [0, 0, 0, 1]]

    def run(self):
        self.viewports, self.infos, self.groups = [], [], []
        self.placements = []
        self.budget = 0
        if self.m.blank:
            return
        a = 0x800000
        for _ in range(256):
            a &= 0xFFFFFF
            if a == 0 or not self.m.span_ok(a, 38):
                break
            V = [self.m.read_cull(a + k) for k in range(38)]
            self.viewport(a, V)
            if V[1] == 0x1000000:
                break
            a = V[1]
        self.models, self.polygons, self.vertices = [], [], []
        for p in range(4):
            for j, vp in enumerate(self.viewports):
                if vp["priority"] != p:
                    continue
                first, count = self.groups[j]
                for pl in self.placements[first:first + count]:
                    before = len(self.polygons)
                    self.build_polygons(j, pl)
                    self.models.append(dict(model_address=pl["model"], path_hash=pl["hash"], viewport=j,
                                            matrix=columns(pl["matrix"]), first_polygon=before,
                                            polygon_count=len(self.polygons) - before, node_tag=-1,
                                            path_length=len(pl["path"][:24]), path=pl["path"][:24],
                                            object_value=0))

    def viewport(self, address, V):
        F = lambda k: bitsf(V[k])
        vp = {"priority": (V[0] >> 3) & 3}
        d = (V[20] & 0xFFFF) * 0.25
        e = math.trunc(d + 0.5)
        J = (V[20] >> 16) * 0.25
        x0 = (V[26] & 0xFFFF) * 0.0625
        K = 384 - ((V[26] >> 16) * 0.0625 + J)
        x = math.trunc(x0)
        y = 384 - math.trunc(J) - math.trunc(K)
        width = e
        left = -F(11) / F(8)
        right = (1 - F(11)) / F(8)
        if d > 0 and d != e:
            right = left + (right - left) * e / d
        top = F(10) / F(9)
        bottom = -(1 - F(10)) / F(9)
        S = self.extra_width
        if S > 0 and y == 0 and math.trunc(J) >= 383:
            P = (right - left) / e
            if x > 0 and e >= 1 and x + e >= 495:
                width = e + S
                right += P * S
            elif x == 0 and e >= 495:
                x = -S
                width = 496 + 2 * S
                left = left - P * S
                right = left + P * (496 + 2 * S)
            elif x == 0 and 1 <= e < 495:
                x = -S
                width = e + S
                left = left - P * S
        planes = [F(12 + k) for k in range(8)]
        if width != e:
            planes[1] /= width / e
            planes[5] /= width / e
        spot_x = s16(V[30]) / 8
        if self.shift_pixels > 0 and address == self.shift_node and vp["priority"] == self.shift_priority and width > 0:
            T = self.shift_pixels
            if x <= 0 and x + width >= 495:
                step = (right - left) / width * T
                left -= step
                right -= step
            else:
                x += T
                spot_x += T
        byte = lambda w, k: ((w >> (8 * k)) & 0xFF) / 255
        vp.update(x=x, y=y, width=width, height=math.trunc(J), left=left, right=right, bottom=bottom, top=top)
        vp.update(lod_w3=F(3), dir_x=F(5), dir_y=-F(6), dir_z=-F(4), w7_level=clamp01(F(7)), w36_b1=byte(V[36], 1))
        vp.update(colour_r=byte(V[34], 2), colour_g=byte(V[34], 1), colour_b=byte(V[34], 0), w37_b2=byte(V[37], 2))
        vp.update(tint_r=vp["colour_r"] * vp["w37_b2"], tint_g=vp["colour_g"] * vp["w37_b2"],
                  tint_b=vp["colour_b"] * vp["w37_b2"])
        vp["w35_abs"] = abs(F(35)) if abs(F(35)) < 99999 else 0.0
        vp["w37_lo"] = s16(V[37]) / 255
        vp["w36_b2"] = byte(V[36], 2)
        vp["spot_x"] = spot_x
        vp["spot_y"] = s16(V[29]) / 8
        vp["spot_w"] = math.floor(2047 / max(1, V[30] >> 16) + 0.5)
        vp["spot_h"] = math.floor(2047 / max(1, V[29] >> 16) + 0.5)
        w33 = F(33)
        vp["inv_w33"] = (math.copysign(math.inf, w33) if w33 == 0 else 1 / w33)
        vp["spot_range_w31"] = 0.0 if math.isnan(F(31)) else F(31)
        vp["mask_a"] = [float((V[32] >> b) & 1) for b in (13, 12, 11)]
        vp["mask_b"] = [float((V[32] >> b) & 1) for b in (10, 9, 8)]
        vp["spot_on"] = int(any(m == 1 for m in vp["mask_a"] + vp["mask_b"]) and math.isfinite(vp["inv_w33"])
                            and abs(vp["inv_w33"]) < 1e30)
        vp["w32_b0"] = byte(V[32], 0)
        vp["w36_b0"] = byte(V[36], 0)
        if vp["spot_on"] and vp["spot_range_w31"] != 0:
            self.counters["viewports_with_spot"] += 1

        self.mtab, self.ltab = V[22] & 0xFFFFFF, V[23] & 0xFFFFFF
        self.planes = planes
        self.tex = (0, 0, 0)
        self.no_cull, self.scale, self.fade = False, 1.0, 1.0
        M0 = [[0, 1, 0, 0], [0, 0, -1, 0], [-1, 0, 0, 0], [0, 0, 0, 1]]
        n = V[21] & 0xFFF
        if n:
            t = self.table(n)
            R = [[t[c][r] for c in range(3)] for r in range(3)]
            tt = [-sum(R[r][k] * t[k][3] for k in range(3)) for r in range(3)]
            inv = [R[0] + [tt[0]], R[1] + [tt[1]], R[2] + [tt[2]], [0, 0, 0, 1]]
            self.base = [row[:] for row in M0]
            self.current = mat_mul(M0, inv)
        else:
            self.current = mat_mul(M0, self.table(0))
            self.base = [row[:] for row in self.current]
        for r in range(3):
            self.base[r][3] = 0
        self.base[3] = [0, 0, 0, 1]

        root = V[2]
        vp["camera_matrix_index"] = -1
        vp["camera_matrix"] = [0.0] * 16
        vp["camera_matrix_words"] = [0] * 12
        if root & 0xFFFFFF and not root & (1 << 24) and not root & (1 << 26) and self.m.span_ok(root, 4):
            r0, r3 = self.m.read_cull(root), self.m.read_cull(root + 3)
            if r0 & 3 and not r0 & 0x10 and r3 & 0xFFF:
                N = r3 & 0xFFF
                vp["camera_matrix_index"] = N
                vp["camera_matrix"] = columns(mat_mul(self.current, self.table(N)))
                vp["camera_matrix_words"] = [self.m.read_cull(self.mtab + 12 * N + k) for k in range(12)]

        self.hash = ((address ^ 0x811C9DC5) * 16777619) & 0xFFFFFFFF
        self.path = [self.hash]
        before = len(self.placements)
        if not V[0] & 0x20 and width > 0 and F(8) != 0 and F(9) != 0 and math.trunc(J) >= 1:
            self.follow(root, 0)
        self.viewports.append(vp)
        self.groups.append((before, len(self.placements) - before))
        self.infos.append(dict(priority=vp["priority"], x=x, y=y, width=width, height=math.trunc(J),
                               node_address=address, camera_matrix_number=n,
                               model_count=len(self.placements) - before, disabled=(V[0] >> 5) & 1,
                               words_29_32=V[29:33], word_33=V[33]))
        self.counters["viewports_built"] += 1

    def chain(self, a, depth):
        if depth > 1024:
            return
        self.budget += 1
        if self.budget > 200000:
            return
        stack = []
        while True:
            if not self.m.span_ok(a, 10):
                break
            n0 = self.m.read_cull(a)
            if not n0 & 3:
                break
            if n0 & 0x300 == 0x300:
                self.counters["nodes_hidden"] += 1
                break
            self.counters["nodes_visited"] += 1
            stack.append(a)
            if n0 & 7 == 6 and not n0 & (1 << 28):
                break
            n8 = self.m.read_cull(a + 8)
            a = n8 & 0x1FFFFFF
            if n8 & (1 << 24) or a == 0:
                break
            self.budget += 1
            if self.budget > 200000:
                break
        for node in reversed(stack):
            self.visit(node, depth)

    def visit(self, a, depth):
        N = [self.m.read_cull(a + k) for k in range(10)]
        if N[0] & 4:
            self.colour_base = ((N[8] >> 25) << 17 | (N[7] >> 28) << 13 | (N[3] >> 19)) & 0xFFFFF
        saved = (self.tex, self.no_cull, self.scale, self.fade, self.hash, [r[:] for r in self.current])
        self.hash = ((a ^ self.hash) * 16777619) & 0xFFFFFFFF
        self.path.append(self.hash)
        if N[2] & 0x8000:
            self.tex = (((N[2] >> 7) & 0x3F) * 32, (N[2] & 0x1F) * 32, (N[2] >> 14) & 1)
        if N[1] & 1:
            self.scale = bitsf(N[1] & ~3)
        if N[1] & 2:
            self.no_cull = True
        if N[0] & 0x10:
            self.current = mat_mul(self.current, translation([bitsf(N[4]), bitsf(N[5]), bitsf(N[6])]))
        elif N[3] & 0xFFF:
            self.current = mat_mul(self.current, self.table(N[3] & 0xFFF))
        if N[0] & 0x80:
            C = [row[:3] for row in self.current[:3]]
            rows = []
            for r in range(3):
                ln = math.sqrt(sum(c * c for c in C[r]))
                rows.append([c / ln for c in C[r]] if ln != 0 else C[r][:])
            cols = [mat_vec3([row + [0] for row in C] + [[0, 0, 0, 1]], rows[k]) for k in range(3)]
            A = [[cols[0][r], cols[1][r], cols[2][r], self.current[r][3]] for r in range(3)] + [[0, 0, 0, 1]]
            self.current = mat_mul(A, self.base)
        x, y, z = (self.current[r][3] for r in range(3))
        R = half_value(N[9] & 0xFFFF) * self.scale
        P = self.planes
        outside = P[0] * z - P[1] * x > R or P[2] * z + P[3] * y > R or P[4] * z - P[5] * x > R or \
            P[6] * z + P[7] * y > R
        F = (N[3] >> 12) & 0x7F
        G = F * 8
        c = N[7] & 0x7FFFFFF
        lod = lambda k: self.cf(self.ltab + G + k)
        select, H = False, FLT_MAX
        if not self.no_cull:
            if F == 127:
                if outside:
                    self.counters["nodes_culled"] += 1
                elif N[0] & 8:
                    select = True
                else:
                    self.follow(c, depth + 1)
            else:
                dist = math.sqrt(x * x + y * y + z * z)
                with np.errstate(all="ignore"):
                    H = float(np.float64(self.scale * half_value(N[9] >> 16)) / np.float64(dist))
                H = 0.0 if math.isnan(H) else min(max(H, 0.0), FLT_MAX)
                if outside:
                    self.counters["nodes_culled"] += 1
                elif not (lod(6) <= H):
                    self.counters["nodes_beyond_lod"] += 1
                else:
                    select = True
        elif F == 127 and not N[0] & 8:
            self.follow(c, depth + 1)
        else:
            select = True
        if select:
            if N[0] & 8:
                i, blending = 3, False
                for k in range(3):
                    if lod(2 * k) <= H and self.m.read_cull(c + k) & (1 << 24):
                        i, blending = k, True
                        break
                t = clamp01((H - lod(2 * i)) * lod(2 * i + 1))
                before = self.fade
                if t > 0.96875:
                    blending, t, first = False, 1.0, self.fade
                elif t < 0.03125:
                    t, first = 0.0, 0.0
                else:
                    first = self.fade * t
                chains = N[3] & (1 << 29)
                self.fade = first
                self.lod_child(self.m.read_cull(c + i) & 0xFFFFFF, chains, depth + 1)
                if blending:
                    self.fade = (1 - t) * before
                    self.lod_child(self.m.read_cull(c + i + 1) & 0xFFFFFF, chains, depth + 1)
            else:
                self.fade *= clamp01((H - lod(6)) * lod(7))
                self.follow(c, depth + 1)
        self.tex, self.no_cull, self.scale, self.fade, self.hash, self.current = saved
        self.path.pop()

    def lod_child(self, w, chains, depth):
        if chains:
            self.chain(w, depth)
        else:
            self.place(w)

    def follow(self, c, depth):
        c24 = c & 0xFFFFFF
        if not c24:
            return
        model, plist = c & (1 << 24), c & (1 << 26)
        if model and plist:
            return
        if model:
            return self.place(c24)
        if not plist:
            return self.chain(c24, depth)
        if not self.m.span_ok(c24, 1):
            return
        for k in range(4096):
            w = self.m.read_cull(c24 + k)
            if not w & (1 << 24):
                self.chain(w & 0xFFFFFF, depth + 1)
            if w & (1 << 25):
                break

    def place(self, m):
        if self.fade <= 0:
            self.counters["models_faded_out"] += 1
            return
        if m & 0xF00000 == 0:
            self.counters["models_from_polygon_ram"] += 1
        self.placements.append(dict(matrix=[r[:] for r in self.current], model=m, hash=self.hash,
                                    path=self.path[:], tex=self.tex, colour_base=self.colour_base,
                                    fade=self.fade, scale=self.scale))
        self.counters["models_placed"] += 1

    def decode(self, a):
        out = []
        zero = dict(x=0.0, y=0.0, z=0.0, nx=0.0, ny=0.0, nz=0.0, b=0, u=0, v=0)
        prev = [zero] * 4
        for _ in range(65536):
            H = [self.m.read_model(a + k) for k in range(7)]
            if H[6] == 0:
                break
            n = 4 if H[0] & 0x40 else 3
            slots = []
            for k in range(4):
                if H[0] & (1 << k) and len(slots) < n:
                    slots.append(prev[k])
            read = 0
            while len(slots) < n:
                w = [self.m.read_model(a + 7 + 4 * read + k) for k in range(4)]
                nb = lambda c: (2 * s8(c) + 1) / 255
                slots.append(dict(x=s24_of_upper(w[0]) / 2048, y=s24_of_upper(w[1]) / 2048,
                                  z=s24_of_upper(w[2]) / 2048, nx=nb(w[0]), ny=nb(w[1]), nz=nb(w[2]),
                                  b=w[0] & 0xFF, u=s16(w[3] >> 16), v=s16(w[3])))
                read += 1
            out.append((H, slots, a))
            prev = slots + [zero] * (4 - n)
            if H[1] & 4:
                break
            a += 7 + 4 * read
        return out

    def build_polygons(self, j, pl):
        vp = self.viewports[j]
        M = pl["matrix"]
        T = [M[r][3] for r in range(3)]
        s = pl["scale"]
        P = 1.0 if s == 0 else 1 / s
        for H, slots, address in self.decode(pl["model"]):
            self.counters["polygons_seen"] += 1
            if H[0] & 0x300 == 0x300:
                continue
            n = [s24_of_upper(H[k]) / (1 << 22) for k in (1, 2, 3)]
            N = mat_vec3(M, n)
            L = math.sqrt(sum(c * c for c in N))
            u = [c / L for c in N] if L > 0 else N
            p0 = [a + b for a, b in zip(mat_vec3(M, [slots[0]["x"], slots[0]["y"], slots[0]["z"]]), T)]
            w = sum(a * b for a, b in zip(u, p0))
            if not H[1] & 0x10 and w > 0:
                continue
            q = {}
            rgb = H[4] >> 8 if H[1] & 2 else self.m.read_model(pl["colour_base"] + ((H[4] >> 8) & 0xFFF)) & 0xFFFFFF
            cs = 16 / 255 if H[4] & 0x80 else 1 / 255
            alpha = pl["fade"] * (1.0 if H[6] & (1 << 23) else ((H[6] >> 18) & 0x1F) / 32)
            if H[0] & 0x300 == 0x200:
                alpha *= 0.5
            q["colour"] = [((rgb >> 16) & 0xFF) * cs, ((rgb >> 8) & 0xFF) * cs, (rgb & 0xFF) * cs, alpha]
            f = (H[6] >> 7) & 7
            q["texture_format"] = f + (7 if H[6] & (1 << 31) and 1 <= f <= 4 else 0)
            tx, ty, page = pl["tex"]
            q["texture_x"] = tx + ((H[4] & 0x1F) * 2 + ((H[5] >> 7) & 1)) * 32
            q["texture_y"] = ty + (H[5] & 0x1F) * 32
            wc, hc = (H[3] >> 3) & 7, H[3] & 7
            q["texture_width"] = 32 if wc >= 6 else 32 << wc
            q["texture_height"] = 32 if hc >= 6 else 32 << hc
            q["texture_page_y"] = (page ^ ((H[4] >> 6) & 1)) * 1024
            b31 = H[6] & (1 << 31)
            q["wrap_u"] = 2 if H[2] & 2 else (1 if b31 or not H[3] & 0x80 else 0)
            q["wrap_v"] = 2 if H[2] & 1 else (1 if b31 or not H[3] & 0x40 else 0)
            m = abs(w) * L * vp["lod_w3"] * (H[5] >> 8) * 2 ** -14
            q["mip_bias"] = -math.log2(m) if m > 0 else 0.0
            q["mip_levels"] = mip_levels(min(q["texture_width"], q["texture_height"]))
            q["not_opaque"] = int(not H[6] & (1 << 23) or pl["fade"] < 1)
            q["smooth"] = (H[1] >> 3) & 1
            q["h6_31_not7"] = int(bool(b31) and q["texture_format"] != 7)
            q["h6_11"] = ((H[6] >> 11) & 0x1F) / 16
            q["h0_26"] = (H[0] >> 26) / 63
            q["h2_5"] = (H[2] & 0xFF) >> 5
            q["h2_2"] = (H[2] >> 2) & 3
            q["not_h6_16"] = int(not H[6] & (1 << 16))
            q["h1_5"] = int(bool(H[1] & 0x20) and not H[1] & 8)
            q["h0_7"] = (H[0] >> 7) & 1
            q["h6_5"] = (H[6] >> 5) & 3
            q["h6_10"] = (H[6] >> 10) & 1
            q["h6_low3"] = int(H[6] & 7 != 0)
            q["h6_4"], q["h6_3"], q["h6_17"] = (H[6] >> 4) & 1, (H[6] >> 3) & 1, (H[6] >> 17) & 1
            q["h6_10_h2_4"] = int(bool(H[6] & (1 << 10)) and bool(H[2] & 0x10))
            q["h6_kind2"] = int((H[6] >> 24) & 0x7F == 2)
            q["h4_7"] = (H[4] >> 7) & 1
            q["address"] = address
            q["viewport"] = j
            q["priority"] = vp["priority"]
            q["first_vertex"] = len(self.vertices)
            q["vertex_count"] = len(slots)
            sigma = -1.0 if w > 0 else 1.0
            k = 1.0 if H[1] & 0x40 else 0.125
            for sl in slots:
                pos = [a + b for a, b in zip(mat_vec3(M, [sl["x"], sl["y"], sl["z"]]), T)]
                nn = mat_vec3(M, [sl["nx"], sl["ny"], sl["nz"]]) if H[1] & 8 else N
                shade = sl["b"] / 255 if H[0] & 0x80 else sl["nx"]
                self.vertices.append(dict(x=pos[0], y=pos[1], z=pos[2], u=sl["u"] * k, v=sl["v"] * k, shade=shade,
                                          nx=sigma * nn[0] * P, ny=sigma * nn[1] * P, nz=sigma * nn[2] * P))
            self.polygons.append(q)


def mip_levels(side):
    """1 + the halvings of the smaller side while it is above 5."""
    count = 0
    while side > 5:
        side //= 2
        count += 1
    return 1 + count


COUNTERS = ["viewports_built", "nodes_visited", "models_placed", "polygons_seen", "models_from_polygon_ram",
            "nodes_hidden", "nodes_beyond_lod", "nodes_culled", "models_faded_out", "viewports_with_spot"]
