| Hand-written 68000 scenarios (filled in below).
    .text
    .globl _start
_start:
    nop
