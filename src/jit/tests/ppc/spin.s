# Never returns: only the cycle limit ends it.
    .text
    .globl test_main
test_main:
    addi    r3, r3, 1
    b       test_main
