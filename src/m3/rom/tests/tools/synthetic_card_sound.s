| The test card's sound program, linked at the sound board's program ROM window (0x600000). It reads
| each command byte N from the first chip's MIDI input, at its interrupt, and plays N as a tone of
| TONE_SAMPLES: slot 0 of the first chip (the front pair) for odd N, of the second chip (the rear
| pair) for even N, keyed on a looped sine at the pitch (N - 1) % PITCH_COUNT of the table. Command 0
| plays nothing. Timer A counts the tones down; the main loop only waits.
|
| card_sound.inc, made by the maker from test_card.py, gives WAVE_LENGTH, PITCH_COUNT, TONE_SAMPLES
| and the macros pitch_words (the slot's pitch register for each pitch) and wave_words (the sine).
        .include "card_sound.inc"

        .equ    SCSP1, 0x100000
        .equ    SCSP2, 0x300000
        .equ    RAM2, 0x200000
        .equ    WAVE, 0x2000            | the sine, at this offset in both sound RAMs
        .equ    LEFT1, 0x1000           | timer periods left of each chip's tone (words), 0: none
        .equ    LEFT2, 0x1002
        | Timer A every 147 samples (prescale 0: a count a sample; 147 of them); a tone lasts the whole
        | periods nearest to its length, less the part of a period before its first.
        .equ    TIMER_TICKS, 147
        .equ    TIMER_COUNT, 256 - TIMER_TICKS
        .equ    TONE_TIMERS, (2 * TONE_SAMPLES + TIMER_TICKS) / (2 * TIMER_TICKS)
        .equ    KEY_OFF, 0x1020         | key-on execute, looped, key off: the slot releases
        .equ    KEY_ON, 0x1820          | the same, key on

        .text
        .long   0x00080000              | stack at the top of the first sound RAM
        .long   start
        .long   0, 0

start:  move.w  #0x2700, %sr
        move.l  #midi_irq, 0x68         | level 2 autovector
        move.l  #timer_irq, 0x70        | level 4 autovector
        clr.l   LEFT1
        lea     wave(%pc), %a0
        lea     WAVE, %a1
        lea     RAM2+WAVE, %a2
        move.w  #WAVE_LENGTH-1, %d1
1:      move.w  (%a0), (%a1)+
        move.w  (%a0)+, (%a2)+
        dbra    %d1, 1b

        lea     SCSP1, %a1
        bsr     slot0
        lea     SCSP2, %a1
        bsr     slot0
        lea     SCSP1, %a1
        move.w  #0x0048, 0x41E(%a1)     | enable MIDI (bit 3) and timer A (bit 6)
        move.w  #0x0000, 0x424(%a1)
        move.w  #0x0008, 0x426(%a1)     | MIDI at level 2
        move.w  #0x0040, 0x428(%a1)     | timer A at level 4
        move.w  #TIMER_COUNT, 0x418(%a1)
        move.w  #0x2000, %sr
idle:   stop    #0x2000
        bra     idle

| Slot 0 of the chip at a1 over the sine: looped, full level at once, released at once, both sides.
slot0:  move.w  #WAVE, 0x02(%a1)
        move.w  #0, 0x04(%a1)
        move.w  #WAVE_LENGTH, 0x06(%a1)
        move.w  #0x001F, 0x08(%a1)      | attack rate 31, no decay
        move.w  #0x3C1F, 0x0A(%a1)      | no key scaling, release rate 31
        move.w  #0x0000, 0x0C(%a1)      | total level 0
        move.w  #0xE000, 0x16(%a1)      | direct level 7, centred
        rts

midi_irq:
        move.w  #0x2400, %sr            | no timer while a tone starts
        movem.l %d0-%d1/%a0-%a2, -(%sp)
        move.w  SCSP1+0x404, %d0        | a word read pops the byte
        move.w  #0x0008, SCSP1+0x422    | the chip raises it again while bytes wait
        btst    #8, %d0                 | the input was empty
        bne     9f
        moveq   #0, %d1
        move.b  %d0, %d1
        beq     9f                      | command 0
        lea     SCSP1, %a1
        lea     LEFT1, %a0
        btst    #0, %d1
        bne     1f
        lea     SCSP2, %a1
        lea     LEFT2, %a0
1:      subq.w  #1, %d1
        divu    #PITCH_COUNT, %d1
        swap    %d1                     | the remainder
        add.w   %d1, %d1
        lea     pitches(%pc), %a2
        move.w  0(%a2,%d1.w), 0x10(%a1)
        move.w  #KEY_OFF, (%a1)         | so that a tone still sounding starts again
        move.w  #KEY_ON, (%a1)
        move.w  #TONE_TIMERS, (%a0)
9:      movem.l (%sp)+, %d0-%d1/%a0-%a2
        rte

timer_irq:
        movem.l %a0-%a1, -(%sp)
        move.w  #TIMER_COUNT, SCSP1+0x418 | restart timer A
        move.w  #0x0040, SCSP1+0x422    | then clear its pending bit
        lea     LEFT1, %a0
        lea     SCSP1, %a1
        bsr     count_down
        lea     LEFT2, %a0
        lea     SCSP2, %a1
        bsr     count_down
        movem.l (%sp)+, %a0-%a1
        rte

| One period of the tone at a0 gone; at the last, the slot of the chip at a1 is keyed off.
count_down:
        tst.w   (%a0)
        beq     1f
        subq.w  #1, (%a0)
        bne     1f
        move.w  #KEY_OFF, (%a1)
1:      rts

        .even
pitches:
        pitch_words
wave:
        wave_words
