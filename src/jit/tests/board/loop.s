# The game's main loop entered with a guest call still open. Linked at 0xfff00000; the code from
# 0xfff11800 on is copied to work RAM at 0x11800, so the loop's head stands at the game's 0x118ac.
# main calls into RAM and never comes back; the loop counts its passes at 0x2000.
    .text
    .org 0x1000
main:
    mflr    r0
    stwu    r1, -16(r1)
    stw     r0, 20(r1)
    bla     0x11800
    lwz     r0, 20(r1)
    addi    r1, r1, 16
    mtlr    r0
    blr

    .org 0x11800
enter_loop:
    li      r3, 0
    b       head

    .org 0x118ac
head:
    lwz     r4, 0x2000(r3)
    addi    r4, r4, 1
    stw     r4, 0x2000(r3)
    b       head
