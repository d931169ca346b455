#!/usr/bin/python3
"""Plane pairs for the 2D shift estimate: the later plane is the earlier one moved with numpy.roll
by a known amount, so later(y, x) = earlier(y - dy, x - dx).

  shift_cases.py DIR

writes DIR/NAME.earlier and DIR/NAME.later (496 x 384 little-endian 32-bit pixels) and
DIR/cases.txt, a line per case: NAME EARLIER_SCROLL LATER_SCROLL FOUND DX DY (scroll words in hex).
"""
import os
import sys

import numpy as np

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(5)


def picture():
    # Blocks of colour with noise on them: any shift but the true one matches badly.
    blocks = rng.integers(0, 1 << 24, (384 // 8 + 1, 496 // 8 + 1))
    p = np.kron(blocks, np.ones((8, 8), dtype=np.int64))[:384, :496]
    return (0xFF000000 | (p ^ rng.integers(0, 1 << 24, (384, 496)))).astype(np.int64)


def scroll(h, v, on=True):
    return (0x80000000 if on else 0) | (v & 0x1FF) << 16 | (h & 0x3FF)


cases = []


def case(name, earlier, dx, dy, es, ls, found, want_dx=None, want_dy=None):
    later = np.roll(earlier, (dy, dx), axis=(0, 1))
    earlier.astype("<u4").tofile(os.path.join(out, name + ".earlier"))
    later.astype("<u4").tofile(os.path.join(out, name + ".later"))
    cases.append(f"{name} {es:x} {ls:x} {int(found)} {dx if want_dx is None else want_dx} "
                 f"{dy if want_dy is None else want_dy}")


p = picture()
case("same", p, 0, 0, scroll(100, 50), scroll(100, 50), True)
# The map scrolled 3 to the right: the picture moves 3 to the left, as predicted.
case("left3", p, -3, 0, scroll(100, 50), scroll(103, 50), True)
# Off the prediction by whole tiles, both ways.
case("offgrid", p, 5, -12, scroll(200, 10), scroll(179, 6), True)
case("down", p, 0, 24, scroll(0, 100), scroll(0, 100), True)
# Scroll differences wrap: 9 bits vertically, 10 bits horizontally.
case("wraps", p, -8, -4, scroll(1020, 510), scroll(4, 2), True)
# A true move of 45 is outside the search (|dx| <= 40), though the prediction is 37.
case("too_far", p, 45, 0, scroll(37, 0), scroll(0, 0), False, 0, 0)
# Nothing opaque: no candidate has pairs enough.
case("transparent", np.zeros((384, 496), dtype=np.int64), 0, 0, scroll(0, 0), scroll(0, 0), False)
# Mostly transparent, a window of opaque pixels: still found where enough pairs remain.
q = p.copy()
q[:, :200] = 0
case("partial", q, 8, 8, scroll(0, 0), scroll(0, 0), True)
# A new picture: nothing matches.
case("new", p, 0, 0, scroll(0, 0), scroll(0, 0), True)
r = picture()
r.astype("<u4").tofile(os.path.join(out, "new.later"))
cases[-1] = f"new {scroll(0, 0):x} {scroll(0, 0):x} 0 0 0"
open(os.path.join(out, "cases.txt"), "w").write("\n".join(cases) + "\n")
