#!/usr/bin/env python3
"""Writes the 68000 comparison program: a freestanding Linux m68k program whose cases each load
the registers and the condition codes, run one instruction (the table part: every user-mode
instruction in each size and addressing mode) or a short stream of random safe instructions,
and record D0-D7, A0-A7, the status register and a 128-byte scratch area. The record goes out
through trap #0 (write, then exit), so the same binary gives qemu-m68k's answer and ours.

Usage: m68k_qemu_gen.py OUT.s CASES.txt [SEED]
CASES.txt lists each case's source lines, one case per line, for the test's failure messages.

Memory map (the link puts .data at 0x1000 and .text at 0x4000): scratch at 0x1000 so abs.w can
reach it; address registers point into it with room for displacements either side.
"""
import random
import sys

SCRATCH = 0x1000
SCRATCH_SIZE = 128
RECORD = 64 + 2 + SCRATCH_SIZE

SIZES = {"b": 1, "w": 2, "l": 4}
CONDS = ["t", "f", "hi", "ls", "cc", "cs", "ne", "eq", "vc", "vs", "pl", "mi", "ge", "lt", "gt", "le"]


class Case:
    """One case: register presets and the lines to run."""

    def __init__(self, rng):
        self.rng = rng
        self.regs = [rng.getrandbits(32) for _ in range(8)] + [0] * 7
        for i in range(7):
            self.regs[8 + i] = SCRATCH + 48 + 2 * rng.randrange(16)
        self.ccr = rng.randrange(32)
        self.lines = []
        self.used = set()

    def interesting(self, size):
        """A value that exercises carries, signs and zero more often than chance."""
        r = self.rng
        mask = (1 << (8 * size)) - 1
        pick = r.randrange(8)
        if pick == 0:
            return 0
        if pick == 1:
            return mask
        if pick == 2:
            return 1 << (8 * size - 1)
        if pick == 3:
            return (1 << (8 * size - 1)) - 1
        if pick == 4:
            return r.randrange(16)
        return r.getrandbits(8 * size)

    def dreg(self, avoid=()):
        n = self.rng.choice([i for i in range(8) if i not in avoid and ("d", i) not in self.used])
        self.used.add(("d", n))
        return n

    def areg(self, avoid=()):
        n = self.rng.choice([i for i in range(7) if i not in avoid and ("a", i) not in self.used])
        self.used.add(("a", n))
        return n

    def set_d(self, n, v):
        self.regs[n] = v & 0xFFFFFFFF

    def set_a(self, n, v):
        self.regs[8 + n] = v & 0xFFFFFFFF

    def base(self, size):
        """An address register pointing into the scratch area (even unless byte-sized)."""
        n = self.areg()
        off = 40 + self.rng.randrange(48)
        if size > 1:
            off &= ~1
        self.set_a(n, SCRATCH + off)
        return n

    def index(self, size):
        """An index register with a small value; returns its text."""
        r = self.rng
        v = r.randrange(-8, 9)
        if size > 1:
            v &= ~1
        # A word index ignores the upper half, which gets random bits; a long one is the value.
        if r.randrange(2):
            n = self.dreg()
            if r.randrange(2):
                self.set_d(n, r.getrandbits(16) << 16 | (v & 0xFFFF))
                return "%%d%d.w" % n
            self.set_d(n, v)
            return "%%d%d.l" % n
        n = self.areg()
        if r.randrange(2):
            self.set_a(n, r.getrandbits(16) << 16 | (v & 0xFFFF))
            return "%%a%d.w" % n
        self.set_a(n, v)
        return "%%a%d.l" % n

    def ea(self, mode, size, dst=False):
        """The text of an operand in one of the twelve modes, with its registers set up."""
        r = self.rng
        even = size > 1
        if mode == "dn":
            n = self.dreg()
            if not dst:
                self.set_d(n, (self.regs[n] & ~((1 << (8 * size)) - 1)) | self.interesting(size))
            return "%%d%d" % n
        if mode == "an":
            n = self.areg()
            self.set_a(n, r.getrandbits(32) if size == 4 or not dst else self.regs[8 + n])
            if not dst:
                self.set_a(n, self.interesting(4))
            return "%%a%d" % n
        if mode == "ai":
            return "(%%a%d)" % self.base(size)
        if mode == "pi":
            return "(%%a%d)+" % self.base(size)
        if mode == "pd":
            return "-(%%a%d)" % self.base(size)
        if mode == "di":
            d = r.randrange(-24, 25)
            if even:
                d &= ~1
            return "%d(%%a%d)" % (d, self.base(size))
        if mode == "ix":
            d = r.randrange(-16, 17)
            if even:
                d &= ~1
            b = self.base(size)
            return "%d(%%a%d,%s)" % (d, b, self.index(size))
        if mode == "aw":
            a = SCRATCH + 16 + r.randrange(96)
            if even:
                a &= ~1
            return "(0x%x).w" % a
        if mode == "al":
            a = SCRATCH + 16 + r.randrange(96)
            if even:
                a &= ~1
            return "(0x%x).l" % a
        if mode == "pcdi":
            return "%d(%%pc)" % (r.randrange(-8, 9) & ~1)
        if mode == "pcix":
            return "%d(%%pc,%s)" % (r.randrange(-8, 9) & ~1, self.index(2))
        if mode == "im":
            return "#0x%x" % self.interesting(size)
        raise ValueError(mode)


