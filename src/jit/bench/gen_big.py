#!/usr/bin/env python3
"""Writes a C file of about 500,000 PowerPC instructions once compiled: an input of the
cold-translation benchmark. Usage: gen_big.py SHAPE OUT.c [PERCENT [SEED]], with SHAPE one of
  mixed     many small functions of arithmetic and branches, each called once from test_main;
  calls     thousands of functions with loops, branches and calls of leaf functions, all called
            from test_main, which so holds thousands of call sites;
  straight  a few very long functions of straight-line arithmetic and stores, one block each;
  branchy   functions of deep if/else chains and loops.
Each shape has its own fixed seed, so the output is the same on every run. PERCENT (100 unless
given) scales the number of functions, for smaller programs of the same shape; SEED, after it,
gives another program of the same shape and size, one no translator setting was tuned to."""
import random
import sys

percent = int(sys.argv[3]) if len(sys.argv) > 3 else 100
other_seed = int(sys.argv[4]) if len(sys.argv) > 4 else None


def seed(shape_seed):
    random.seed(shape_seed if other_seed is None else 1000 * other_seed + shape_seed)


def scaled(n):
    return max(1, n * percent // 100)


def mixed(out):
    functions = scaled(2300)
    seed(1)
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


def k32():
    return random.randrange(1 << 31)


def calls(out):
    seed(2)
    leaves, functions = 160, scaled(6400)
    for i in range(leaves):
        out.append("__attribute__((noinline)) u32 leaf%d(u32 a, u32 b) { return ((a * %du) ^ (b >> %d)) + %du; }"
                   % (i, random.randrange(1, 1 << 16) | 1, random.randrange(1, 31), k32()))
    for i in range(functions):
        body = ["u32 x = a ^ %du, y = b + %du, i;" % (k32(), k32())]
        body.append("for (i = 0; i < (a & 3) + %d; ++i) {" % random.randrange(2, 6))
        body.append("  x = leaf%d(x, y) + i;" % random.randrange(leaves))
        body.append("  if (x & %du) y ^= x << %d; else y += %du;" % (1 << random.randrange(31), random.randrange(1, 31), k32()))
        body.append("}")
        for k in range(random.randrange(3, 7)):
            form = random.randrange(3)
            if form == 0:
                body.append("if (y > %du) x = leaf%d(y, x); else y -= x >> %d;" % (k32(), random.randrange(leaves),
                                                                                  random.randrange(1, 31)))
            elif form == 1:
                body.append("x = x * %du + (y >> %d);" % (random.randrange(1, 1 << 16), random.randrange(1, 31)))
            else:
                body.append("y = (y << %d | y >> %d) - x;" % ((s := random.randrange(1, 31)), 32 - s))
        body.append("return x + leaf%d(y, x);" % random.randrange(leaves))
        out.append("__attribute__((noinline)) u32 f%d(u32 a, u32 b) { %s }" % (i, " ".join(body)))
    out.append("u32 test_main(void) { u32 h = 0;")
    for i in range(functions):
        out.append("  h = f%d(h, %du);" % (i, i))
    out.append("  return h; }")


def straight(out):
    seed(3)
    functions, statements = scaled(24), 7800
    names = "abcdefgh"
    for i in range(functions):
        body = ["u32 %s;" % ", ".join("%s = p[%d] ^ %du" % (n, j, k32()) for j, n in enumerate(names))]
        for k in range(statements):
            d, s1, s2 = random.choice(names), random.choice(names), random.choice(names)
            form = random.randrange(5)
            if form == 0:
                body.append("%s = %s * %du + (%s >> %d);" % (d, s1, random.randrange(1, 1 << 16), s2, random.randrange(1, 31)))
            elif form == 1:
                body.append("%s ^= (%s << %d | %s >> %d);" % (d, s1, (s := random.randrange(1, 31)), s1, 32 - s))
            elif form == 2:
                body.append("p[%d] = %s + %du;" % (random.randrange(8, 4096), s1, k32()))
            elif form == 3:
                body.append("%s += p[%d] & %s;" % (d, random.randrange(8, 4096), s1))
            else:
                body.append("%s = %s - (%s & %du);" % (d, s1, s2, k32()))
        body.append("return %s;" % " + ".join(names))
        out.append("__attribute__((noinline)) u32 f%d(u32 *p) { %s }" % (i, "\n  ".join(body)))
    out.append("u32 test_main(void) { u32 *table = (u32 *)0x100000, h = 0;  /* in work RAM */")
    for i in range(functions):
        out.append("  h += f%d(table);" % i)
    out.append("  return h; }")


def branchy(out):
    seed(4)
    functions = scaled(1950)
    names = "xyzw"

    def expression():
        a, b = random.choice(names), random.choice(names)
        form = random.randrange(4)
        if form == 0:
            return "%s * %du + (%s >> %d)" % (a, random.randrange(1, 1 << 16), b, random.randrange(1, 31))
        if form == 1:
            return "(%s << %d | %s >> %d) - %s" % (a, (s := random.randrange(1, 31)), a, 32 - s, b)
        if form == 2:
            return "%s ^ (%s + %du)" % (a, b, k32())
        return "%s - (%s & %du)" % (a, b, k32())

    def condition():
        a, b = random.choice(names), random.choice(names)
        form = random.randrange(3)
        if form == 0:
            return "%s < %du" % (a, k32())
        if form == 1:
            return "(%s & %du) != 0" % (a, 1 << random.randrange(31))
        return "%s > %s" % (a, b)

    def statements(depth, budget):
        code = []
        while budget > 0:
            form = random.randrange(4) if depth < 3 else 0
            if form == 0:
                code.append("%s = %s;" % (random.choice(names), expression()))
                budget -= 1
            elif form == 1:
                # An if/else-if chain.
                arms = random.randrange(2, 5)
                chain = []
                for arm in range(arms):
                    inner = statements(depth + 1, random.randrange(1, 4))
                    chain.append(("if (%s) { %s }" % (condition(), inner)) if arm < arms - 1 or random.randrange(2)
                                 else "{ %s }" % inner)
                code.append(" else ".join(chain))
                budget -= arms
            elif form == 2:
                code.append("for (i%d = 0; i%d < (%s & 7) + %d; ++i%d) { %s }"
                            % (depth, depth, random.choice(names), random.randrange(1, 4), depth,
                               statements(depth + 1, random.randrange(1, 4))))
                budget -= 2
            else:
                code.append("while (%s > %du) { %s = %s >> 1; %s }"
                            % ((v := random.choice(names)), k32(), v, v, statements(depth + 1, random.randrange(1, 3))))
                budget -= 2
        return " ".join(code)

    for i in range(functions):
        body = ["u32 x = a ^ %du, y = b + %du, z = a - b, w = %du;" % (k32(), k32(), k32())]
        body.append("u32 %s;" % ", ".join("i%d" % d for d in range(6)))
        body.append(statements(0, 10))
        body.append("return x + y + z + w;")
        out.append("__attribute__((noinline)) u32 f%d(u32 a, u32 b) { %s }" % (i, " ".join(body)))
    out.append("u32 test_main(void) { u32 h = 0;")
    for i in range(functions):
        out.append("  h = f%d(h, %du);" % (i, i))
    out.append("  return h; }")


shapes = {"mixed": mixed, "calls": calls, "straight": straight, "branchy": branchy}
if len(sys.argv) not in (3, 4, 5) or sys.argv[1] not in shapes or percent <= 0:
    sys.exit("usage: gen_big.py {%s} OUT.c [PERCENT [SEED]]" % ",".join(shapes))
lines = ["typedef unsigned int u32;"]
shapes[sys.argv[1]](lines)
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
