| Hand-written 68000 scenarios for what qemu's user mode cannot show: privileged instructions,
| exceptions and their frames, interrupts, address errors, the prefetch queue and cycle counts.
| Linked flat at 0x1000; m68k_exceptions_test.cpp and m68k_cycles_test.cpp find the labels in
| the symbol list and set up the registers and the vector table themselves.
    .text
    .globl _start
_start:
    nop

| --- Exceptions taken by one instruction (the test runs one step at each label).
illegal_at:     illegal
linea_at:       .word 0xa123
linef_at:       .word 0xf456
priv_sr_at:     move.w #0x2700,%sr
priv_stop_at:   stop #0x2700
priv_rte_at:    rte
priv_usp_at:    move.l %a0,%usp
priv_reset_at:  reset
priv_andi_at:   andi.w #0x2700,%sr
trap_at:        trap #5
trapv_at:       trapv
chk_at:         chk.w (bound_word).l,%d1
divu_at:        divu.w %d2,%d1
divs_at:        divs.w 2(%a0),%d1
odd_read_at:    move.w (%a0),%d0
odd_write_at:   move.l %d0,2(%a0)
odd_jump_at:    jmp (%a0)
odd_rts_at:     rts

| --- Trace: T set, one instruction, then the trace exception.
trace_at:       moveq #5,%d0
trace_next:     nop

| --- Interrupts: lowering the mask lets a waiting interrupt in; a loop it breaks into.
lower_mask_at:  move.w #0x2000,%sr
                nop
idle_loop:      addq.l #1,%d0
                bra.s idle_loop

| --- STOP and the interrupt that ends it.
stop_at:        stop #0x2000
after_stop:     moveq #7,%d7

| --- RTE back to user mode, and MOVE USP.
rte_at:         rte
usp_at:         move.l %a1,%usp
                move.l %usp,%a2
reset_at:       reset
after_reset:    nop

| --- The prefetch queue: the word after the current instruction is already in the queue when
| the instruction writes it, so the old instruction runs.
prefetch_at:    move.w %d0,(%a0)
prefetch_next:  moveq #1,%d1
                moveq #2,%d2

