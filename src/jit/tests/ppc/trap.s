# A trap with nothing at the program exception vector; qdev ppc-run reports it as the stop.
    .text
    .globl test_main
test_main:
    li      r3, 5
    trap
    blr
