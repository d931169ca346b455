| Two tiny images for the qdev m68k-run tests (linked flat at 0x1000).
    .text
    .globl _start
_start:                         | 0x1000: ends at a STOP
    moveq   #42,%d0
    move.l  %d0,(0x3000).l
    stop    #0x2700
    .org 0x100                  | 0x1100: ends before an ILLEGAL
    moveq   #7,%d1
    illegal