| --- Memory shifts by one (qemu's user mode gets some of these wrong).
shift_asl:      asl.w (%a0)
shift_asr:      asr.w (%a0)+
shift_lsr:      lsr.w -(%a0)

    .align 2
bound_word:     .word 10

| --- Cycle table: expected cycles, byte length, then the instruction, one per row. The test runs
| each alone in supervisor mode with D0=5, D1=0x12345, D2=3, D3=0xFFFF0000, D4=0x8000, D5=0,
| D6=0x7FFFFFFF, D7=0x11, An=0x3000+0x100*n, A7=0x8000, CCR clear. Figures from the 68000's
| instruction timing tables.
.macro cyc n, insn
    .word \n, .Lend\@ - .Lbeg\@
.Lbeg\@: \insn
.Lend\@:
.endm
    .align 2
cycles_table:
    | MOVE: 4 + source EA + destination
    cyc 4,  "move.b %d1,%d2"
    cyc 4,  "move.w %a1,%d2"
    cyc 8,  "move.w (%a1),%d2"
    cyc 8,  "move.w (%a1)+,%d2"
    cyc 10, "move.w -(%a1),%d2"
    cyc 12, "move.w 4(%a1),%d2"
    cyc 14, "move.w 4(%a1,%d5.w),%d2"
    cyc 12, "move.w (0x1000).w,%d2"
    cyc 16, "move.w (0x1000).l,%d2"
    cyc 12, "move.w 4(%pc),%d2"
    cyc 14, "move.w 4(%pc,%d5.l),%d2"
    cyc 8,  "move.w #1,%d2"
    cyc 8,  "move.w %d1,(%a2)"
    cyc 8,  "move.w %d1,(%a2)+"
    cyc 8,  "move.w %d1,-(%a2)"
    cyc 12, "move.w %d1,4(%a2)"
    cyc 14, "move.w %d1,4(%a2,%d5.w)"
    cyc 12, "move.w %d1,(0x1000).w"
    cyc 16, "move.w %d1,(0x1000).l"
    cyc 28, "move.w (0x1000).l,(0x1002).l"
    cyc 4,  "move.l %d1,%d2"
    cyc 12, "move.l (%a1),%d2"
    cyc 14, "move.l -(%a1),%d2"
    cyc 12, "move.l %d1,(%a2)"
    cyc 12, "move.l %d1,-(%a2)"
    cyc 12, "move.l #0x12345,%d2"
    cyc 36, "move.l (0x1000).l,(0x1004).l"
    cyc 28, "move.l -(%a1),4(%a2,%d5.w)"
    cyc 4,  "movea.w %d1,%a2"
    cyc 12, "movea.l (%a1),%a2"
    cyc 4,  "moveq #1,%d2"
    | ADD, SUB, AND, OR, CMP, EOR
    cyc 4,  "add.w %d1,%d2"
    cyc 8,  "add.l %d1,%d2"
    cyc 8,  "add.l %a1,%d2"
    cyc 8,  "addq.l #1,%d2"
    | add.l #0x12345,%d2 and sub.w #0x1234,%d2 as words: the assembler would make them ADDI and SUBI
    cyc 16, ".word 0xd4bc,0x0001,0x2345"
    cyc 8,  ".word 0x947c,0x1234"
    cyc 16, "addi.l #0x12345,%d2"
    cyc 14, "add.l (%a1),%d2"
    cyc 8,  "add.b (%a1),%d2"
    cyc 12, "add.w %d1,(%a2)"
    cyc 20, "add.l %d1,(%a2)"
    cyc 8,  "and.l %d1,%d2"
    cyc 6,  "cmp.l %d1,%d2"
    cyc 14, "cmp.l (%a1),%d2"
    cyc 8,  "eor.l %d1,%d2"
    cyc 4,  "eor.w %d1,%d2"
    cyc 16, "eor.w %d1,4(%a2)"
    cyc 8,  "adda.w %d1,%a2"
    cyc 8,  "adda.l %d1,%a2"
    cyc 14, "adda.l (%a1),%a2"
    cyc 6,  "cmpa.w %d1,%a2"
    cyc 6,  "cmpa.l %d1,%a2"
    | Immediates and quick forms
    cyc 8,  "addi.w #1,%d2"
    cyc 16, "addi.l #1,%d2"
    cyc 16, "addi.w #1,(%a2)"
    cyc 28, "addi.l #1,(%a2)"
    cyc 14, "andi.l #1,%d2"
    cyc 16, "ori.l #1,%d2"
    cyc 14, "cmpi.l #1,%d2"
    cyc 12, "cmpi.w #1,(%a2)"
    cyc 20, "cmpi.l #1,(%a2)"
    cyc 4,  "addq.w #1,%d2"
    cyc 8,  "addq.l #1,%d2"
    cyc 8,  "addq.w #1,%a2"
    cyc 12, "addq.w #1,(%a2)"
    cyc 20, "subq.l #1,(%a2)"
    | One operand
    cyc 4,  "clr.w %d2"
    cyc 6,  "clr.l %d2"
    cyc 12, "clr.w (%a2)"
    cyc 20, "clr.l (%a2)"
    cyc 6,  "neg.l %d2"
    cyc 4,  "not.b %d2"
    cyc 4,  "tst.l %d2"
    cyc 12, "tst.l (%a2)"
    cyc 6,  "nbcd %d2"
    cyc 12, "nbcd (%a2)"
    cyc 4,  "tas %d2"
    cyc 14, "tas (%a2)"
    cyc 6,  "st %d2"
    cyc 4,  "sf %d2"
    cyc 12, "st (%a2)"
    cyc 4,  "swap %d2"
    cyc 4,  "ext.w %d2"
    cyc 4,  "ext.l %d2"
    cyc 6,  "exg %d1,%d2"
    | Multiprecision
    cyc 4,  "addx.w %d1,%d2"
    cyc 8,  "addx.l %d1,%d2"
    cyc 18, "subx.b -(%a1),-(%a2)"
    cyc 30, "addx.l -(%a1),-(%a2)"
    cyc 6,  "abcd %d1,%d2"
    cyc 18, "sbcd -(%a1),-(%a2)"
    cyc 12, "cmpm.w (%a1)+,(%a2)+"
    cyc 20, "cmpm.l (%a1)+,(%a2)+"
    | Shifts: 6 + 2n (byte, word), 8 + 2n (long), memory 8 + EA
    cyc 8,  "lsl.w #1,%d2"
    cyc 22, "lsl.w #8,%d2"
    cyc 10, "asr.l #1,%d2"
    cyc 18, "ror.l %d0,%d2"
    cyc 16, "roxl.b %d0,%d2"
    cyc 12, "asl.w (%a2)"
    cyc 16, "lsr.w 4(%a2)"
    | Bits
    cyc 6,  "btst %d0,%d2"
    cyc 10, "btst #1,%d2"
    cyc 8,  "btst %d0,(%a2)"
    cyc 12, "btst #1,(%a2)"
    cyc 6,  "bchg %d0,%d2"
    cyc 8,  "bchg %d7,%d2"
    cyc 8,  "bclr %d0,%d2"
    cyc 10, "bclr %d7,%d2"
    cyc 10, "bset #1,%d2"
    cyc 12, "bset #17,%d2"
    cyc 12, "bclr #1,%d2"
    cyc 14, "bclr #17,%d2"
    cyc 12, "bchg %d0,(%a2)"
    cyc 16, "bset #1,(%a2)"
    | Multiply: 38 + 2 per one bit (MULU) or per bit change (MULS)
    cyc 42, "mulu.w %d2,%d1"
    cyc 74, "mulu.w #0xffff,%d1"
    cyc 42, "mulu.w #0,%d1"
    cyc 74, "muls.w #0x5555,%d1"
    cyc 44, "muls.w #0xffff,%d1"
    | Divide (shift-and-subtract microcode): overflow at once, else by the quotient's bits
    cyc 14, "divu.w #1,%d1"
    cyc 124, "divu.w %d2,%d1"
    cyc 20, "divs.w #1,%d1"
    cyc 142, "divs.w #3,%d1"
    | MOVEM, MOVEP, LEA, PEA
    cyc 20, "movem.w (%a1),%d1-%d2"
    cyc 28, "movem.l (%a1)+,%d1-%d2"
    cyc 28, "movem.w 4(%a1),%d1-%d3"
    cyc 24, "movem.l %d1-%d2,-(%a2)"
    cyc 24, "movem.w %d1-%d2,(0x1000).l"
    cyc 16, "movep.w %d1,2(%a2)"
    cyc 24, "movep.l 2(%a1),%d2"
    cyc 4,  "lea (%a1),%a2"
    cyc 8,  "lea 4(%a1),%a2"
    cyc 12, "lea 4(%a1,%d5.w),%a2"
    cyc 12, "lea (0x1000).l,%a2"
    cyc 12, "pea (%a1)"
    cyc 20, "pea 4(%pc,%d5.w)"
    | Branches
    cyc 10, "bra.s .+4"
    cyc 10, "bra.w .+4"
    cyc 8,  "beq.s .+4"
    cyc 10, "bne.s .+4"
    cyc 12, "beq.w .+4"
    cyc 10, "bne.w .+4"
    cyc 18, "bsr.s .+4"
    cyc 18, "bsr.w .+4"
    cyc 12, "dbt %d5,.+4"
    cyc 14, "dbf %d5,.+4"
    cyc 10, "dbf %d7,.+4"
    cyc 12, "dbne %d7,.+4"
    cyc 8,  "jmp (%a1)"
    cyc 10, "jmp 4(%a1)"
    cyc 14, "jmp 4(%a1,%d5.w)"
    cyc 12, "jmp (0x1000).l"
    cyc 16, "jsr (%a1)"
    cyc 22, "jsr 4(%pc,%d5.w)"
    cyc 16, "rts"
    cyc 20, "rtr"
    cyc 20, "rte"
    | System
    cyc 20, "andi.b #0,%ccr"
    cyc 20, "ori.w #0x2700,%sr"
    cyc 12, "move.w %d5,%ccr"
    cyc 16, "move.w #0x2700,%sr"
    cyc 6,  "move.w %sr,%d2"
    cyc 12, "move.w %sr,(%a2)"
    cyc 4,  "move.l %a1,%usp"
    cyc 4,  "move.l %usp,%a2"
    cyc 16, "link %a6,#-8"
    cyc 12, "unlk %a6"
    cyc 4,  "nop"
    cyc 4,  "trapv"
    cyc 10, "chk.w %d7,%d5"
    cyc 132, "reset"
    cyc 4,  "stop #0x2700"
    | Exceptions taken by the instruction
    cyc 34, "trap #1"
    cyc 34, "illegal"
    cyc 34, ".word 0xa000"
    cyc 34, ".word 0xf000"
    cyc 40, "chk.w %d5,%d6"
    cyc 48, "chk.w 4(%a1),%d6"
    cyc 38, "divu.w %d5,%d1"
    cyc 42, "divu.w (%a1),%d1"
    cyc 50, "move.w 1(%a1),%d2"
cycles_end:
