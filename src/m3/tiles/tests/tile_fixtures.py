#!/usr/bin/python3
"""Makes tile generator memories for the renderer's tests, and draws them with an independent
numpy renderer of the tile generator's layers (the arcade's own picture: no sides).

  tile_fixtures.py DIR

writes, for each case NAME listed in DIR/index.txt:
  NAME.vram     the memory as the game writes it (big-endian words; some cases shorter than 0x120000)
  NAME.regs     the 64 register words, big-endian
  NAME.changes  per-line changes, one a line: "LINE reg K VALUE" or "LINE mem ADDRESS VALUE" (hex),
                applied before LINE is drawn
  NAME.below, NAME.above   the two 496 x 384 planes (little-endian 32-bit pixels 0xAARRGGBB)
  NAME.sides_below, NAME.sides_above   with a side width S > 0, their tile sides (2S x 384: each
                line's left side, then its right side), as a new renderer draws them
index.txt holds a line "NAME S" per case.
  NAME.layerL   layer L's whole 512 x 512 picture, drawn from the memory before any change
"""
import os
import sys

import numpy as np

FULL = 0x120000
LINE_SCROLL, LINE_MASK, NAME_TABLE, PALETTE = 0x0F6000, 0x0F7000, 0x0F8000, 0x100000


class Memory:
    """The memory as words; a word counts only when it lies wholly inside the given bytes."""

    def __init__(self, data):
        self.size = len(data)
        n = self.size // 4
        self.w = np.zeros(n + 1, dtype=np.int64)
        self.w[:n] = np.frombuffer(bytes(data[: 4 * n]), dtype=">u4")

    def words(self, addresses):
        a = np.asarray(addresses, dtype=np.int64)
        inside = a + 4 <= self.size
        return self.w[np.where(inside, a // 4, len(self.w) - 1)], inside

    def halves(self, addresses):
        a = np.asarray(addresses, dtype=np.int64)
        w, inside = self.words(a & ~3)
        return np.where((a & 2) == 0, w >> 16, w) & 0xFFFF, inside

    def put_word(self, address, value):
        if address + 4 <= self.size:
            self.w[address // 4] = value


def colour_tables(offset_word):
    ramp = (255 * np.arange(32)) // 31
    tables = []
    for c in range(3):
        b = (offset_word >> (8 * c)) & 0xFF
        b = b - 256 if b >= 128 else b
        tables.append(np.clip(2 * b + ramp, 0, 255).astype(np.int64) << (16 - 8 * c))
    return tables  # red, green, blue


def to_pixels(colour, tables):
    r, g, b = tables
    return 0xFF000000 | r[colour & 31] | g[(colour >> 5) & 31] | b[(colour >> 10) & 31]


def colour_index(mem, entry, four_bit, prow, px):
    """Colour indices of pixels px (0..7) of pattern row prow of the entries' tiles, and whether
    the pattern word lies inside the memory."""
    if four_bit:
        tile = (entry & 0x3FFF) * 2 + (entry >> 15)
        w, inside = mem.words((tile * 8 + prow) * 4)
        return (entry & 0x7FF0) | ((w >> (28 - 4 * px)) & 15), inside
    tile = entry & 0x3FFF
    w, inside = mem.words((tile * 8 + prow) * 8 + 4 * (px // 4))
    return (entry & 0x7F00) | ((w >> (24 - 8 * (px % 4))) & 255), inside


def palette(mem, index):
    c, inside = mem.words(PALETTE + 4 * index)
    return c & 0xFFFF


def render(mem, regs, changes, s):
    """The two planes, and with s > 0 their tile sides (2s columns: the left side, then the right),
    as a new renderer draws one frame without a HUD record."""
    wide = [np.zeros((384, 496 + 2 * s), dtype=np.int64) for _ in range(2)]  # below, above
    X = np.arange(-s, 496 + s)
    screen = (X >= 0) & (X < 496)
    still = [1000] * 4
    for y in range(384):
        for kind, k, value in changes.get(y, []):
            if kind == "reg":
                regs[k] = value
            else:
                mem.put_word(k, value)
        if y == 0:
            # A new renderer has seen scroll 0 for 1000 frames: any other scroll has just changed.
            still = [1000 if regs[24 + L] & 0x3FF == 0 else 0 for L in range(4)]
        config = regs[8]
        for pair in (1, 0):
            tables = colour_tables(regs[16 + pair])
            mask_word, _ = mem.words([LINE_MASK + 4 * y])
            mask = int(mask_word[0] >> 16 if pair == 0 else mask_word[0]) & 0xFFFF
            first = (mask >> (15 - (X % 512) // 32)) & 1
            for i, L in enumerate((2 * pair, 2 * pair + 1)):
                scroll = regs[24 + L]
                if not scroll >> 31:
                    continue
                chosen = first == (1 - i)
                table = LINE_SCROLL + 0x400 * L
                line_scroll = bool(scroll & 0x8000)
                h = int(mem.halves([table + 2 * y])[0][0]) if line_scroll else scroll & 0x3FF
                h &= 511
                v = (y + ((scroll >> 16) & 0x1FF)) % 512
                row = v // 8
                x = (X + h) % 512
                drawn = chosen & screen
                if s > 0:
                    scrolled = 8 <= h <= 504
                    if line_scroll:
                        samples, _ = mem.halves(table + 2 * np.arange(0, 384, 16))
                        unsteady = int(((samples & 511) == h).sum()) < 12 or scrolled
                    else:
                        unsteady = scrolled or still[L] < 120
                    E, _ = mem.halves(NAME_TABLE + 0x2000 * L + 2 * (64 * row + np.arange(64)))
                    wrap = 496 if E[0] == E[62] and E[1] == E[63] and E[0] != E[1] else 512
                    seen = E[(h // 8 + np.arange(62)) % 64]
                    c0, c1 = h // 8, ((h + 495) // 8) % 64
                    fill = [c0 if (seen == E[c0]).sum() >= 4 else -1, c1 if (seen == E[c1]).sum() >= 4 else -1]
                    for side, cols in ((0, X < 0), (1, X >= 496)):
                        if unsteady or wrap == 496:
                            x[cols] = (X[cols] + h) % wrap
                            drawn |= chosen & cols
                        elif fill[side] >= 0:
                            x[cols] = fill[side] * 8 + (X[cols] + h) % 8
                            drawn |= chosen & cols
                cols = np.nonzero(drawn)[0]
                xs = x[cols]
                entry, _ = mem.halves(NAME_TABLE + 0x2000 * L + 2 * (64 * row + xs // 8))
                idx, _ = colour_index(mem, entry, config >> (12 + L) & 1, v % 8, xs % 8)
                colour = palette(mem, idx)
                opaque = (colour & 0x8000) == 0
                plane = wide[config >> (8 + L) & 1]
                plane[y, cols[opaque]] = to_pixels(colour, tables)[opaque]
    planes = [w[:, s : s + 496] for w in wide]
    sides = [np.concatenate([w[:, :s], w[:, s + 496 :]], axis=1) for w in wide]
    return planes, sides


def whole_layer(mem, regs, L):
    tables = colour_tables(regs[16 + L // 2])
    missing = to_pixels(np.array([0]), tables)[0]
    yy, xx = np.mgrid[0:512, 0:512]
    entry, e_in = mem.halves(NAME_TABLE + 0x2000 * L + 2 * (64 * (yy // 8) + xx // 8))
    idx, p_in = colour_index(mem, entry, regs[8] >> (12 + L) & 1, yy % 8, xx % 8)
    colour, c_in = mem.words(PALETTE + 4 * idx)
    colour &= 0xFFFF
    out = np.where((colour & 0x8000) != 0, 0, to_pixels(colour, tables))
    return np.where(e_in & p_in & c_in, out, missing)


def make_case(rng, kind):
    words = rng.integers(0, 1 << 32, FULL // 4, dtype=np.int64)
    regs = [0] * 64
    # Palette: random colours, a share transparent; the high half is not the colour.
    pal = rng.integers(0, 0x8000, 32768)
    pal[rng.random(32768) < 0.12] |= 0x8000
    words[PALETTE // 4 :] = rng.integers(0, 0x10000, 32768) << 16 | pal
    names = rng.integers(0, 0x10000, (4, 64, 64))
    if kind in ("structured", "sides_structured", "sides_wrap"):
        for L in range(4):
            base = rng.integers(0, 0x10000, 8)
            names[L] = base[(np.arange(64)[:, None] // 8 + np.arange(64)[None, :] // 5) % 8]
            names[L, :, ::7] = rng.integers(0, 0x10000, (64, 10))
    for L in range(4):
        t = NAME_TABLE // 4 + 0x800 * L
        words[t : t + 2048] = (names[L, :, 0::2] << 16 | names[L, :, 1::2]).reshape(-1)
    scrolls = rng.integers(0, 0x10000, (4, 384))
    if kind == "structured":
        scrolls[1] = np.arange(384) * 3 % 1024
    for L in range(4):
        t = LINE_SCROLL // 4 + 0x100 * L
        words[t : t + 192] = scrolls[L, 0::2] << 16 | scrolls[L, 1::2]
    masks = rng.integers(0, 0x10000, (384, 2))
    if kind == "structured":
        masks[:, 0] = 0xF0F0
        masks[:, 1] = 0x0FF0
    words[LINE_MASK // 4 : LINE_MASK // 4 + 384] = masks[:, 0] << 16 | masks[:, 1]

    config = int(rng.integers(0, 0x10000)) & 0xFF00
    if kind == "four_bit":
        config |= 0xF000
    elif kind == "eight_bit":
        config &= 0x0FFF
    regs[8] = config
    regs[16] = int(rng.integers(0, 1 << 24))
    regs[17] = int(rng.integers(0, 1 << 24))
    if kind == "offsets":
        regs[16], regs[17] = 0x807F00, 0x00807F
    for L in range(4):
        on = 0 if (kind == "one_off" and L == 1) or (kind == "pair_off" and L >= 2) else 1
        line_scroll = int(rng.random() < 0.4)
        regs[24 + L] = on << 31 | int(rng.integers(0, 512)) << 16 | line_scroll << 15 | int(rng.integers(0, 1024))
    changes = {}
    if kind in ("changes", "short_changes", "sides_changes"):
        for y in sorted(set(rng.integers(1, 384, 40).tolist())):
            lst = changes.setdefault(y, [])
            for _ in range(int(rng.integers(1, 4))):
                what = int(rng.integers(0, 5))
                if what == 0:
                    L = int(rng.integers(0, 4))
                    lst.append(("reg", 24 + L, int(rng.integers(0, 1 << 32)) | 0x80000000))
                elif what == 1:
                    lst.append(("reg", int(rng.choice([8, 16, 17])), int(rng.integers(0, 1 << 32))))
                elif what == 2:
                    yy = int(rng.integers(y, 384))
                    lst.append(("mem", LINE_MASK + 4 * yy, int(rng.integers(0, 1 << 32))))
                elif what == 3:
                    i = int(rng.integers(0, 32768))
                    lst.append(("mem", PALETTE + 4 * i, int(rng.integers(0, 1 << 32))))
                else:
                    L = int(rng.integers(0, 4))
                    yy = int(rng.integers(y, 384)) & ~1
                    lst.append(("mem", LINE_SCROLL + 0x400 * L + 2 * yy, int(rng.integers(0, 1 << 32))))
    if kind.startswith("sides"):
        # Layers 0 and 2 unscrolled (steady in a new renderer), 2 with line scroll that mostly agrees.
        regs[24] = regs[24] & ~0x83FF | 0x80000000
        regs[26] = regs[26] & ~0x3FF | 0x80008000
        t = LINE_SCROLL // 4 + 0x100 * 2
        agree = rng.random(192) < 0.7
        words[t : t + 192] = np.where(agree, 0, words[t : t + 192])
        if kind == "sides_wrap":
            for L in range(4):
                for r in range(0, 64, 2):
                    t = NAME_TABLE // 4 + 0x800 * L + 32 * r
                    words[t + 31] = words[t]  # entries 62 and 63 repeat entries 0 and 1
    size = FULL
    if kind == "short_names":
        size = 0x0F9F02  # inside layer 0's name table: the rest reads as 0
    elif kind in ("short_palette", "short_changes"):
        size = PALETTE + 4 * 20000 + 2  # a palette entry cut in half
    return words.astype(">u4").tobytes()[:size], regs, changes


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261231)
    kinds = ["random", "structured", "four_bit", "eight_bit", "offsets", "one_off", "pair_off", "changes",
             "short_names", "short_palette", "short_changes", "sides_random", "sides_structured", "sides_wrap",
             "sides_changes"]
    side_widths = {"sides_random": 37, "sides_structured": 64, "sides_wrap": 100, "sides_changes": 29}
    names = []
    for n, kind in enumerate(kinds):
        name = f"{n:02d}_{kind}"
        data, regs, changes = make_case(rng, kind)
        m = Memory(data)
        open(os.path.join(out, name + ".vram"), "wb").write(data)
        open(os.path.join(out, name + ".regs"), "wb").write(b"".join(r.to_bytes(4, "big") for r in regs))
        with open(os.path.join(out, name + ".changes"), "w") as f:
            for y in sorted(changes):
                for kind_, k, value in changes[y]:
                    f.write(f"{y} {kind_} {k:x} {value:x}\n")
        for L in range(4):
            whole_layer(m, regs, L).astype("<u4").tofile(os.path.join(out, f"{name}.layer{L}"))
        s = side_widths.get(kind, 0)
        planes, sides = render(m, list(regs), changes, s)
        for plane, label in ((0, "below"), (1, "above")):
            planes[plane].astype("<u4").tofile(os.path.join(out, f"{name}.{label}"))
            sides[plane].astype("<u4").tofile(os.path.join(out, f"{name}.sides_{label}"))
        names.append(f"{name} {s}")
    open(os.path.join(out, "index.txt"), "w").write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
