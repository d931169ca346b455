# Floating-point arithmetic, fused multiply-add, single rounding, conversions in all four rounding
# modes, compares and FPRF classes, fnmadd's rounding, and a single-precision store of a tiny double.
    .text
    .globl test_main
test_main:
    stwu    r1, -128(r1)
    lis     r3, 0x3ff8          # 1.5
    stw     r3, 16(r1)
    li      r3, 0
    stw     r3, 20(r1)
    lfd     f1, 16(r1)
    lis     r3, 0x4004          # 2.5
    stw     r3, 16(r1)
    lfd     f2, 16(r1)
    lis     r3, 0xc00c          # -3.5
    stw     r3, 16(r1)
    lfd     f3, 16(r1)
    lis     r3, 0x3fb9          # 0.1 (0x3fb999999999999a)
    ori     r3, r3, 0x9999
    stw     r3, 16(r1)
    lis     r3, 0x9999
    ori     r3, r3, 0x999a
    stw     r3, 20(r1)
    lfd     f4, 16(r1)
    fadd    f5, f1, f2
    fsub    f6, f1, f3
    fmul    f7, f4, f3
    fdiv    f8, f4, f3
    fmadd   f9, f4, f3, f1
    fnmsub  f10, f4, f2, f3
    fadds   f11, f4, f1
    frsp    f12, f4
    fmsubs  f13, f4, f4, f2
    fabs    f14, f3
    fneg    f15, f1
    fsel    f16, f3, f1, f2
    fdiv    f17, f4, f4
    fsub    f17, f17, f17       # +0: FPRF of a zero
    # fctiw of -3.5 and 2.5 in all four modes; the low words go to r10..r17
    mtfsfi  7, 0
    fctiw   f18, f3
    stfd    f18, 24(r1)
    lwz     r10, 28(r1)
    fctiw   f18, f2
    stfd    f18, 24(r1)
    lwz     r11, 28(r1)
    mtfsfi  7, 1
    fctiw   f18, f3
    stfd    f18, 24(r1)
    lwz     r12, 28(r1)
    mtfsfi  7, 2
    fctiw   f18, f3
    stfd    f18, 24(r1)
    lwz     r13, 28(r1)
    fadd    f19, f4, f1         # rounded upward
    mtfsfi  7, 3
    fctiw   f18, f2
    stfd    f18, 24(r1)
    lwz     r14, 28(r1)
    fadd    f20, f4, f1         # rounded downward
    fctiwz  f18, f3
    stfd    f18, 24(r1)
    lwz     r15, 28(r1)
    mtfsfi  7, 0
    fmr     f18, f0
    fcmpu   cr1, f1, f2
    fcmpu   cr2, f3, f3
    fdiv    f21, f17, f17       # NaN
    fcmpu   cr3, f21, f1
    mfcr    r16
    fmr     f21, f0             # the host's default NaN is not the 603e's
    # fnmadd negates after rounding: towards minus infinity, 1 * (1 + 2^-52) + 2^-60 rounds to
    # 1 + 2^-52 and the result is its negation (low word 1), where qemu rounds the negated sum (2)
    lis     r3, 0x3ff0
    stw     r3, 16(r1)
    li      r3, 0
    stw     r3, 20(r1)
    lfd     f27, 16(r1)         # 1
    li      r3, 1
    stw     r3, 20(r1)
    lfd     f28, 16(r1)         # 1 + 2^-52
    lis     r3, 0x3c30
    stw     r3, 16(r1)
    li      r3, 0
    stw     r3, 20(r1)
    lfd     f29, 16(r1)         # 2^-60
    mtfsfi  7, 3
    fnmadd  f30, f27, f28, f29
    mtfsfi  7, 0
    stfd    f30, 24(r1)
    lwz     r19, 28(r1)
    fmr     f27, f0
    fmr     f28, f0
    fmr     f29, f0
    fmr     f30, f0
    # a double far below single range stores a signed zero; one near it a truncated denormal
    lis     r3, 0x3690          # about 2^-150
    stw     r3, 16(r1)
    li      r3, 0
    stw     r3, 20(r1)
    lfd     f22, 16(r1)
    stfs    f22, 32(r1)
    lwz     r17, 32(r1)
    lis     r3, 0x3800          # 2^-127: a single denormal
    stw     r3, 16(r1)
    lfd     f23, 16(r1)
    stfs    f23, 32(r1)
    lwz     r18, 32(r1)
    lfs     f24, 32(r1)         # widened back exactly
    fmuls   f25, f23, f1        # a single denormal (see fprf_single.s for its class)
    fadd    f26, f1, f2         # the class that FPSCR shows: a normal double
    addi    r1, r1, 128
    li      r3, 0
    blr