ALL = ["dn", "an", "ai", "pi", "pd", "di", "ix", "aw", "al", "pcdi", "pcix", "im"]
DATA = [m for m in ALL if m != "an"]
MEMORY = [m for m in DATA if m != "dn"]
ALTERABLE = [m for m in ALL if m not in ("pcdi", "pcix", "im")]
DATA_ALT = [m for m in DATA if m in ALTERABLE]
MEM_ALT = [m for m in MEMORY if m in ALTERABLE]
CONTROL = ["ai", "di", "ix", "aw", "al", "pcdi", "pcix"]


def bcd(rng):
    """A valid packed BCD byte. Digits above 9 are outside what the instructions define."""
    return rng.randrange(10) << 4 | rng.randrange(10)


def plain(text, mode, size):
    """The same operand without the register's step, to set it up beforehand."""
    if mode == "pi":
        return text[:-1]
    if mode == "pd":
        return "-%d%s" % (2 if size == 1 and text.endswith("%a7)") else size, text[1:])
    return text


def ea_imm_dn(c, op, s):
    """OR, AND, ADD, SUB, CMP #imm,Dn in their <ea>,Dn encoding, as words: the assembler would
    turn them into ORI, ANDI, ADDI, SUBI and CMPI."""
    line = {"or": 0x8000, "and": 0xC000, "add": 0xD000, "sub": 0x9000, "cmp": 0xB000}[op]
    size = SIZES[s]
    words = [line | c.dreg() << 9 | {1: 0, 2: 1, 4: 2}[size] << 6 | 0x3C]
    v = c.interesting(size)
    words += [v >> 16, v & 0xFFFF] if size == 4 else [v]
    return ".word " + ",".join("0x%04x" % w for w in words)


