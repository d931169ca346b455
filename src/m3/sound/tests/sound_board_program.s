| The sound-board test program, linked at the program ROM window (0x600000). It takes the timer A
| interrupt at level 4 and the MIDI interrupt at level 2, writes a 64-sample sawtooth into both
| chips' sound RAM, keys slot 0 of each chip onto it (the first chip's slot also feeds its DSP, which
| runs a two-step program writing the ring buffer and an effect output), then counts in a busy loop.
        .equ    SCSP1, 0x100000
        .equ    SCSP2, 0x300000
        .equ    RAM2, 0x200000
        .equ    COUNT_TIMER, 0x1000     | timer interrupts handled
        .equ    COUNT_MIDI, 0x1004      | MIDI bytes read
        .equ    COUNT_LOOP, 0x1008      | passes of the main loop
        .equ    MIDI_BUF, 0x1100        | the MIDI bytes, in order
        .equ    WAVE, 0x2000

        .text
        .long   0x00080000              | stack at the top of the first sound RAM
        .long   start
        .long   0, 0

start:  move.l  #midi_irq, 0x68         | level 2 autovector
        move.l  #timer_irq, 0x70        | level 4 autovector
        lea     WAVE, %a0
        lea     RAM2+WAVE, %a2
        move.w  #-16384, %d0
        moveq   #63, %d1
1:      move.w  %d0, (%a0)+
        move.w  %d0, (%a2)+
        add.w   #512, %d0
        dbra    %d1, 1b

        lea     SCSP1, %a1
        bsr     slot0
        move.w  #0x0007, 0x14(%a1)      | DSP input 0 at level 7
        move.w  #0xE0E0, 0x16(%a1)      | direct level 7, effect level 7
        move.w  #0x0020, 0x402(%a1)     | ring buffer at word 0x20000 (byte 0x40000), 8192 words
        move.w  #0x4000, 0x700(%a1)     | coef 0: one half
        move.w  #0x0000, 0x800(%a1)     | step 0: acc = mixs[0] * coef 0
        move.w  #0xA800, 0x802(%a1)
        move.w  #0x0002, 0x804(%a1)
        move.w  #0x0000, 0x806(%a1)
        move.w  #0x0000, 0x808(%a1)     | step 1: write the ring (float) and efreg[0]
        move.w  #0xA800, 0x80A(%a1)
        move.w  #0x5002, 0x80C(%a1)
        move.w  #0x0000, 0x80E(%a1)
        move.w  #0x0000, 0xBF0(%a1)     | start the DSP
        move.w  #0x0048, 0x41E(%a1)     | enable MIDI (bit 3) and timer A (bit 6)
        move.w  #0x0000, 0x424(%a1)
        move.w  #0x0008, 0x426(%a1)     | MIDI at level 2
        move.w  #0x0040, 0x428(%a1)     | timer A at level 4
        move.w  #0x0080, 0x418(%a1)     | timer A: 128 ticks
        move.w  #0x1820, 0x00(%a1)      | key on with execute: first chip

        lea     SCSP2, %a1
        bsr     slot0
        move.w  #0xE000, 0x16(%a1)      | direct level 7
        move.w  #0x1820, 0x00(%a1)      | key on with execute: second chip

        move.w  #0x2000, %sr
loop:   addq.l  #1, COUNT_LOOP
        bra     loop

| Slot 0 of the chip at a1 onto the sawtooth: looped, full level, one sample per tick.
slot0:  move.w  #WAVE, 0x02(%a1)
        move.w  #0, 0x04(%a1)
        move.w  #64, 0x06(%a1)
        move.w  #0x001F, 0x08(%a1)      | attack rate 31
        move.w  #0x3C00, 0x0A(%a1)      | no key scaling
        move.w  #0x0000, 0x0C(%a1)
        move.w  #0x0000, 0x10(%a1)
        move.w  #0x0820, 0x00(%a1)      | key on, loop
        rts

timer_irq:
        addq.l  #1, COUNT_TIMER
        move.w  #0x0080, SCSP1+0x418    | restart timer A
        move.w  #0x0040, SCSP1+0x422    | then clear its pending bit
        rte

midi_irq:
        movem.l %d0/%a0, -(%sp)
        move.w  SCSP1+0x404, %d0        | a word read pops the byte
        lea     MIDI_BUF, %a0
        add.l   COUNT_MIDI, %a0
        move.b  %d0, (%a0)
        addq.l  #1, COUNT_MIDI
        move.w  #0x0008, SCSP1+0x422    | the chip raises it again while bytes wait
        movem.l (%sp)+, %d0/%a0
        rte
