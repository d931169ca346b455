# Branch forms: bl and bcl to the next instruction (LR only; a compare's bits read past one), CTR
# loops, calls through CTR and LR, conditional returns, a conditional call, a branch on the CR a
# callee left and a loop whose callee reads and writes registers the loop itself leaves alone.
    .text
    .globl test_main
test_main:
    mflr    r31
    bl      1f                  # only loads LR
1:  mflr    r3
    bl      7f
7:  mflr    r4
    subf    r3, r3, r4          # 8: addresses differ between the two runs, distances don't
    cmpwi   r3, 8               # EQ, read after a bcl that only loads LR
    bcl     20, 31, 12f
12: bne     13f
    addi    r3, r3, 16          # 24
13:
    li      r4, 10
    mtctr   r4
    li      r5, 0
2:  addi    r5, r5, 3
    bdnz    2b                  # ten rounds
    li      r4, 4
    mtctr   r4
3:  addi    r5, r5, 1
    cmpwi   r5, 32
    bdnzf   eq, 3b              # stops when CTR runs out or r5 reaches 32
    mfctr   r6
    bl      4f                  # a local function whose address goes to r7
4:  mflr    r7
    addi    r7, r7, 5f - 4b     # r7 = address of add_two
    mtctr   r7
    li      r8, 40
    bctrl                       # r8 += 2 through CTR
    mtlr    r7
    blrl                        # and again through LR
    cmpwi   r8, 44
    li      r9, 0
    beql    6f                  # a conditional call, taken
    cmpwi   r8, 0
    beql    6f                  # not taken
    cmpwi   r8, 44              # EQ, then a call that leaves LT in CR0
    bl      8f
    li      r10, 1
    beq     9f                  # reads the callee's CR0: not taken
    li      r10, 2
9:  li      r7, 0
    li      r11, 0
    li      r12, 5              # set before the loop, read only by the callee in it
    li      r13, 3
    mtctr   r13
10: bl      11f                 # r11 += r12, out of the loop's sight
    bdnz    10b
    addi    r11, r11, 100       # reads what the callee left
    mtctr   r7
    mtlr    r31
    li      r31, 0
    blr
5:  addi    r8, r8, 2           # add_two
    blr
6:  addi    r9, r9, 1           # count_one: returns early when r9 is 1
    cmpwi   r9, 1
    beqlr
    li      r9, 100
    blr
8:  cmpwi   r8, 100             # CR0 = LT
    blr
11: add     r11, r11, r12
    blr