def table(rng, variants):
    """(generator of a case's lines) for every instruction, size and mode."""
    gens = []

    def add(fn):
        for _ in range(variants):
            gens.append(fn)

    for op in ["ori", "andi", "subi", "addi", "eori", "cmpi"]:
        for s in "bwl":
            for m in DATA_ALT:
                add(lambda c, op=op, s=s, m=m: ["%s.%s #0x%x,%s" % (op, s, c.interesting(SIZES[s]), c.ea(m, SIZES[s], True))])
    for op in ["ori", "andi", "eori"]:
        add(lambda c, op=op: ["%s.b #0x%x,%%ccr" % (op, c.rng.randrange(256))])
    for op in ["btst", "bchg", "bclr", "bset"]:
        modes = DATA if op == "btst" else DATA_ALT
        for m in modes:
            size = 4 if m == "dn" else 1

            def dyn(c, op=op, m=m, size=size):
                n = c.dreg()
                c.set_d(n, c.rng.getrandbits(32))
                return ["%s %%d%d,%s" % (op, n, c.ea(m, size, True))]

            add(dyn)
            if m != "im":
                add(lambda c, op=op, m=m, size=size: ["%s #%d,%s" % (op, c.rng.randrange(64), c.ea(m, size, True))])
    for s in "wl":
        def movep_to(c, s=s):
            n = c.dreg()
            return ["movep.%s %%d%d,%d(%%a%d)" % (s, n, c.rng.randrange(-8, 9), c.base(1))]

        def movep_from(c, s=s):
            a = c.base(1)
            return ["movep.%s %d(%%a%d),%%d%d" % (s, c.rng.randrange(-8, 9), a, c.dreg())]

        add(movep_to)
        add(movep_from)
    for s in "bwl":
        for ms in ALL:
            if s == "b" and ms == "an":
                continue
            for md in DATA_ALT:
                add(lambda c, s=s, ms=ms, md=md: ["move.%s %s,%s" % (s, c.ea(ms, SIZES[s]), c.ea(md, SIZES[s], True))])
            if s != "b":
                add(lambda c, s=s, ms=ms: ["movea.%s %s,%%a%d" % (s, c.ea(ms, SIZES[s]), c.areg())])
    for op in ["negx", "clr", "neg", "not", "tst"]:
        for s in "bwl":
            for m in DATA_ALT:
                add(lambda c, op=op, s=s, m=m: ["%s.%s %s" % (op, s, c.ea(m, SIZES[s], True))])
    for m in DATA_ALT:
        add(lambda c, m=m: ["move.w %%sr,%s" % c.ea(m, 2, True)])
        def nbcd(c, m=m):
            text = c.ea(m, 1, True)
            if m == "dn":
                n = int(text[2])
                c.set_d(n, (c.regs[n] & ~0xFF) | bcd(c.rng))
                return ["nbcd %s" % text]
            return ["move.b #0x%x,%s" % (bcd(c.rng), plain(text, m, 1)), "nbcd %s" % text]

        add(nbcd)
        add(lambda c, m=m: ["tas %s" % c.ea(m, 1, True)])
        for cc in CONDS:
            gens.append(lambda c, m=m, cc=cc: ["s%s %s" % (cc, c.ea(m, 1, True))])
    for m in DATA:
        add(lambda c, m=m: ["move.w %s,%%ccr" % c.ea(m, 2)])

        def chk(c, m=m):
            # Within the bounds only (a trap would end the program under qemu): the bound is made
            # non-negative and Dn lies between 0 and it.
            bound = c.rng.randrange(0x8000)
            n = c.dreg()
            c.set_d(n, (c.rng.getrandbits(16) << 16) | c.rng.randrange(bound + 1))
            if m == "im":
                return ["chk.w #0x%x,%%d%d" % (bound, n)]
            text = c.ea(m, 2)
            if m == "dn":
                c.set_d(int(text[2]), bound)
                return ["chk.w %s,%%d%d" % (text, n)]
            return ["move.w #0x%x,%s" % (bound, text), "chk.w %s,%%d%d" % (text, n)]

        if m in ("dn", "im", "ai", "di", "ix", "aw", "al"):
            add(chk)
        for op in ["mulu", "muls"]:
            add(lambda c, op=op, m=m: ["%s.w %s,%%d%d" % (op, c.ea(m, 2), c.dreg())])
        for op in ["divu", "divs"]:
            def div(c, op=op, m=m):
                # A zero divisor traps: the divisor is made odd first.
                if m in ("im", "pcdi", "pcix"):
                    return ["%s.w #0x%x,%%d%d" % (op, c.interesting(2) | 1, c.dreg())]
                src = c.ea(m, 2)
                n = c.dreg()
                return ["ori.w #1,%s" % plain(src, m, 2), "%s.w %s,%%d%d" % (op, src, n)]

            add(div)
    for m in CONTROL:
        add(lambda c, m=m: ["lea %s,%%a%d" % (c.ea(m, 4), c.areg())])
        add(lambda c, m=m: ["pea %s" % c.ea(m, 4)])
    for s in "wl":
        for m in ["ai", "di", "ix", "aw", "al", "pcdi", "pcix", "pi"]:
            def load(c, s=s, m=m):
                src = c.ea(m, SIZES[s])
                lst = [i for i in range(15) if c.rng.randrange(3) == 0] or [0]
                names = "/".join(("%%d%d" % i) if i < 8 else ("%%a%d" % (i - 8)) for i in lst)
                return ["movem.%s %s,%s" % (s, src, names)]

            add(load)
        for m in ["ai", "di", "ix", "aw", "al", "pd"]:
            def store(c, s=s, m=m):
                dst = c.ea(m, SIZES[s], True)
                lst = [i for i in range(15) if c.rng.randrange(3) == 0] or [1]
                names = "/".join(("%%d%d" % i) if i < 8 else ("%%a%d" % (i - 8)) for i in lst)
                return ["movem.%s %s,%s" % (s, names, dst)]

            add(store)
    add(lambda c: ["swap %%d%d" % c.dreg()])
    add(lambda c: ["ext.w %%d%d" % c.dreg()])
    add(lambda c: ["ext.l %%d%d" % c.dreg()])
    add(lambda c: ["link %%a%d,#%d" % (c.areg(), c.rng.randrange(-32, 32) & ~1)])

    def unlk(c):
        n = c.base(4)
        return ["unlk %%a%d" % n]

    add(unlk)
    add(lambda c: ["nop"])
    add(lambda c: ["andi.b #0xfd,%ccr", "trapv"])
    for op in ["addq", "subq"]:
        for s in "bwl":
            for m in (DATA_ALT if s == "b" else ALTERABLE):
                add(lambda c, op=op, s=s, m=m: ["%s.%s #%d,%s" % (op, s, c.rng.randrange(1, 9), c.ea(m, SIZES[s], True))])
    for cc in CONDS:
        for width in "sw":
            gens.append(lambda c, cc=cc, width=width: ["b%s.%s 1f" % (cc, width) if cc not in ("t", "f") else
                                                      ("bra.%s 1f" % width if cc == "t" else "nop"),
                                                      "moveq #1,%d7", "1:"])
        def dbcc(c, cc=cc):
            n = c.dreg(avoid=(7,))
            c.set_d(n, c.rng.choice([0, 1, 2, 0x10000, c.rng.getrandbits(32)]))
            return ["db%s %%d%d,2f" % (cc, n), "moveq #1,%d7", "bra.s 3f", "2: moveq #2,%d7", "3:"]

        gens.append(dbcc)
        gens.append(dbcc)
    for width in "sw":
        gens.append(lambda c, width=width: ["bsr.%s 1f" % width, "nop", "1: move.l (%sp)+,%d7"])
    add(lambda c: ["moveq #%d,%%d%d" % (c.rng.randrange(-128, 128), c.dreg())])
    for op in ["or", "and", "add", "sub", "cmp"]:
        for s in "bwl":
            for m in (DATA if op in ("or", "and") else ALL):
                if s == "b" and m == "an":
                    continue
                if m == "im":
                    add(lambda c, op=op, s=s: [ea_imm_dn(c, op, s)])
                else:
                    add(lambda c, op=op, s=s, m=m: ["%s.%s %s,%%d%d" % (op, s, c.ea(m, SIZES[s]), c.dreg())])
            if op != "cmp":
                for m in MEM_ALT:
                    add(lambda c, op=op, s=s, m=m: ["%s.%s %%d%d,%s" % (op, s, c.dreg(), c.ea(m, SIZES[s], True))])
        if op in ("add", "sub", "cmp"):
            for s in "wl":
                for m in ALL:
                    add(lambda c, op=op, s=s, m=m: ["%sa.%s %s,%%a%d" % (op, s, c.ea(m, SIZES[s]), c.areg())])
    for s in "bwl":
        for m in DATA_ALT:
            add(lambda c, s=s, m=m: ["eor.%s %%d%d,%s" % (s, c.dreg(), c.ea(m, SIZES[s], True))])
        for op in ["addx", "subx"]:
            def xreg(c, op=op, s=s):
                a, b = c.dreg(), c.dreg()
                # A third of them come out zero, where Z keeps its old value instead of being set.
                if c.rng.randrange(3) == 0:
                    mask = (1 << (8 * SIZES[s])) - 1
                    x = (c.ccr >> 4) & 1
                    d = c.regs[b] & mask
                    v = (-d - x) & mask if op == "addx" else (d - x) & mask
                    c.set_d(a, (c.regs[a] & ~mask) | v)
                return ["%s.%s %%d%d,%%d%d" % (op, s, a, b)]

            for _ in range(3):
                add(xreg)

            def xmem(c, op=op, s=s):
                a, b = c.base(SIZES[s]), c.base(SIZES[s])
                return ["%s.%s -(%%a%d),-(%%a%d)" % (op, s, a, b)]

            add(xmem)

        def cmpm(c, s=s):
            a, b = c.base(SIZES[s]), c.base(SIZES[s])
            return ["cmpm.%s (%%a%d)+,(%%a%d)+" % (s, a, b)]

        add(cmpm)
    for op in ["abcd", "sbcd"]:
        def bcdreg(c, op=op):
            a, b = c.dreg(), c.dreg()
            for n in (a, b):
                c.set_d(n, (c.regs[n] & ~0xFF) | bcd(c.rng))
            if op == "sbcd" and c.rng.randrange(3) == 0:
                c.set_d(a, (c.regs[a] & ~0xFF) | (c.regs[b] & 0xFF))  # zero unless X borrows
            return ["%s %%d%d,%%d%d" % (op, a, b)]

        for _ in range(4):
            add(bcdreg)

        def bcdmem(c, op=op):
            a, b = c.base(1), c.base(1)
            return ["move.b #0x%x,-1(%%a%d)" % (bcd(c.rng), a), "move.b #0x%x,-1(%%a%d)" % (bcd(c.rng), b),
                    "%s -(%%a%d),-(%%a%d)" % (op, a, b)]

        add(bcdmem)
    add(lambda c: ["exg %%d%d,%%d%d" % (c.dreg(), c.dreg())])
    add(lambda c: ["exg %%a%d,%%a%d" % (c.areg(), c.areg())])
    add(lambda c: ["exg %%d%d,%%a%d" % (c.dreg(), c.areg())])
    for op in ["asl", "asr", "lsl", "lsr", "roxl", "roxr", "rol", "ror"]:
        for s in "bwl":
            for _ in range(2):
                add(lambda c, op=op, s=s: ["%s.%s #%d,%%d%d" % (op, s, c.rng.randrange(1, 9), c.dreg())])

                def by_reg(c, op=op, s=s):
                    n = c.dreg()
                    c.set_d(n, c.rng.choice([0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64]) | (c.rng.getrandbits(24) << 8 if c.rng.randrange(2) else 0))
                    return ["%s.%s %%d%d,%%d%d" % (op, s, n, c.dreg())]

                add(by_reg)
        # qemu's memory ASL, ASR and LSR mishandle the operand's sign in some modes (a wrong V,
        # ASR shifting in zeros, LSR setting N): those are checked against hand-made cases instead.
        for m in (MEM_ALT if op not in ("asl", "asr", "lsr") else []):
            add(lambda c, op=op, m=m: ["%s.w %s" % (op, c.ea(m, 2, True))])
    # Jumps: through every control mode to the next label.
    for op in ["jmp", "jsr"]:
        def jump(c, op=op, how=0):
            a = c.areg()
            tail = ["moveq #1,%d7", "1:"] + (["move.l (%sp)+,%d6"] if op == "jsr" else [])
            forms = [["lea 1f,%%a%d" % a, "%s (%%a%d)" % (op, a)],
                     ["lea 1f-8,%%a%d" % a, "%s 8(%%a%d)" % (op, a)],
                     ["lea 1f-4,%%a%d" % a, "moveq #2,%d0", "%s 2(%%a%d,%%d0.w)" % (op, a)],
                     ["%s (1f).l" % op],
                     ["%s 1f(%%pc)" % op],
                     ["moveq #0,%d0", "%s 1f(%%pc,%%d0.l)" % op]]
            return c.rng.choice(forms) + tail

        for _ in range(6 * variants):
            gens.append(jump)
    gens.append(lambda c: ["pea 1f", "rts", "moveq #1,%d7", "1:"])
    gens.append(lambda c: ["pea 1f", "move.w #0x%x,-(%%sp)" % c.rng.randrange(65536), "rtr", "moveq #1,%d7", "1:"])
    return gens


