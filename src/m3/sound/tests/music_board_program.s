| The music-board test program, linked at 0 (the program ROM). Level 1 takes each command byte and
| hands it to the MPEG decoder; level 2 counts the 1 ms timer; the main loop counts its passes.
        .equ    RAM, 0xF00000

        .text
        .long   0x00F20000              | stack at the top of RAM
        .long   start
        .org    0x64
        .long   byte_irq                | level 1 autovector
        .long   timer_irq               | level 2 autovector
        .org    0x100
start:  move.w  #0x2000, %sr
loop:   addq.l  #1, RAM+8
        bra     loop

byte_irq:
        move.b  0xC00001, 0xE00003      | the command byte to the decoder
        addq.l  #1, RAM+4
        rte

timer_irq:
        addq.l  #1, RAM
        rte
