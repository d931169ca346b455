#!/usr/bin/env python3
"""Writes a C file of many functions, each reached by a direct call from test_main: the input of the
cold-translation benchmark (about 500,000 PowerPC instructions at -O1)."""
import random
import sys

functions = int(sys.argv[2]) if len(sys.argv) > 2 else 2300
random.seed(1)
out = ["typedef unsigned int u32;"]
for i in range(functions):
    body = ["u32 x = a ^ %du, y = b + %du;" % (random.randrange(1 << 31), random.randrange(1 << 31))]
    for k in range(36):
        c1, c2, s = random.randrange(1, 1 << 16), random.randrange(1 << 31), random.randrange(1, 31)
        form = random.randrange(4)
        if form == 0:
            body.append("x = x * %du + (y >> %d);" % (c1, s))
        elif form == 1:
            body.append("if (x & %du) y ^= x << %d; else y += %du;" % (1 << (k % 31), s, c2))
        elif form == 2:
            body.append("y = (y << %d | y >> %d) - x;" % (s, 32 - s))
        else:
            body.append("x ^= (y > %du) ? y - %du : x + %du;" % (c2, c1, c2 >> 3))
    body.append("return x + y;")
    out.append("__attribute__((noinline)) u32 f%d(u32 a, u32 b) { %s }" % (i, " ".join(body)))
out.append("u32 test_main(void) { u32 h = 0;")
for i in range(functions):
    out.append("  h = f%d(h, %du);" % (i, i))
out.append("  return h; }")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
