# The synthetic set's test-card program: the reset handler at 0xfff00100. It draws the card of
# test_card.py on tile layer 0 and then, once a frame, copies the input bytes into the input
# entry's colour; every 30th frame it sends the sound board a command (1, 2, 3, ...).
#
# card_table.inc, made by the maker from test_card.py, gives the macros card_palette (the
# palette's stores through r31) and card_rectangles (fill_rect calls), and INPUT_ENTRY.
#
# The first part stays below 0xfff00200, so that no exception vector lands inside the program;
# the rest starts past the last vector, at 0xfff01500.
        .include "card_table.inc"

        .text
        .globl  _start
_start:
        li      r0, 0
        mtmsr   r0
        isync
        lis     r31, 0xf110             # the palette
        card_palette
        # Tiles 1..8, each solid of its own number (8-bit pixels: 64 bytes a tile).
        lis     r3, 0xf100
        lis     r7, 0x0101
        ori     r7, r7, 0x0101
        li      r4, 1
1:      mullw   r6, r4, r7
        slwi    r8, r4, 6
        add     r8, r8, r3
        li      r9, 16
        mtctr   r9
2:      stw     r6, 0(r8)
        addi    r8, r8, 4
        bdnz    2b
        addi    r4, r4, 1
        cmpwi   r4, 9
        blt     1b
        # Every line shows pair 0's first layer, layer 0, in every column group.
        lis     r3, 0xf10f
        ori     r3, r3, 0x7000
        lis     r4, -1
        li      r5, 384
        mtctr   r5
3:      stw     r4, 0(r3)
        addi    r3, r3, 4
        bdnz    3b
        # The serial port to the sound board: asynchronous, x16 clock, 8 bits, 1 stop bit; then
        # the transmitter on.
        lis     r26, 0xf008
        li      r3, 0x4e
        stb     r3, 4(r26)
        li      r3, 0x05
        stb     r3, 4(r26)
        lis     r30, 0xf10f             # layer 0's name table
        ori     r30, r30, 0x8000
        b       card

        .org    0x1400
card:
        card_rectangles
        # Layer 0 on, unscrolled, in front of the 3D picture, 8-bit pixels, no colour offset.
        lis     r29, 0xf118
        li      r4, 0x100
        stw     r4, 0x20(r29)
        li      r4, 0
        stw     r4, 0x40(r29)
        lis     r4, 0x8000
        stw     r4, 0x60(r29)
        lis     r28, 0xf010             # system registers
        lis     r27, 0xf004             # inputs
        li      r25, 30                 # frames to the next sound command
        li      r24, 0                  # sound commands sent
frame:
        lbz     r3, 0x18(r28)           # wait for the first line's interrupt
        andi.   r3, r3, 0x01
        beq     frame
        li      r3, 0x0f
        stb     r3, 0x18(r28)           # acknowledge the frame's interrupts
        lbz     r4, 4(r27)              # the system byte
        lbz     r6, 8(r27)              # the player byte
        li      r3, 1
        stb     r3, 0(r27)              # the middle byte, with the EEPROM's bit 5
        lbz     r5, 4(r27)
        li      r3, 0
        stb     r3, 0(r27)
        ori     r5, r5, 0x20
        li      r7, 0
        cmpwi   r4, 0xff
        bne     4f
        ori     r7, r7, 0x001f
4:      cmpwi   r5, 0xff
        bne     5f
        ori     r7, r7, 0x03e0
5:      cmpwi   r6, 0xff
        bne     6f
        ori     r7, r7, 0x7c00
6:      stw     r7, INPUT_ENTRY * 4(r31)
        addic.  r25, r25, -1
        bne     frame
        li      r25, 30
        addi    r24, r24, 1
        stb     r24, 0(r26)             # the sound command
        b       frame

# fill_rect: name table entries r7 over r5 rows from row r3 and r6 columns from column r4.
fill_rect:
        slwi    r8, r3, 7
        add     r8, r8, r30
        slwi    r9, r4, 1
        add     r8, r8, r9
7:      mtctr   r6
        mr      r9, r8
8:      sth     r7, 0(r9)
        addi    r9, r9, 2
        bdnz    8b
        addi    r8, r8, 128
        addic.  r5, r5, -1
        bne     7b
        blr
