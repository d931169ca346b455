# Frame interrupts on the whole board. Linked at 0xfff00000, so the handlers stand at the ROM
# window's exception vectors (MSR IP set). The external handler counts every interrupt at 0x1000
# and the frame-end ones (bit 02) at 0x1004, acknowledging what is pending; the decrementer
# handler counts at 0x1008 and reloads 65536. main returns after three frame ends with the count of
# external interrupts in r3; spin never returns.
    .text
    .org 0x500
external:
    mtsprg  0, r3
    mtsprg  1, r4
    mfcr    r4
    mtsprg  2, r4
    lis     r3, 0xf010
    lbz     r4, 0x18(r3)
    stb     r4, 0x18(r3)
    li      r3, 0
    andi.   r4, r4, 0x02
    beq     1f
    lwz     r4, 0x1004(r3)
    addi    r4, r4, 1
    stw     r4, 0x1004(r3)
1:  lwz     r4, 0x1000(r3)
    addi    r4, r4, 1
    stw     r4, 0x1000(r3)
    mfsprg  r4, 2
    mtcrf   0xff, r4
    mfsprg  r4, 1
    mfsprg  r3, 0
    rfi

    .org 0x900
decrementer:
    mtsprg  0, r3
    mtsprg  1, r4
    li      r3, 0
    lwz     r4, 0x1008(r3)
    addi    r4, r4, 1
    stw     r4, 0x1008(r3)
    lis     r3, 1
    mtdec   r3
    mfsprg  r4, 1
    mfsprg  r3, 0
    rfi

    .org 0x1000
main:
    mflr    r30
    bl      start_interrupts
    li      r5, 0
2:  lwz     r3, 0x1004(r5)
    cmpwi   r3, 3
    blt     2b
    mfmsr   r3
    rlwinm  r3, r3, 0, 17, 15
    mtmsr   r3
    lwz     r3, 0x1000(r5)
    mtlr    r30
    blr

    .org 0x1100
spin:
    bl      start_interrupts
3:  b       3b

start_interrupts:
    lis     r4, 0xf010
    li      r3, 0x0f
    stb     r3, 0x14(r4)
    lis     r3, 1
    mtdec   r3
    mfmsr   r3
    ori     r3, r3, 0x8000
    mtmsr   r3
    blr
