# Loads and stores of every width and order, update forms, lmw/stmw, string moves,
# lwarx/stwcx. and dcbz, on the stack.
    .text
    .globl test_main
test_main:
    stwu    r1, -256(r1)
    addi    r9, r1, 32
    lis     r3, 0x1122
    ori     r3, r3, 0x3344
    lis     r4, 0x5566
    ori     r4, r4, 0x7788
    stw     r3, 32(r1)
    stw     r4, 36(r1)
    lbz     r5, 33(r1)
    lhz     r6, 34(r1)
    lha     r7, 36(r1)
    lhbrx   r8, 0, r9           # the first two bytes, swapped
    lwbrx   r10, 0, r9
    sthbrx  r3, 0, r9
    lwz     r11, 32(r1)
    stbu    r4, 1(r9)           # r9 = r1 + 33
    lwzu    r12, -1(r9)         # r9 = r1 + 32
    stmw    r26, 64(r1)
    lmw     r30, 32(r1)         # r30, r31 from the two words
    li      r13, 7
    mtxer   r13
    addi    r14, r1, 40
    lswx    r15, 0, r9          # 7 bytes into r15, r16
    stswi   r3, r14, 6
    lwz     r17, 40(r1)
    lhz     r18, 44(r1)
    li      r19, 0
    lwarx   r20, r19, r9
    stwcx.  r4, r19, r9
    mfcr    r21
    stwcx.  r3, r19, r9         # no reservation now
    mfcr    r22
    lwz     r23, 32(r1)
    addi    r24, r1, 128
    rlwinm  r24, r24, 0, 0, 26  # a whole line inside the frame
    stw     r3, 0(r24)
    stw     r3, 28(r24)
    stw     r3, 32(r24)
    dcbz    0, r24
    lwz     r25, 0(r24)
    lwz     r26, 28(r24)
    lwz     r27, 32(r24)
    addi    r1, r1, 256
    li      r9, 0
    li      r14, 0
    li      r24, 0
    blr
