# Carries and overflow, rotates and masks, sraw's carry, divw edges, CR logic.
    .text
    .globl test_main
test_main:
    lis     r3, 0x8000
    li      r4, -1
    addc    r5, r3, r3          # carry out, result 0
    adde    r6, r4, r4          # with carry in
    addco.  r7, r3, r4          # overflow
    subfc   r8, r4, r3
    subfe   r9, r3, r4
    subfic  r10, r3, 100
    nego.   r11, r3             # 0x80000000, OV
    mullwo  r12, r3, r4
    mulhw   r13, r3, r4
    mulhwu  r14, r3, r4
    li      r15, 5
    li      r16, 0
    divwo   r17, r15, r16       # by zero
    divw    r18, r3, r4         # 0x80000000 / -1
    divwu   r19, r4, r15
    li      r20, -5
    divw    r21, r20, r16
    rlwinm  r22, r4, 5, 3, 28
    rlwinm  r23, r3, 1, 31, 0   # a wrapping mask
    lis     r24, 0x1234
    ori     r24, r24, 0x5678
    rlwimi  r24, r3, 8, 16, 23
    li      r25, 33
    sraw    r26, r3, r25        # by 33: sign fill, CA set
    srawi   r27, r20, 1         # -5 >> 1, bits lost: CA
    slw     r28, r24, r25
    cntlzw  r29, r15
    cmpw    cr2, r3, r4
    cmplw   cr3, r3, r4
    crxor   13, 9, 14
    creqv   30, 1, 2
    mcrxr   cr7
    extsb.  r30, r24
    rlwnm   r31, r24, r15, 0, 31
    xoris   r0, r24, 0xffff
    srawi   r2, r15, 0          # by 0: CA cleared
    blr
