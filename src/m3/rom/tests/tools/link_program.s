# The link program: the card's part that speaks over the net board, as the game does, included by
# synthetic_card.s when LINK is defined. test_link.py holds its layout and computes what it sends.
#
# From the card's second frame it sets the net board up (master unless RAM byte 0x10019E, which
# the board writes while linked, says 2: slave), starts it and answers its start-up, and once the
# ring test has counted the cabinets it makes one 2304-byte link area a frame (count c = 1, 2, ...)
# at RAM 0x141000 and copies it into the board's bank, from which the board's next exchange sends
# it:
#   area +0x000 frame word (the frames this program has seen), +0x004 role << 16 | place << 8 |
#   cabinets, +0x01C c, +0x058 sequence (rotl(s, 5) ^ input word, plus one, from 0);
#   slot c & 3 (0x100 + 0x200 k): +0x000 frame word, +0x004 the input word (system << 16 |
#   middle << 8 | player, as the card reads them), +0x0DA c & 3, +0x0DC c.
# The other slots keep the counts before. On the wire each word is in host (little-endian) order:
# the bank keeps a 32-bit write's halves swapped, so each half's bytes are swapped first.
#
# Palette entry LINK_ENTRY shows the input word of the cabinet before this one in the ring (the
# first piece the board takes), coloured as the card's input entry; black while there is none.
# A link error (status 1 0x0040) stops the areas; the entry keeps its last colour.
#
# Registers kept from frame to frame: r14 cabinets, r15 0x00ff00ff, r16 0xff00ff00, r17 the
# area's word +4, r18 frame word, r19 sequence, r20 count, r21 the link's step (0 not set up,
# 1 started, 2 testing, 3 linked, 4 link error).
        .set    NET_BANK, 0xc000         # lis: the bank the program sees
        .set    NET_REGS, 0xc001         # lis: a register at twice its index
        .set    NET_PROGRAM, 0xc002      # lis: the board's program memory, a byte at twice its offset
        .set    OWN_PIECE, 0x100         # in the bank: what the next exchange sends
        .set    FRAME_SIZE, 0x900        # the link area's bytes
        .set    FIRST_PIECE, 0x100 + FRAME_SIZE
        .set    AREA_HIGH, 0x14          # the link area at RAM 0x141000
        .set    AREA_LOW, 0x1000

        # to = from with each 16-bit half's two bytes swapped (r11, r12 spoilt)
        .macro  halves_swapped to, from
        rotlwi  r11, \from, 8
        and     r11, r11, r16
        rotlwi  r12, \from, 24
        and     r12, r12, r15
        or      \to, r11, r12
        .endm

        # r3 = status 1: its 32-bit read gives the low byte first, then the high one (r12 spoilt)
        .macro  read_status1
        lis     r3, NET_REGS
        lwz     r12, 2 * 0x8a(r3)
        rlwinm  r3, r12, 8, 24, 31
        rlwinm  r12, r12, 24, 16, 23
        or      r3, r3, r12
        .endm

link_setup:
        li      r21, 0
        li      r18, 0
        li      r19, 0
        li      r20, 0
        li      r14, 0
        lis     r16, 0xff00
        ori     r16, r16, 0xff00
        lis     r15, 0x00ff
        ori     r15, r15, 0x00ff
        blr

# Once a frame, after the card has read the inputs into r4 (system), r5 (middle) and r6 (player).
link_frame:
        addi    r18, r18, 1
        slwi    r9, r4, 16              # r9: the input word
        slwi    r10, r5, 8
        or      r9, r9, r10
        or      r9, r9, r6
        cmpwi   r21, 1
        beq     link_started
        cmpwi   r21, 2
        beq     link_testing
        cmpwi   r21, 3
        beq     link_linked
        cmpwi   r21, 0
        bnelr
        # Set up from the second frame: the board writes the role at each frame's start.
        cmpwi   r18, 2
        bltlr
        lis     r3, 0x10
        lbz     r7, 0x19e(r3)
        slwi    r17, r7, 16
        li      r8, 0                   # the program's word 0x400: 0 master, 1 slave
        cmpwi   r7, 2
        bne     1f
        lis     r8, 1
