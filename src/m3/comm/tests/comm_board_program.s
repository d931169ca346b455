| The comm-board test program, linked at 0 and uploaded by the test through the PowerPC's window.
| Every board of a ring relays: its transmit area is its own 0x100-byte part followed by its
| receive area, which holds the parts of the n - 1 boards before it, nearest first. The master starts
| a transfer at each frame interrupt (level 5) once the last one has come round; a slave starts its
| next one as soon as a block has arrived (level 6). Each arrival is logged: the board's own cycle
| number, then the first two words and the last word of every received part.
|
| Set-up words written by the test: 0x400 master (0) or slave, 0x402 boards in the ring, 0x404 this
| board's index, 0x406 the idle loop to wait in (0: test a flag, otherwise count while testing it).
        .equ    CTRL, 0x40000
        .equ    BANK, 0x80000
        .equ    REGS, 0xC0000
        .equ    R_RXON, REGS+2*0x0A+1
        .equ    R_ARM, REGS+2*0x0B+1
        .equ    R_SEND, REGS+2*0x0D+1
        .equ    R_RXADDR, REGS+2*0x20+1
        .equ    R_RXSIZE, REGS+2*0x21+1
        .equ    R_TXADDR, REGS+2*0x22+1
        .equ    R_TXLEN, REGS+2*0x23+1
        .equ    BOARDS, 0x402
        .equ    INDEX, 0x404
        .equ    LOOP_KIND, 0x406
        .equ    FLAG, 0x500             | byte: a handler ran
        .equ    BUSY, 0x501             | byte: the master's transfer is under way
        .equ    CYCLE, 0x502            | word: this board's transfers
        .equ    LOGN, 0x504             | word: log entries
        .equ    FRAMES, 0x506           | word: level-5 interrupts
        .equ    WAKES, 0x508            | word: passes of the idle loop's exit
        .equ    COUNTED, 0x50A          | word: form-B counting rounds
        .equ    FAULT, 0x50C            | word: set by an unexpected exception
        .equ    LOG, 0x4000             | 32-byte entries
        .equ    LOG_MAX, 500
        .equ    OWN, BANK+0x100
        .equ    RX, BANK+0x200

        .text
        .long   0x00010000              | stack at the top of the RAM
        .long   start
        .rept   22
        .long   fault
        .endr
        .long   fault                   | 0x60: spurious
        .long   fault                   | level 1
        .long   level2
        .long   fault                   | level 3
        .long   level4
        .long   frame_irq               | level 5
        .long   rx_irq                  | level 6
        .long   fault                   | level 7
        .rept   32
        .long   fault
        .endr

        .org    0x600
start:  move.w  BOARDS, %d7
        move.w  #0x200, %d0
        lea     R_RXADDR, %a0
        bsr     set_area
        move.w  %d7, %d0
        subq.w  #1, %d0
        lsl.w   #8, %d0
        lea     R_RXSIZE, %a0
        bsr     set_area
        move.w  #0x100, %d0
        lea     R_TXADDR, %a0
        bsr     set_area
        move.w  %d7, %d0
        lsl.w   #8, %d0
        lea     R_TXLEN, %a0
        bsr     set_area
        move.b  #0x80, R_RXON
        move.b  #0x8C, R_ARM
        tst.w   0x400
        beq.s   1f
        bsr     next_part               | a slave sends its first part at once
        move.b  #0x80, R_SEND
1:      move.w  #0x2000, %sr
        tst.w   LOOP_KIND
        bne.s   counting

idle:   tst.b   FLAG.w
        beq.s   idle
        clr.b   FLAG
        addq.w  #1, WAKES
        bra.s   idle

counting:
        moveq   #0, %d2
        moveq   #0, %d3
2:      addq.w  #1, %d2
        addq.w  #1, %d3
        tst.b   FLAG.w
        bne.w   3f
        cmpi.w  #30000, %d3
        blt.s   2b
        addq.w  #1, COUNTED
        moveq   #0, %d3
        bra.s   2b
3:      clr.b   FLAG
        addq.w  #1, WAKES
        bra.s   2b

| A register of the area set: low byte, then high byte.
set_area:
        move.b  %d0, (%a0)
        move.w  %d0, %d1
        lsr.w   #8, %d1
        move.b  %d1, (%a0)
        rts

| The next cycle's own part: 0xB000 + index, the cycle, then 126 words of cycle + 0x100 * index + i.
next_part:
        addq.w  #1, CYCLE
        lea     OWN, %a0
        move.w  INDEX, %d0
        move.w  %d0, %d1
        or.w    #0xB000, %d0
        move.w  %d0, (%a0)+
        move.w  CYCLE, %d0
        move.w  %d0, (%a0)+
        lsl.w   #8, %d1
        add.w   %d1, %d0
        moveq   #2, %d1
        add.w   %d1, %d0
        moveq   #125, %d1
4:      move.w  %d0, (%a0)+
        addq.w  #1, %d0
        dbra    %d1, 4b
        rts

frame_irq:
        move.w  #0, CTRL+0x40           | clear level 5
        addq.w  #1, FRAMES
        tst.w   0x400
        bne.s   5f
        tst.b   BUSY
        bne.s   5f
        st      BUSY
        movem.l %d0-%d1/%a0, -(%sp)
        bsr     next_part
        movem.l (%sp)+, %d0-%d1/%a0
        move.b  #0x80, R_SEND
5:      st      FLAG
        rte

rx_irq: movem.l %d0-%d1/%a0-%a1, -(%sp)
        move.w  LOGN, %d0
        cmp.w   #LOG_MAX, %d0
        bcc.s   7f
        lsl.w   #5, %d0
        lea     LOG, %a0
        add.w   %d0, %a0
        move.w  CYCLE, (%a0)+
        lea     RX, %a1
        move.w  %d7, %d1
        subq.w  #2, %d1
        bmi.s   10f                     | a board alone receives no parts
6:      move.w  (%a1), (%a0)+
        move.w  2(%a1), (%a0)+
        move.w  254(%a1), (%a0)+
        lea     0x100(%a1), %a1
        dbra    %d1, 6b
10:     addq.w  #1, LOGN
7:      tst.w   0x400
        beq.s   8f
        bsr     next_part
        move.b  #0x80, R_SEND
        bra.s   9f
8:      clr.b   BUSY
9:      move.b  #0x00, R_RXON           | clears level 6
        move.b  #0x80, R_RXON
        move.b  #0x8C, R_ARM
        movem.l (%sp)+, %d0-%d1/%a0-%a1
        st      FLAG
        rte

level2: move.w  #0, CTRL+0xA0
        rte

level4: move.b  #0x00, REGS+2*0x0E+1
        rte

fault:  move.w  #0xDEAD, FAULT
        stop    #0x2700
        bra.s   fault
