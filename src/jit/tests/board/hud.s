# A HUD glyph drawn through the game's single-glyph routine at 0x7a68 (copied to work RAM from
# 0xfff07a68), with a layer descriptor at 0x200000 naming layer 1's map: a 2 x 3 glyph at cell
# offset 660, row 5, column 10.
    .text
    .org 0x1000
main:
    mflr    r30
    lis     r3, 0x20
    li      r4, 64
    sth     r4, 8(r3)
    li      r4, 32
    sth     r4, 10(r3)
    lis     r4, 0xf10f
    ori     r4, r4, 0xa000
    stw     r4, 20(r3)
    li      r11, 660
    li      r5, 6
    bla     0x7a68
    mtlr    r30
    blr

    .org 0x7a68
glyph:
    li      r3, 1
    blr
