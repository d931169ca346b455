# The game's idle wait at 0x36ef8: the loop spins until the frame interrupt sets the flag at
# r13 - 0x7f6c. Linked at 0xfff00000; the code from 0xfff36ef0 on is copied to work RAM at 0x36ef0.
# main waits six times, counting interrupts at 0x1000 and finished waits at 0x1010.
    .text
    .org 0x500
external:
    mtsprg  0, r3
    mtsprg  1, r4
    lis     r3, 0xf010
    lbz     r4, 0x18(r3)
    stb     r4, 0x18(r3)
    li      r3, 0
    lwz     r4, 0x1000(r3)
    addi    r4, r4, 1
    stw     r4, 0x1000(r3)
    li      r4, 1
    stw     r4, -0x7f6c(r13)
    mfsprg  r4, 1
    mfsprg  r3, 0
    rfi

    .org 0x900
decrementer:
    mtsprg  0, r3
    lis     r3, 0x7fff
    mtdec   r3
    mfsprg  r3, 0
    rfi

    .org 0x1000
main:
    mflr    r30
    lis     r13, 1
    addi    r13, r13, 0x7f6c
    lis     r4, 0xf010
    li      r3, 0x0f
    stb     r3, 0x14(r4)
    mfmsr   r3
    ori     r3, r3, 0x8000
    mtmsr   r3
    li      r5, 0
1:  bla     0x36ef0
    lwz     r3, 0x1010(r5)
    addi    r3, r3, 1
    stw     r3, 0x1010(r5)
    lwz     r3, 0x1000(r5)
    cmpwi   r3, 6
    blt     1b
    mfmsr   r3
    rlwinm  r3, r3, 0, 17, 15
    mtmsr   r3
    lwz     r3, 0x1010(r5)
    mtlr    r30
    blr

    .org 0x36ef0
wait:
    li      r0, 0
    stw     r0, -0x7f6c(r13)
wait_loop:
    lwz     r0, -0x7f6c(r13)
    cmpwi   r0, 0
    beq     wait_loop
    blr
