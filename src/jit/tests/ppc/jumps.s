# A jump through a pointer that the analysis can't follow: the code jumped to sets r3 and returns
# to test_main's caller, and nothing that test_main held may overwrite it on the way out.
    .text
    .globl test_main
test_main:
    mflr    r31
    li      r3, 1
    bl      add_ten             # r3 = 11; makes add_ten a function of its own
    bl      1f
1:  mflr    r5
    addi    r4, r5, add_ten - 1b
    stw     r4, -8(r1)          # through memory, so that the target is unknown
    lwz     r4, -8(r1)
    mtctr   r4
    mtlr    r31
    li      r31, 0
    li      r3, 2
    li      r6, 7
    bctr                        # add_ten returns to the caller with r3 = 12
add_ten:
    addi    r3, r3, 10
    addi    r6, r6, 1           # r6 = 8
    li      r4, 0
    li      r5, 0
    li      r0, 0
    mtctr   r0
    blr
