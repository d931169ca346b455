#!/usr/bin/env python3
"""Writes the decoder's sweep words as big-endian binaries for objdump to disassemble.

sweep.bin: every primary opcode, and every 10-bit extended opcode under the primaries that have one,
with all other fields zero (plus sc with its required bit and stwcx. with its record bit).
simplified.bin: words with varied operands for the instructions that have simplified mnemonics.
"""
import random
import struct
import sys

out = sys.argv[1]


def write(name, words):
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"".join(struct.pack(">I", w & 0xffffffff) for w in words))


sweep = []
for p in range(64):
    if p in (19, 31, 59, 63):
        sweep += [(p << 26) | (x << 1) for x in range(1024)]
    else:
        sweep.append(p << 26)
sweep += [0x44000002, 0x7c00012d]
write("sweep.bin", sweep)

rng = random.Random(603)


def rnd(bits):
    return rng.getrandbits(bits)


simple = []
for _ in range(400):
    d, a, b, c, e = (rnd(5) for _ in range(5))
    imm = rnd(16)
    rc = rnd(1)
    simple += [
        (14 << 26) | (d << 21) | (0 << 16) | imm,            # li
        (15 << 26) | (d << 21) | (0 << 16) | imm,            # lis
        (31 << 26) | (d << 21) | (a << 16) | (d << 11) | (444 << 1) | rc,  # mr
        (31 << 26) | (d << 21) | (a << 16) | (d << 11) | (124 << 1) | rc,  # not
        (21 << 26) | (d << 21) | (a << 16) | (b << 11) | (0 << 6) | ((31 - b) << 1) | rc,  # slwi
        (21 << 26) | (d << 21) | (a << 16) | (b << 11) | ((32 - b) % 32 << 6) | (31 << 1) | rc,  # srwi
        (21 << 26) | (d << 21) | (a << 16) | (b << 11) | (0 << 6) | (31 << 1) | rc,  # rotlwi
        (21 << 26) | (d << 21) | (a << 16) | (0 << 11) | (c << 6) | (31 << 1) | rc,  # clrlwi
        (23 << 26) | (d << 21) | (a << 16) | (b << 11) | (0 << 6) | (31 << 1) | rc,  # rotlw
        (31 << 26) | ((d & 0x1c) << 21) | (a << 16) | (b << 11) | (0 << 1),   # cmpw
        (31 << 26) | ((d & 0x1c) << 21) | (a << 16) | (b << 11) | (32 << 1),  # cmplw
        (11 << 26) | ((d & 0x1c) << 21) | (a << 16) | imm,   # cmpwi
        (10 << 26) | ((d & 0x1c) << 21) | (a << 16) | imm,   # cmplwi
        (31 << 26) | (d << 21) | (0xff << 12) | (144 << 1),  # mtcr
    ]
for spr in (1, 8, 9):
    for d in range(0, 32, 7):
        enc = ((spr & 0x1f) << 16) | ((spr >> 5) << 11)
        simple += [(31 << 26) | (d << 21) | enc | (339 << 1), (31 << 26) | (d << 21) | enc | (467 << 1)]
for tbr in (268, 269):
    for d in range(0, 32, 5):
        simple.append((31 << 26) | (d << 21) | ((tbr & 0x1f) << 16) | ((tbr >> 5) << 11) | (371 << 1))
simple += [0x60000000, 0x7fe00008]
# Every BO with a few BI values, for bc (both directions, absolute and linked) and bclr, bcctr.
for bo in range(32):
    for bi in (0, 1, 2, 3, 6, 9, 14, 31):
        for lk in (0, 1):
            simple.append((19 << 26) | (bo << 21) | (bi << 16) | (16 << 1) | lk)
            simple.append((19 << 26) | (bo << 21) | (bi << 16) | (528 << 1) | lk)
            for aa in (0, 1):
                for bd in (0x40, 0xffc0):
                    simple.append((16 << 26) | (bo << 21) | (bi << 16) | bd | (aa << 1) | lk)
for _ in range(200):
    li = rnd(24) << 2
    simple.append((18 << 26) | li | rnd(2))
write("simplified.bin", simple)

# Every opcode of the sweep again with random operand bits (the A-form code and extended opcodes kept),
# for the operand text; objdump refuses the variants whose random bits hit a reserved field.
operands = []
for w in sweep:
    p = w >> 26
    for _ in range(12):
        if p in (19, 31):
            bits = rnd(26) & 0x03fff801        # operand fields and bit 0
        elif p in (59, 63) and (w & 0x20 or p == 59):
            bits = rnd(26) & 0x03ffffc1        # A form: frD, frA, frB, frC, Rc
        elif p == 63:
            bits = rnd(26) & 0x03fff801
        else:
            bits = rnd(26)                     # D, I and B forms: everything below the opcode
        operands.append(w | bits)
    # One or two fields at a time, so that forms with reserved fields are met too.
    operands.append(w)
    if p in (19, 31, 59, 63):
        for mask in (0x03e00000, 0x001f0000, 0x0000f800, 0x03ff0000, 0x03e0f800, 0x001ff800, 0x03fff800):
            for _ in range(3):
                operands.append(w | (rnd(26) & mask) | rnd(1))
write("operands.bin", operands)
