# The synthetic ROM set's program: the reset handler at 0xfff00100. It sets up a stack, copies a
# little of the ROM's RAM image to RAM as the game's boot does, and then counts for ever.
        .text
        .globl  _start
_start:
        li      0, 0
        mtmsr   0
        isync
        lis     1, 0x0010
        ori     1, 1, 0xfff0
        lis     3, 0xffe0
        li      4, 0
        li      5, 64
        mtctr   5
1:      lwz     6, 0(3)
        stw     6, 0(4)
        addi    3, 3, 4
        addi    4, 4, 4
        bdnz    1b
        sync
        li      3, 0
2:      addi    3, 3, 1
        cmpwi   3, 1000
        blt     2b
        li      3, 0
        b       2b