def stream(c, n):
    """n random safe instructions: A0-A2 are bases, A3 the index, and neither is ever written but
    by (An)+ and -(An) on words and longs, so every access stays in the scratch area and even."""
    r = c.rng
    for i in range(3):
        c.set_a(i, SCRATCH + 48 + 2 * r.randrange(16))
    c.set_a(3, (r.randrange(-4, 5) * 2) & 0xFFFFFFFF)
    lines = []

    def mem(size):
        k = r.randrange(5 if size > 1 else 3)
        b = r.randrange(3)
        if k == 0:
            return "(%%a%d)" % b
        if k == 1:
            return "%d(%%a%d)" % (r.randrange(-16, 17) & ~1, b)
        if k == 2:
            return "%d(%%a%d,%%a3.w)" % (r.randrange(-16, 17) & ~1, b)
        if k == 3:
            return "(%%a%d)+" % b
        return "-(%%a%d)" % b

    def src(size, data=False):
        k = r.randrange(3 if data else 4)
        if k == 0:
            return "%%d%d" % r.randrange(8)
        if k == 1:
            return "#0x%x" % c.interesting(size)
        if k == 3 and size > 1:
            return "%%a%d" % r.randrange(7)
        return mem(size)

    def dst(size):
        return "%%d%d" % r.randrange(8) if r.randrange(2) else mem(size)

    for _ in range(n):
        # Now and then a conditional branch over the instruction, on the flags left before it.
        skip = r.randrange(6) == 0
        if skip:
            lines.append("b%s.s 9f" % r.choice(CONDS[2:]))
        s = r.choice("bwl")
        size = SIZES[s]
        k = r.randrange(14)
        d = r.randrange(8)
        if k == 0:
            lines.append("move.%s %s,%s" % (s, src(size), dst(size)))
        elif k == 1:
            op = r.choice(["add", "sub", "and", "or", "cmp"])
            sr = src(size, op in ("and", "or"))
            lines.append("%s.%s %s,%%d%d" % (op, s, sr, d))
        elif k == 2:
            op = r.choice(["add", "sub", "and", "or", "eor"])
            lines.append("%s.%s %%d%d,%s" % (op, s, d, mem(size)))
        elif k == 3:
            op = r.choice(["addi", "subi", "andi", "ori", "eori", "cmpi"])
            lines.append("%s.%s #0x%x,%s" % (op, s, c.interesting(size), dst(size)))
        elif k == 4:
            op = r.choice(["addq", "subq"])
            lines.append("%s.%s #%d,%s" % (op, s, r.randrange(1, 9), dst(size)))
        elif k == 5:
            op = r.choice(["asl", "asr", "lsl", "lsr", "roxl", "roxr", "rol", "ror"])
            if r.randrange(2):
                lines.append("%s.%s #%d,%%d%d" % (op, s, r.randrange(1, 9), d))
            else:
                lines.append("%s.%s %%d%d,%%d%d" % (op, s, r.randrange(8), d))
        elif k == 6:
            op = r.choice(["addx", "subx"])
            lines.append("%s.%s %%d%d,%%d%d" % (op, s, r.randrange(8), d))
        elif k == 7:
            op = r.choice(["neg", "negx", "not", "clr", "tst"])
            lines.append("%s.%s %s" % (op, s, dst(size)))
        elif k == 8:
            op = r.choice(["mulu", "muls"])
            lines.append("%s.w %s,%%d%d" % (op, src(2, True), d))
        elif k == 9:
            op = r.choice(["divu", "divs"])
            # N and Z are undefined after an overflow: TST defines them again before anything
            # (ADDX's Z, Scc) can read them. BCD stays out of the streams for the same reason.
            lines.append("%s.w #0x%x,%%d%d" % (op, c.interesting(2) | 1, d))
            lines.append("tst.l %%d%d" % d)
        elif k == 10:
            lines.append("exg %%d%d,%%d%d" % (r.randrange(8), d))
        elif k == 11:
            op = r.choice(["btst", "bchg", "bclr", "bset"])
            if r.randrange(2):
                lines.append("%s #%d,%s" % (op, r.randrange(32), "%%d%d" % d if r.randrange(2) else mem(1)))
            else:
                lines.append("%s %%d%d,%s" % (op, r.randrange(8), "%%d%d" % d if r.randrange(2) else mem(1)))
        elif k == 12:
            op = r.choice(["swap", "ext.w", "ext.l"])
            lines.append("%s %%d%d" % (op, d))
        else:
            lines.append("adda.%s %s,%%a%d" % (r.choice("wl"), src(2), 4 + r.randrange(3)))
            lines.append("s%s %%d%d" % (r.choice(CONDS), r.randrange(8)))
        if skip:
            lines.append("9:")
    return lines


