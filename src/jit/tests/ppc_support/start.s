# qemu-ppc side of the differential tests: clears the registers the way the translated run starts,
# calls test_main, then writes r0-r31, CR, XER, CTR, the FPRs and FPSCR to standard output.
    .section .text
    .globl _start
_start:
    li      r0, 0
    mtcrf   0xff, r0
    mtxer   r0
    mtctr   r0
    lis     r3, zeros@ha
    lfd     f0, zeros@l(r3)
    mtfsf   0xff, f0
    fmr     f1, f0
    fmr     f2, f0
    fmr     f3, f0
    fmr     f4, f0
    fmr     f5, f0
    fmr     f6, f0
    fmr     f7, f0
    fmr     f8, f0
    fmr     f9, f0
    fmr     f10, f0
    fmr     f11, f0
    fmr     f12, f0
    fmr     f13, f0
    fmr     f14, f0
    fmr     f15, f0
    fmr     f16, f0
    fmr     f17, f0
    fmr     f18, f0
    fmr     f19, f0
    fmr     f20, f0
    fmr     f21, f0
    fmr     f22, f0
    fmr     f23, f0
    fmr     f24, f0
    fmr     f25, f0
    fmr     f26, f0
    fmr     f27, f0
    fmr     f28, f0
    fmr     f29, f0
    fmr     f30, f0
    fmr     f31, f0
    li      r2, 0
    li      r3, 0
    li      r4, 0
    li      r5, 0
    li      r6, 0
    li      r7, 0
    li      r8, 0
    li      r9, 0
    li      r10, 0
    li      r11, 0
    li      r12, 0
    li      r13, 0
    li      r14, 0
    li      r15, 0
    li      r16, 0
    li      r17, 0
    li      r18, 0
    li      r19, 0
    li      r20, 0
    li      r21, 0
    li      r22, 0
    li      r23, 0
    li      r24, 0
    li      r25, 0
    li      r26, 0
    li      r27, 0
    li      r28, 0
    li      r29, 0
    li      r30, 0
    li      r31, 0
    stwu    r1, -1024(r1)
    bl      test_main
    # r1 is kept by test_main: the block goes at r1 + 16.
    stw     r0, 16(r1)
    stmw    r2, 24(r1)
    addi    r3, r1, 16
    stw     r1, 4(r3)
    mfcr    r4
    stw     r4, 128(r3)
    mfxer   r4
    stw     r4, 132(r3)
    mfctr   r4
    stw     r4, 136(r3)
    addi    r4, r3, 144
    stfd    f0, 0(r4)
    stfd    f1, 8(r4)
    stfd    f2, 16(r4)
    stfd    f3, 24(r4)
    stfd    f4, 32(r4)
    stfd    f5, 40(r4)
    stfd    f6, 48(r4)
    stfd    f7, 56(r4)
    stfd    f8, 64(r4)
    stfd    f9, 72(r4)
    stfd    f10, 80(r4)
    stfd    f11, 88(r4)
    stfd    f12, 96(r4)
    stfd    f13, 104(r4)
    stfd    f14, 112(r4)
    stfd    f15, 120(r4)
    stfd    f16, 128(r4)
    stfd    f17, 136(r4)
    stfd    f18, 144(r4)
    stfd    f19, 152(r4)
    stfd    f20, 160(r4)
    stfd    f21, 168(r4)
    stfd    f22, 176(r4)
    stfd    f23, 184(r4)
    stfd    f24, 192(r4)
    stfd    f25, 200(r4)
    stfd    f26, 208(r4)
    stfd    f27, 216(r4)
    stfd    f28, 224(r4)
    stfd    f29, 232(r4)
    stfd    f30, 240(r4)
    stfd    f31, 248(r4)
    mffs    f0
    stfd    f0, 256(r4)
    mr      r4, r3
    li      r3, 1
    li      r5, 408
    li      r0, 4
    sc
    li      r3, 0
    li      r0, 1
    sc

    .section .rodata
    .balign 8
zeros:
    .quad 0
    .section .note.GNU-stack,"",@progbits