1:      lis     r3, NET_PROGRAM
        stw     r8, 2 * 0x400(r3)
        lis     r8, 0x0040              # 0x402: the ring's size, 0x4000 (low byte first)
        stw     r8, 2 * 0x402(r3)
        lis     r8, FRAME_SIZE >> 8     # 0x404: the frame's size (low byte first)
        stw     r8, 2 * 0x404(r3)
        lis     r3, NET_REGS
        li      r8, 1
        stb     r8, 2 * 0xc0(r3)        # run
        li      r21, 1
        blr

link_started:                           # the board answers 0xe000, then takes 0xf000
        read_status1
        cmplwi  r3, 0xe000
        bnelr
        lis     r3, NET_REGS
        lis     r8, 0x00f0
        stw     r8, 2 * 0x88(r3)        # status 0 = 0xf000
        li      r21, 2
        blr

link_testing:                           # status 1 0x2021 + place + 32 (cabinets - 1) when done
        read_status1
        cmplwi  r3, 0x0040
        beq     link_failed
        rlwinm  r8, r3, 0, 16, 19
        cmplwi  r8, 0x2000
        bnelr
        addi    r3, r3, -0x2021
        rlwinm  r8, r3, 0, 27, 31       # place
        rlwinm  r14, r3, 27, 5, 31      # cabinets - 1
        addi    r14, r14, 1
        slwi    r8, r8, 8
        or      r17, r17, r8
        or      r17, r17, r14
        li      r21, 3
        li      r20, 0
        # on: the first area goes into this frame's bank

link_linked:
        read_status1
        cmplwi  r3, 0x0040
        beq     link_failed
        addi    r20, r20, 1
        rotlwi  r19, r19, 5
        xor     r19, r19, r9
        addi    r19, r19, 1
        lis     r3, AREA_HIGH
        ori     r3, r3, AREA_LOW
        stw     r18, 0(r3)
        stw     r17, 4(r3)
        stw     r20, 0x1c(r3)
        stw     r19, 0x58(r3)
        rlwinm  r8, r20, 9, 21, 22      # (c & 3) * 0x200
        add     r8, r8, r3
        stw     r18, 0x100(r8)
        stw     r9, 0x104(r8)
        rlwinm  r10, r20, 8, 22, 23     # (c & 3) << 8: the byte at +0xda
        stw     r10, 0x1d8(r8)
        stw     r20, 0x1dc(r8)
        # Into the bank, each word's halves swapped.
        lis     r8, NET_BANK
        addi    r8, r8, OWN_PIECE - 4
        addi    r7, r3, -4
        li      r10, FRAME_SIZE / 4
        mtctr   r10
2:      lwzu    r10, 4(r7)
        halves_swapped r10, r10
        stwu    r10, 4(r8)
        bdnz    2b
        # The cabinet before this one: its count's slot's input word.
        li      r7, 0
        cmpwi   r14, 2
        blt     4f
        lis     r8, NET_BANK
        lwz     r10, FIRST_PIECE + 0x1c(r8)
        halves_swapped r10, r10
        rlwinm  r10, r10, 9, 21, 22
        add     r10, r10, r8
        lwz     r10, FIRST_PIECE + 0x104(r10)
        halves_swapped r10, r10
        rlwinm  r3, r10, 16, 24, 31     # system
        cmpwi   r3, 0xff
        bne     3f
        ori     r7, r7, 0x001f
3:      rlwinm  r3, r10, 24, 24, 31     # middle
        ori     r3, r3, 0x20
        cmpwi   r3, 0xff
        bne     5f
        ori     r7, r7, 0x03e0
5:      rlwinm  r3, r10, 0, 24, 31      # player
        cmpwi   r3, 0xff
        bne     4f
        ori     r7, r7, 0x7c00
4:      stw     r7, LINK_ENTRY * 4(r31)
        blr

link_failed:
        li      r21, 4
        blr