def main():
    out, cases_txt = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 68000
    rng = random.Random(seed)
    cases = []
    for g in table(rng, 2):
        c = Case(rng)
        c.lines = g(c)
        cases.append(c)
    for _ in range(1000):
        c = Case(rng)
        c.lines = stream(c, 8)
        cases.append(c)

    s = []
    s.append("| generated by m68k_qemu_gen.py; %d cases" % len(cases))
    s.append("    .data")
    s.append("scratch: .space %d" % SCRATCH_SIZE)
    s.append("save: .space 66")
    s.append("    .align 2")
    s.append("outptr: .long outbuf")
    s.append("    .text")
    s.append("    .globl _start")
    s.append("_start:")
    for i, c in enumerate(cases):
        s.append("| case %d" % i)
        s.append("    lea stack_top,%sp")
        s.append("    jsr restore")
        s.append("    movem.l regs%d,%%d0-%%d7/%%a0-%%a6" % i)
        s.append("    move.w #%d,%%ccr" % c.ccr)
        for line in c.lines:
            s.append("    " + line)
        s.append("    movem.l %d0-%d7/%a0-%a7,save")
        s.append("    move.w %sr,save+64")
        s.append("    lea stack_top,%sp")
        s.append("    jsr emit")
    s.append("    moveq #4,%d0")
    s.append("    moveq #1,%d1")
    s.append("    move.l #outbuf,%d2")
    s.append("    move.l outptr,%d3")
    s.append("    sub.l %d2,%d3")
    s.append("    trap #0")
    s.append("    moveq #1,%d0")
    s.append("    moveq #0,%d1")
    s.append("    trap #0")
    s.append("restore:")
    s.append("    lea pattern,%a0")
    s.append("    lea scratch,%a1")
    s.append("    moveq #%d,%%d0" % (SCRATCH_SIZE // 4 - 1))
    s.append("1:  move.l (%a0)+,(%a1)+")
    s.append("    dbra %d0,1b")
    s.append("    rts")
    s.append("emit:")
    s.append("    move.l outptr,%a1")
    s.append("    lea save,%a0")
    s.append("    moveq #32,%d0")
    s.append("1:  move.w (%a0)+,(%a1)+")
    s.append("    dbra %d0,1b")
    s.append("    lea scratch,%a0")
    s.append("    moveq #%d,%%d0" % (SCRATCH_SIZE // 4 - 1))
    s.append("2:  move.l (%a0)+,(%a1)+")
    s.append("    dbra %d0,2b")
    s.append("    move.l %a1,outptr")
    s.append("    rts")
    s.append("    .align 2")
    s.append("pattern:")
    for _ in range(SCRATCH_SIZE // 4):
        s.append("    .long 0x%08x" % rng.getrandbits(32))
    for i, c in enumerate(cases):
        s.append("regs%d: .long %s" % (i, ",".join("0x%08x" % v for v in c.regs)))
    s.append("    .bss")
    s.append("    .align 2")
    s.append("outbuf: .space %d" % (RECORD * len(cases)))
    s.append("    .space 4096")
    s.append("stack_top:")
    with open(out, "w") as f:
        f.write("\n".join(s) + "\n")
    with open(cases_txt, "w") as f:
        for c in cases:
            f.write(" ; ".join(c.lines) + "\n")


if __name__ == "__main__":
    main()
