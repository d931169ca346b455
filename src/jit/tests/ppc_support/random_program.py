#!/usr/bin/env python3
"""Writes a random guest program for the differential tests: random register values, then a long
run of integer, CR, XER, memory and (with --fp) floating-point instructions, cut into blocks by
forward conditional branches on random CR bits and CTR, with CTR loops, calls of four leaf
functions and branches and links to the next instruction, so that values cross blocks, loops and
calls in every way. Only instructions whose results both sides must agree on are drawn: no divide
whose result is undefined, no record forms of floating-point operations (the translation sets no
FPSCR exception bits), no single-precision arithmetic (rounded twice on purpose), no estimates.

usage: random_program.py SEED OUTPUT [--fp] [--limit N]
(--limit: only the first N drawn instructions, to find the first that differs)
"""
import random
import sys

# Below r1: the integer instructions' bytes, whose sum ends in r3; the doubles and the singles that
# the floating-point loads and stores move; the slot through which a converted word goes to a GPR.
SCRATCH = 256
DOUBLES = -512
SINGLES = -768
CONVERTED = -776
SAVED_LR = -780  # test_main's own return address, for the calls


def main():
    seed, path = int(sys.argv[1]), sys.argv[2]
    fp = "--fp" in sys.argv[3:]
    rng = random.Random(seed)
    lines = []
    out = [lines]  # where emit writes: test_main, or the function being made
    ctr_free = [True]  # false inside a CTR loop, whose count nothing else may touch

    def emit(text):
        out[0].append(text)

    def emit_all(texts):
        out[0].extend(texts)

    regs = [0] + list(range(2, 32))  # never r1: it addresses the scratch bytes

    def value():
        pick = rng.random()
        if pick < 0.3:
            return rng.choice([0, 1, 2, 31, 32, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFFFF, 0x8000, 0x10000,
                               0xFFFF8000, 0x7FFF])
        if pick < 0.5:
            return rng.randrange(-64, 64) & 0xFFFFFFFF
        return rng.getrandbits(32)

    def reg():
        return "r%d" % rng.choice(regs)

    def load_value(r, v):
        emit("    lis     %s, 0x%x" % (r, v >> 16))
        emit("    ori     %s, %s, 0x%x" % (r, r, v & 0xFFFF))

    def word_offset():
        return -SCRATCH + 4 * rng.randrange(SCRATCH // 4)

    emit("    mflr    r0")
    emit("    stw     r0, %d(r1)" % SAVED_LR)
    for r in regs:
        load_value("r%d" % r, value())
    for off in range(-SCRATCH, 0, 4):
        emit("    stw     %s, %d(r1)" % (reg(), off))
    load_value("r0", value())
    emit("    mtctr   r0")
    emit("    rlwinm  r0, r0, 0, 25, 2")  # the XER bits the 603e has
    emit("    mtxer   r0")
    emit("    mtcrf   0xff, %s" % reg())
    load_value("r0", value())

    if fp:
        # Doubles built from chosen fields: both signs, small and large exponents, denormals.
        for f in range(32):
            exp = rng.choice([0, 1, 0x3FF, 0x400, 0x3FE, rng.randrange(0x3C0, 0x440), rng.randrange(1, 0x7FF)])
            hi = rng.getrandbits(1) << 31 | exp << 20 | rng.getrandbits(20)
            load_value("r3", hi)
            emit("    stw     r3, %d(r1)" % (DOUBLES + 8 * f))
            load_value("r3", rng.getrandbits(32))
            emit("    stw     r3, %d(r1)" % (DOUBLES + 8 * f + 4))
            emit("    lfd     f%d, %d(r1)" % (f, DOUBLES + 8 * f))
        for off in range(SINGLES, DOUBLES, 4):
            load_value("r3", rng.getrandbits(1) << 31 | rng.randrange(1, 0xFF) << 23 | rng.getrandbits(23))
            emit("    stw     r3, %d(r1)" % off)
        load_value("r3", value())
        emit("    mtfsfi  7, %d" % rng.randrange(4))

    def fr():
        return "f%d" % rng.randrange(32)

    def other_fr(than):
        return rng.choice(["f%d" % f for f in range(32) if "f%d" % f != than])

    xo_ops = ["add", "addc", "adde", "subf", "subfc", "subfe", "mullw"]
    unary_xo = ["addze", "addme", "subfze", "subfme", "neg"]
    logical = ["and", "andc", "or", "orc", "xor", "nand", "nor", "eqv", "slw", "srw", "sraw", "mulhw", "mulhwu"]
    unary = ["cntlzw", "extsb", "extsh"]
    cr_ops = ["crand", "cror", "crxor", "crnand", "crnor", "creqv", "crandc", "crorc"]
    imm_ops = ["addi", "addis", "addic", "addic.", "subfic", "mulli"]
    uimm_ops = ["andi.", "andis.", "ori", "oris", "xori", "xoris"]
    loads = [("lwz", 4), ("lhz", 2), ("lha", 2), ("lbz", 1)]
    stores = [("stw", 4), ("sth", 2), ("stb", 1)]
    fp_binary = ["fadd", "fsub", "fmul", "fdiv"]
    fp_fused = ["fmadd", "fmsub", "fnmadd", "fnmsub", "fsel"]
    fp_unary = ["fmr", "fneg", "fabs", "fnabs", "frsp"]

    def integer_insn():
        kind = rng.random()
        if kind < 0.22:
            op = rng.choice(xo_ops) + rng.choice(["", "o"]) + rng.choice(["", "."])
            emit("    %-7s %s, %s, %s" % (op, reg(), reg(), reg()))
        elif kind < 0.28:
            op = rng.choice(unary_xo) + rng.choice(["", "o"]) + rng.choice(["", "."])
            emit("    %-7s %s, %s" % (op, reg(), reg()))
        elif kind < 0.42:
            op = rng.choice(logical) + rng.choice(["", "."])
            emit("    %-7s %s, %s, %s" % (op, reg(), reg(), reg()))
        elif kind < 0.46:
            op = rng.choice(unary) + rng.choice(["", "."])
            emit("    %-7s %s, %s" % (op, reg(), reg()))
        elif kind < 0.54:
            op = rng.choice(imm_ops)
            a = "r%d" % rng.randrange(2, 32) if op in ("addi", "addis") else reg()  # there r0 reads as 0
            emit("    %-7s %s, %s, %d" % (op, reg(), a, rng.randrange(-32768, 32768)))
        elif kind < 0.59:
            emit("    %-7s %s, %s, 0x%x" % (rng.choice(uimm_ops), reg(), reg(), rng.randrange(65536)))
        elif kind < 0.67:
            op = rng.choice(["rlwinm", "rlwimi"]) + rng.choice(["", "."])
            emit("    %-7s %s, %s, %d, %d, %d" % (op, reg(), reg(), rng.randrange(32), rng.randrange(32),
                                                 rng.randrange(32)))
        elif kind < 0.69:
            op = "rlwnm" + rng.choice(["", "."])
            emit("    %-7s %s, %s, %s, %d, %d" % (op, reg(), reg(), reg(), rng.randrange(32),
                                                 rng.randrange(32)))
        elif kind < 0.71:
            emit("    %-7s %s, %s, %d" % ("srawi" + rng.choice(["", "."]), reg(), reg(), rng.randrange(32)))
        elif kind < 0.77:
            crf = rng.randrange(8)
            form = rng.randrange(4)
            if form == 0:
                emit("    cmpw    cr%d, %s, %s" % (crf, reg(), reg()))
            elif form == 1:
                emit("    cmplw   cr%d, %s, %s" % (crf, reg(), reg()))
            elif form == 2:
                emit("    cmpwi   cr%d, %s, %d" % (crf, reg(), rng.randrange(-32768, 32768)))
            else:
                emit("    cmplwi  cr%d, %s, %d" % (crf, reg(), rng.randrange(65536)))
        elif kind < 0.81:
            emit("    %-7s %d, %d, %d" % (rng.choice(cr_ops), rng.randrange(32), rng.randrange(32),
                                         rng.randrange(32)))
        elif kind < 0.83:
            form = rng.randrange(6)
            if form == 0:
                emit("    mcrf    cr%d, cr%d" % (rng.randrange(8), rng.randrange(8)))
            elif form == 1:
                emit("    mcrxr   cr%d" % rng.randrange(8))
            elif form == 2:
                emit("    mfcr    %s" % reg())
            elif form == 3:
                emit("    mtcrf   0x%x, %s" % (rng.randrange(256), reg()))
            elif form == 4:
                emit("    mfxer   %s" % reg())
            else:
                t = reg()
                emit("    rlwinm  %s, %s, 0, 25, 2" % (t, reg()))
                emit("    mtxer   %s" % t)
        elif kind < 0.85:
            # A divisor that is positive and odd: the quotient is defined for every dividend.
            t = reg()
            emit("    rlwinm  %s, %s, 0, 1, 31" % (t, reg()))
            emit("    ori     %s, %s, 1" % (t, t))
            op = rng.choice(["divw", "divwu"]) + rng.choice(["", "o"]) + rng.choice(["", "."])
            emit("    %-7s %s, %s, %s" % (op, reg(), reg(), t))
        elif kind < 0.87:
            emit("    %-7s %s" % (rng.choice(["mtctr", "mfctr"]) if ctr_free[0] else "mfctr", reg()))
        elif kind < 0.93:
            name, size = rng.choice(loads)
            off = word_offset() + rng.randrange(4 - size + 1)
            emit("    %-7s %s, %d(r1)" % (name, reg(), off))
        elif kind < 0.98:
            name, size = rng.choice(stores)
            off = word_offset() + rng.randrange(4 - size + 1)
            emit("    %-7s %s, %d(r1)" % (name, reg(), off))
        else:
            memory_special()

    def memory_special():
        form = rng.randrange(6)
        t = "r%d" % rng.randrange(2, 32)
        not_t = [r for r in regs if "r%d" % r != t]
        if form == 0:
            # Byte-reversed forms through an index register holding a negative offset.
            emit("    li      %s, %d" % (t, word_offset()))
            op = rng.choice(["lwbrx", "lhbrx", "stwbrx", "sthbrx", "lwzx", "stwx"])
            d = reg() if op.startswith("s") else "r%d" % rng.choice(not_t)
            emit("    %-7s %s, r1, %s" % (op, d, t))
        elif form == 1:
            first = rng.randrange(24, 32)
            op = rng.choice(["lmw", "stmw"])
            emit("    %-7s r%d, %d(r1)" % (op, first, -SCRATCH + 4 * rng.randrange(SCRATCH // 4 - 8)))
        elif form == 2:
            # A reservation and the store to its own address, which succeeds.
            emit("    addi    %s, r1, %d" % (t, word_offset()))
            emit("    lwarx   r%d, 0, %s" % (rng.choice(not_t), t))
            emit("    stwcx.  r%d, 0, %s" % (rng.choice(not_t), t))
            emit("    li      %s, 0" % t)
        elif form == 3:
            # Update forms through an address register, which is cleared after (it holds a stack
            # address, which differs between the two runs).
            emit("    addi    %s, r1, %d" % (t, -SCRATCH + 16 + 4 * rng.randrange(SCRATCH // 4 - 8)))
            op = rng.choice(["lwzu", "lbzu", "lhzu", "lhau", "stwu", "stbu", "sthu",
                             "lwzux", "lbzux", "lhzux", "lhaux", "stwux", "stbux", "sthux"])
            d = "r%d" % rng.choice(not_t)
            if op.endswith("x"):
                u = "r%d" % rng.choice([r for r in not_t if r != 0])
                emit("    li      %s, %d" % (u, rng.randrange(-12, 13)))
                emit("    %-7s %s, %s, %s" % (op, d, t, u))
            else:
                emit("    %-7s %s, %d(%s)" % (op, d, rng.randrange(-12, 13), t))
            emit("    li      %s, 0" % t)
        else:
            # String moves into and out of registers that leave out the address register, which is
            # cleared after.
            nb = rng.randrange(1, 17)
            n = (nb + 3) // 4
            d = rng.randrange(2, 33 - n)
            t = "r%d" % rng.choice([r for r in range(2, 32) if not d <= r < d + n])
            emit("    addi    %s, r1, %d" % (t, -SCRATCH + rng.randrange(SCRATCH - 16)))
            emit("    %-7s r%d, %s, %d" % (rng.choice(["lswi", "stswi"]), d, t, nb))
            emit("    li      %s, 0" % t)

    def fp_insn():
        kind = rng.random()
        if kind < 0.35:
            emit("    %-7s %s, %s, %s" % (rng.choice(fp_binary), fr(), fr(), fr()))
        elif kind < 0.55:
            op = rng.choice(fp_fused)
            if op in ("fnmadd", "fnmsub"):
                # These negate after rounding; qemu rounds the negated sum, which differs when the
                # mode rounds towards an infinity.
                emit("    mtfsfi  7, %d" % rng.randrange(2))
            emit("    %-7s %s, %s, %s, %s" % (op, fr(), fr(), fr(), fr()))
        elif kind < 0.7:
            emit("    %-7s %s, %s" % (rng.choice(fp_unary), fr(), fr()))
        elif kind < 0.78:
            emit("    %-7s cr%d, %s, %s" % (rng.choice(["fcmpu", "fcmpo"]), rng.randrange(8), fr(), fr()))
        elif kind < 0.84:
            # The converted word is compared through memory: fctiw's upper word differs on purpose.
            # Its FPRF is undefined (here: the class before it stays), so an arithmetic result
            # follows that both sides class alike.
            t = fr()
            emit("    %-7s %s, %s" % (rng.choice(["fctiw", "fctiwz"]), t, fr()))
            emit("    stfd    %s, %d(r1)" % (t, CONVERTED))
            emit("    lwz     %s, %d(r1)" % (reg(), CONVERTED + 4))
            emit("    fmul    %s, %s, %s" % (t, other_fr(t), other_fr(t)))
        elif kind < 0.87:
            off = DOUBLES + 8 * rng.randrange(32)
            emit("    %-7s %s, %d(r1)" % (rng.choice(["stfd", "lfd"]), fr(), off))
        elif kind < 0.9:
            off = SINGLES + 4 * rng.randrange(64)
            emit("    %-7s %s, %d(r1)" % (rng.choice(["stfs", "lfs"]), fr(), off))
        elif kind < 0.91:
            # Update forms through an address register, cleared after.
            t = "r%d" % rng.randrange(2, 32)
            double = rng.random() < 0.5
            if double:
                emit("    addi    %s, r1, %d" % (t, DOUBLES + 8 * rng.randrange(1, 31)))
                emit("    %-7s %s, %d(%s)" % (rng.choice(["lfdu", "stfdu"]), fr(), rng.choice([-8, 0, 8]), t))
            else:
                emit("    addi    %s, r1, %d" % (t, SINGLES + 4 * rng.randrange(1, 63)))
                emit("    %-7s %s, %d(%s)" % (rng.choice(["lfsu", "stfsu"]), fr(), rng.choice([-4, 0, 4]), t))
            emit("    li      %s, 0" % t)
        elif kind < 0.92:
            # All of FPSCR from a register, but for the enables and non-IEEE mode: with an
            # exception enabled the 603e leaves some targets unwritten, and the translation never
            # does.
            r = reg()
            load_value(r, rng.getrandbits(32) & 0xFFFFFF03)
            emit("    stw     %s, %d(r1)" % (r, CONVERTED))
            emit("    stw     %s, %d(r1)" % (r, CONVERTED + 4))
            t = fr()
            emit("    lfd     %s, %d(r1)" % (t, CONVERTED))
            emit("    mtfsf   0x%x, %s" % (rng.randrange(256), t))
            emit("    fmr     %s, %s" % (t, other_fr(t)))
        elif kind < 0.93:
            # The FPCC field and the control fields: the others hold the exception and status bits.
            emit("    mcrfs   cr%d, %d" % (rng.randrange(8), rng.choice([4, 6, 7])))
        elif kind < 0.94:
            emit("    mtfsfi  7, %d" % rng.randrange(4))
        elif kind < 0.97:
            # FPCC and the controls only: the translation sets no exception or status bits.
            t = fr()
            emit("    mffs    %s" % t)
            emit("    stfd    %s, %d(r1)" % (t, CONVERTED))
            r = reg()
            emit("    lwz     %s, %d(r1)" % (r, CONVERTED + 4))
            emit("    andi.   %s, %s, 0xf0ff" % (r, r))
            emit("    fmr     %s, %s" % (t, other_fr(t)))
        else:
            emit("    %-7s %d" % (rng.choice(["mtfsb0", "mtfsb1"]), rng.choice([30, 31])))

    label = [0]

    def new_label(kind):
        label[0] += 1
        return ".L%s%d" % (kind, label[0])

    def code(count, loops, calls):
        """count drawn units with forward skips inside them; CTR loops (not nested) and calls of the
        leaf functions where allowed."""
        pending = {}  # unit index -> labels placed before it
        for i in range(count):
            for name in pending.pop(i, []):
                emit("%s:" % name)
            if rng.random() < 0.12:
                name = new_label("skip")
                bo = rng.choice([4, 12, 4, 12, 20, 16, 18, 0, 2, 8, 10] if ctr_free[0] else [4, 12, 20])
                emit("    bc      %d, %d, %s" % (bo, rng.randrange(32), name))
                pending.setdefault(min(count, i + rng.randrange(1, 5)), []).append(name)
            pick = rng.random()
            if loops and pick < 0.03:
                top = new_label("loop")
                t = reg()
                emit("    li      %s, %d" % (t, rng.randrange(1, 20)))
                emit("    mtctr   %s" % t)
                emit("%s:" % top)
                ctr_free[0] = False
                code(rng.randrange(2, 16), False, calls)
                ctr_free[0] = True
                emit("    bdnz    %s" % top)
            elif calls and pick < 0.06:
                emit("    bl      .Lleaf%d" % rng.randrange(leaves))
            elif calls and pick < 0.08:
                # A branch and link to the next instruction only loads LR (test_main's own comes
                # back from memory at the end; a leaf needs its own); the block goes on past its
                # return site.
                name = new_label("next")
                bo = rng.choice([20, 20, 4, 12] if ctr_free[0] else [20])
                crf = rng.randrange(8)
                between = rng.random() < 0.5  # between a compare and the branch on it
                if between:
                    emit("    cmpw    cr%d, %s, %s" % (crf, reg(), reg()))
                emit("    bcl     %d, %d, %s" % (bo, rng.randrange(32), name))
                emit("%s:" % name)
                if between:
                    skip = new_label("skip")
                    emit("    bc      %d, %d, %s" % (rng.choice([4, 12]), 4 * crf + rng.randrange(4), skip))
                    integer_insn()
                    emit("%s:" % skip)
            elif fp and rng.random() < 0.5:
                fp_insn()
            else:
                integer_insn()
        for i in sorted(pending):
            emit_all("%s:" % name for name in pending[i])

    # Leaf functions first, so that --limit leaves them as they are: no CTR, no calls of their own.
    leaves = 4
    leaf_lines = []
    out[0] = leaf_lines
    ctr_free[0] = False
    for n in range(leaves):
        emit(".Lleaf%d:" % n)
        code(rng.randrange(3, 30), False, False)
        emit("    blr")
    ctr_free[0] = True
    out[0] = lines

    count = rng.randrange(500, 700)
    limit = int(sys.argv[sys.argv.index("--limit") + 1]) if "--limit" in sys.argv else count
    code(min(count, limit), True, True)
    # What the program left in memory ends up in the registers too.
    for off in range(-SCRATCH, 0, 4):
        emit("    lwz     r0, %d(r1)" % off)
        emit("    rotlwi  r3, r3, 1")
        emit("    xor     r3, r3, r0")
    emit("    lwz     r0, %d(r1)" % SAVED_LR)
    emit("    mtlr    r0")
    emit("    lwz     r0, -4(r1)")
    emit("    blr")
    lines.extend(leaf_lines)

    with open(path, "w") as f:
        f.write("# Generated by random_program.py %d%s.\n" % (seed, " --fp" if fp else ""))
        f.write("    .text\n    .globl test_main\ntest_main:\n")
        f.write("\n".join(lines))
        f.write("\n")


if __name__ == "__main__":
    main()
