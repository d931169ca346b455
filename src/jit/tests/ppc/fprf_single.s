# A single-precision result that is a single denormal but a normal double: FPRF gives the class of
# the single.
    .text
    .globl test_main
test_main:
    stwu    r1, -64(r1)
    lis     r3, 0x3800          # 2^-127
    stw     r3, 16(r1)
    li      r3, 0
    stw     r3, 20(r1)
    lfd     f1, 16(r1)
    fadds   f2, f1, f1          # 2^-126: the smallest normal single
    fmuls   f3, f1, f1          # underflows to +0 in single: the zero class
    fadds   f4, f1, f0          # 2^-127 + 0: the single denormal class
    addi    r1, r1, 64
    blr
