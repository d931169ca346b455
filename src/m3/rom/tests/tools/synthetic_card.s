# The synthetic set's test-card program: the reset handler at 0xfff00100. It draws the card of
# test_card.py on tile layer 0 and then, once a frame, copies the input bytes into the input
# entry's colour and folds them into a RAM word (so that other inputs give other RAM); every
# 30th frame it sends the sound board a command (1, 2, 3, ...).
#
# It waits for its frames as the game does: the first line's interrupt counts frames in a byte
# at r13 - 0x7fc8, and the program waits in a loop at RAM address 0x36e08 (copied there from its
# RAM image at boot) for that byte to move on from r3. That loop is one the run-time knows, so
# the wait costs the host nothing; a loop that read the interrupt status would cost a core.
#
# card_table.inc, made by the maker from test_card.py, gives the macros card_palette (the
# palette's stores through r31) and card_rectangles (fill_rect calls), and INPUT_ENTRY.
#
# With LINK defined (the maker's --program link) the card draws its link tile and entry, then hands
# every frame to the link program (link_program.c), which lies in RAM in the game's layout.
#
# The first part stays below 0xfff00200, so that no exception vector lands inside it; the
# external interrupt's and the decrementer's handlers stand at their vectors (the MSR's IP bit
# is set), and the rest starts past the last vector, at 0xfff01500. The section .ramimage is
# the RAM image's piece from 0x36e00 on (ROM 0xffe36e00); the maker places it.
        .set    FRAME_COUNT, -0x7fc8     # from r13
        .set    INPUT_FOLD, -0x7fc0      # from r13: every frame's input bytes folded in
        .set    SMALL_DATA, 0x00108000   # r13, past the RAM image
        .set    COUNT_ADDRESS, SMALL_DATA + FRAME_COUNT
        .set    WAIT_LOOP, 0x36e08
        .include "card_table.inc"
        .ifdef  LINK
        .set    TILES_END, 10           # tile 9 for the link's entry
        .else
        .set    TILES_END, 9
        .endif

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
        cmpwi   r4, TILES_END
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

        # The external interrupt: acknowledge the frame's interrupts and count the frame. It
        # saves what it uses in SPRG0 and SPRG1 and leaves the condition register alone.
        .org    0x400
        mtsprg  0, r3
        mtsprg  1, r4
        lis     r3, 0xf010
        li      r4, 0x0f
        stb     r4, 0x18(r3)
        lis     r3, COUNT_ADDRESS@ha
        lbz     r4, COUNT_ADDRESS@l(r3)
        addi    r4, r4, 1
        stb     r4, COUNT_ADDRESS@l(r3)
        mfsprg  r4, 1
        mfsprg  r3, 0
        rfi

        # The decrementer: nothing to do.
        .org    0x800
        rfi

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
        # The waiting loop into RAM, as the game's boot copies its code.
        lis     r3, 0xffe3
        ori     r3, r3, 0x6e00
        lis     r4, 0x0003
        ori     r4, r4, 0x6e00
        li      r5, 8
        mtctr   r5
9:      lwz     r6, 0(r3)
        stw     r6, 0(r4)
        addi    r3, r3, 4
        addi    r4, r4, 4
        bdnz    9b
        sync
        isync
        lis     r13, SMALL_DATA@h
        ori     r13, r13, SMALL_DATA@l
        li      r23, 0                  # the frame count last seen
        stb     r23, FRAME_COUNT(r13)
        stw     r23, INPUT_FOLD(r13)
        lis     r3, 0x7fff              # no decrementer interrupt for a long while
        ori     r3, r3, 0xffff
        mtdec   r3
        li      r3, 0x01                # the first line's interrupt alone
        stb     r3, 0x14(r28)
        lis     r3, 0
        ori     r3, r3, 0x8040          # external interrupts on, vectors in ROM
        mtmsr   r3
        isync
        .ifdef  LINK
        # The link program is the game's layout in RAM: its image (ROM 0xffe00000) to RAM 0, a
        # stack below the top of RAM, and on to its main loop for good.
        lis     r3, 0xffe0
        li      r4, 0
        lis     r5, LINK_IMAGE_WORDS@h
        ori     r5, r5, LINK_IMAGE_WORDS@l
        mtctr   r5
11:     lwz     r6, 0(r3)
        stw     r6, 0(r4)
        addi    r3, r3, 4
        addi    r4, r4, 4
        bdnz    11b
        sync
        isync
        lis     r1, 0x007f
        ori     r1, r1, 0xfff0
        ba      0x118ac
        .endif
        .ifdef  BULK
        # Code that never runs (r24 is 0 here) but is translated with the rest: a large program's
        # translation time for the card (card_bulk.inc, from the maker's --bulk).
        cmpwi   r24, 1
        bne     10f
        bl      bulk_all
10:
        .endif
frame:
        mr      r3, r23
        bla     WAIT_LOOP               # until the first line's interrupt counts a frame
        lbz     r23, FRAME_COUNT(r13)
        lbz     r4, 4(r27)              # the system byte
        lbz     r6, 8(r27)              # the player byte
        li      r3, 1
        stb     r3, 0(r27)              # the middle byte, with the EEPROM's bit 5
        lbz     r5, 4(r27)
        li      r3, 0
        stb     r3, 0(r27)
        ori     r5, r5, 0x20
        # fold = rotl(fold, 5) ^ (system << 16 | middle << 8 | player), plus one
        lwz     r8, INPUT_FOLD(r13)
        rotlwi  r8, r8, 5
        slwi    r9, r4, 16
        xor     r8, r8, r9
        slwi    r9, r5, 8
        xor     r8, r8, r9
        xor     r8, r8, r6
        addi    r8, r8, 1
        stw     r8, INPUT_FOLD(r13)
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

        .ifdef  BULK
        .include "card_bulk.inc"
        .endif

# The waiting loop, at 0x36e08 in RAM: while the frame count is r3's low byte.
        .section .ramimage, "ax"
        .org    WAIT_LOOP - 0x36e00
wait:   lbz     r4, FRAME_COUNT(r13)
        cmpw    r4, r3
        beq     wait
        blr
