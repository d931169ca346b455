# A call that is taken or not, then a store in the same block that goes through the store helper,
# for the current block that the helper sees.
    .text
    .globl test_main
test_main:
    mflr    r0
    stwu    r1, -16(r1)
    stw     r0, 20(r1)
    cmpwi   r3, 0
    bnel    callee
    stw     r4, 0(r5)
    lwz     r0, 20(r1)
    mtlr    r0
    addi    r1, r1, 16
    blr
callee:
    li      r4, 7
    blr
