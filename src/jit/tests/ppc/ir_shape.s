# A call, a return site and a conditional branch, for the checks on the IR's shape.
    .text
    .globl test_main
test_main:
    mflr    r0
    stwu    r1, -16(r1)
    stw     r0, 20(r1)
    bl      callee
    cmpwi   r3, 1
    beq     1f
    li      r3, 9
1:  lwz     r0, 20(r1)
    mtlr    r0
    addi    r1, r1, 16
    blr
callee:
    li      r3, 1
    blr
