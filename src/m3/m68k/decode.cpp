// The decode table: one handler for each of the 65,536 opcodes, built once. Every opcode that no
// row below claims is the illegal instruction (lines A and F have their own exceptions). The rows
// follow the 68000's opcode map line by line.
#include <array>
#include <utility>

#include "m3/m68k/ops.hpp"

namespace m68k {

namespace {

using Modes = std::array<Handler, kModes>;

// The twelve mode specialisations of a handler whose last template argument is the mode.
#define M68K_M(F, M, ...) &F<__VA_ARGS__ __VA_OPT__(, ) M>
// Fills a Modes array in mode-index order by naming the handler once per mode, so every handler
// has to compile for all twelve modes, including those its instruction rejects. The allowed masks
// in the rows below decide which of the twelve reach the table. __VA_OPT__ drops the comma when a
// handler such as op_lea has the mode as its only argument.
#define M68K_MODES(F, ...)                                                                      \
    Modes {                                                                                      \
        M68K_M(F, 0, __VA_ARGS__), M68K_M(F, 1, __VA_ARGS__), M68K_M(F, 2, __VA_ARGS__),       \
            M68K_M(F, 3, __VA_ARGS__), M68K_M(F, 4, __VA_ARGS__), M68K_M(F, 5, __VA_ARGS__),   \
            M68K_M(F, 6, __VA_ARGS__), M68K_M(F, 7, __VA_ARGS__), M68K_M(F, 8, __VA_ARGS__),   \
            M68K_M(F, 9, __VA_ARGS__), M68K_M(F, 10, __VA_ARGS__), M68K_M(F, 11, __VA_ARGS__), \
    }

// Holds the table while the constructor fills it. The helpers store without checking what a slot
// already holds, so a later row replaces an earlier one; a new row must either use free opcodes or
// come after the row it is meant to override.
struct Builder {
    std::array<Handler, 65536> t{};

    // base | every allowed 6-bit effective-address field in bits 5..0.
    void ea(uint16_t base, uint32_t allowed, const Modes& h) {
        // Walks the 64 field codes and stores the handler for the code's mode. Field 0x39, for
        // example, is mode 7 register 1, index 8, abs.l. Codes 0x3D to 0x3F give -1 and keep what
        // the table held. The register number is not part of the handler, which takes it from the
        // opcode at run time.
        for (int f = 0; f < 64; f++) {
            int m = mode_index(f);
            if (m >= 0 && (allowed & bit(m))) t[base | f] = h[m];
        }
    }
    // base | every register number (bits 11..9).
    void ea_rx(uint16_t base, uint32_t allowed, const Modes& h) {
        // Bits 11..9 are not a register in every row: ADDQ and SUBQ keep their count there, and
        // ea_rx simply covers its eight values.
        for (int x = 0; x < 8; x++) ea(static_cast<uint16_t>(base | x << 9), allowed, h);
    }
    void regs(uint16_t base, int shift, Handler h) {
        for (int r = 0; r < 8; r++) t[base | r << shift] = h;
    }
    // Covers the 64 opcodes with one register in bits 11..9 and another in bits 2..0. Bits 8..3
    // come from the base, so a base ending in 8, such as 0x9108, lands on the An codes of the
    // effective-address field.
    void regs2(uint16_t base, Handler h) {
        for (int x = 0; x < 8; x++)
            for (int y = 0; y < 8; y++) t[base | x << 9 | y] = h;
    }

    template <int A>
    void imm_row(uint16_t base, uint32_t allowed) {
        // Bits 7..6 hold the size: 00 byte, 01 word, 10 long. The code 11 is not filled here,
        // because other instructions use it.
        ea(base | 0x00, allowed, M68K_MODES(op_imm, A, 1));
        ea(base | 0x40, allowed, M68K_MODES(op_imm, A, 2));
        ea(base | 0x80, allowed, M68K_MODES(op_imm, A, 4));
    }

    // MD is the destination mode and the array is indexed by source mode, since that is op_move's
    // last template argument. Byte moves cannot read an address register, so An leaves the source
    // mask when S is 1.
    template <int S, int MD>
    void move_dst(uint16_t line) {
        uint32_t src = S == 1 ? kAll & ~bit(kAn) : kAll;
        Modes h = M68K_MODES(op_move, S, MD);
        for (int field = 0; field < 64; field++) {
            // A mode below 7 matches eight fields, one for each register, while abs.w and abs.l
            // match one field each.
            if (mode_index(field) != MD) continue;
            // The destination field is reversed: register in bits 11..9, mode in bits 8..6.
            uint16_t base = static_cast<uint16_t>(line << 12 | (field & 7) << 9 | (field >> 3) << 6);
            ea(base, src, h);
        }
    }
    template <int S, int... MD>
    void moves(uint16_t line, std::integer_sequence<int, MD...>) {
        (move_dst<S, MD>(line), ...);
    }

    // Condition 7, for example, claims Scc at 0x57C0, DBcc at 0x57C8 and the branches 0x6700 to
    // 0x67FF. DBcc sits on the An codes of the Scc row, which is why that row must not accept An.
    template <int CC>
    void cond_row() {
        ea(static_cast<uint16_t>(0x50C0 | CC << 8), kDataAlt & ~bit(kAn), M68K_MODES(op_scc, CC));
        regs(static_cast<uint16_t>(0x50C8 | CC << 8), 0, &op_dbcc<CC>);
        for (int d = 0; d < 256; d++) t[0x6000 | CC << 8 | d] = &op_bcc<CC>;
    }
    template <int... CC>
    void cond_rows(std::integer_sequence<int, CC...>) {
        (cond_row<CC>(), ...);
    }

    // OR, SUB, AND, ADD, CMP lines: <ea>,Dn and Dn,<ea> in three sizes.
    template <int A>
    void alu_line(uint16_t line, bool dn_ea) {
        // OR and AND take no address register as a source. The byte row drops An for the other
        // operations as well.
        uint32_t src = (A == kOr || A == kAnd) ? kData : kAll;
        ea_rx(line | 0x000, src & ~bit(kAn), M68K_MODES(op_ea_dn, A, 1));
        ea_rx(line | 0x040, src, M68K_MODES(op_ea_dn, A, 2));
        ea_rx(line | 0x080, src, M68K_MODES(op_ea_dn, A, 4));
        // CMP passes false because line B gives the opcodes with bit 8 set to EOR, CMPM and CMPA.
        if (dn_ea) {
            // kMemAlt leaves out the Dn and An codes on purpose: SBCD, SUBX, ABCD, EXG and ADDX
            // occupy them in their own lines. A wider mask here would overlap those rows.
            ea_rx(line | 0x100, kMemAlt, M68K_MODES(op_dn_ea, A, 1));
            ea_rx(line | 0x140, kMemAlt, M68K_MODES(op_dn_ea, A, 2));
            ea_rx(line | 0x180, kMemAlt, M68K_MODES(op_dn_ea, A, 4));
        }
    }

    // In the register forms the kind is in bits 4..3, the direction in bit 8, and bit 5 says that
    // the count comes from a register. The numeric values of the Shift enum therefore matter:
    // reordering it would send opcodes to the wrong operation.
    template <int T, bool Left>
    void shift_kind() {
        uint16_t base = static_cast<uint16_t>(0xE000 | (Left ? 0x100 : 0) | T << 3);
        regs2(base | 0x00, &op_shift_reg<T, Left, 1, false>);
        regs2(base | 0x40, &op_shift_reg<T, Left, 2, false>);
        regs2(base | 0x80, &op_shift_reg<T, Left, 4, false>);
        regs2(base | 0x20, &op_shift_reg<T, Left, 1, true>);
        regs2(base | 0x60, &op_shift_reg<T, Left, 2, true>);
        regs2(base | 0xA0, &op_shift_reg<T, Left, 4, true>);
        // The memory form uses size code 11 and moves the kind to bits 11..9. Only kinds 0 to 3
        // are claimed, so the opcodes with bit 11 set stay illegal.
        ea(static_cast<uint16_t>(0xE0C0 | T << 9 | (Left ? 0x100 : 0)), kMemAlt, M68K_MODES(op_shift_mem, T, Left));
    }

    Builder() {
        // This fill has to come first, since everything after it overwrites single slots; it also
        // means that no slot is left null.
        t.fill(&op_illegal);
        for (int i = 0; i < 0x1000; i++) {
            t[0xA000 | i] = &op_line_a;
            t[0xF000 | i] = &op_line_f;
        }

        // Line 0: immediates, bits, MOVEP.
        imm_row<kOr>(0x0000, kDataAlt);
        imm_row<kAnd>(0x0200, kDataAlt);
        imm_row<kSub>(0x0400, kDataAlt);
        imm_row<kAdd>(0x0600, kDataAlt);
        imm_row<kEor>(0x0A00, kDataAlt);
        imm_row<kCmp>(0x0C00, kDataAlt);
        // These six opcodes use the immediate code 0x3C as their destination field. kDataAlt
        // excludes it, so the rows above have left the slots free. The byte size (0x3C) selects
        // CCR and the word size (0x7C) selects SR.
        t[0x003C] = &op_imm_sr<kOr, false>;
        t[0x007C] = &op_imm_sr<kOr, true>;
        t[0x023C] = &op_imm_sr<kAnd, false>;
        t[0x027C] = &op_imm_sr<kAnd, true>;
        t[0x0A3C] = &op_imm_sr<kEor, false>;
        t[0x0A7C] = &op_imm_sr<kEor, true>;
        // BTST only reads, so it accepts PC-relative and immediate operands that the three
        // modifying operations must refuse. The form with a static bit number, further down, drops
        // the immediate operand.
        ea_rx(0x0100, kData, M68K_MODES(op_bit, kBtst, false));
        ea_rx(0x0140, kDataAlt, M68K_MODES(op_bit, kBchg, false));
        ea_rx(0x0180, kDataAlt, M68K_MODES(op_bit, kBclr, false));
        ea_rx(0x01C0, kDataAlt, M68K_MODES(op_bit, kBset, false));
        ea(0x0800, kData & ~bit(kIm), M68K_MODES(op_bit, kBtst, true));
        ea(0x0840, kDataAlt, M68K_MODES(op_bit, kBchg, true));
        ea(0x0880, kDataAlt, M68K_MODES(op_bit, kBclr, true));
        ea(0x08C0, kDataAlt, M68K_MODES(op_bit, kBset, true));
        // MOVEP takes the An codes that the bit operations with a register bit number leave out.
        regs2(0x0108, &op_movep<2, false>);
        regs2(0x0148, &op_movep<4, false>);
        regs2(0x0188, &op_movep<2, true>);
        regs2(0x01C8, &op_movep<4, true>);

        // Lines 1..3: MOVE.B, MOVE.L, MOVE.W (and MOVEA).
        using Dst = std::integer_sequence<int, kDn, kAi, kPi, kPd, kDi, kIx, kAw, kAl>;
        moves<1>(1, Dst{});
        moves<4>(2, Dst{});
        moves<2>(3, Dst{});
        // An is a destination of its own here because MOVEA exists only for long and word; adding
        // kAn to Dst would also create a byte form.
        moves<4>(2, std::integer_sequence<int, kAn>{});
        moves<2>(3, std::integer_sequence<int, kAn>{});

        // Line 4.
        ea(0x4000, kDataAlt, M68K_MODES(op_unary, kNegx, 1));
        ea(0x4040, kDataAlt, M68K_MODES(op_unary, kNegx, 2));
        ea(0x4080, kDataAlt, M68K_MODES(op_unary, kNegx, 4));
        ea(0x40C0, kDataAlt, M68K_MODES(op_move_from_sr));
        ea_rx(0x4180, kData, M68K_MODES(op_chk));
        ea_rx(0x41C0, kControl, M68K_MODES(op_lea));
        ea(0x4200, kDataAlt, M68K_MODES(op_unary, kClr, 1));
        ea(0x4240, kDataAlt, M68K_MODES(op_unary, kClr, 2));
        ea(0x4280, kDataAlt, M68K_MODES(op_unary, kClr, 4));
        ea(0x4400, kDataAlt, M68K_MODES(op_unary, kNeg, 1));
        ea(0x4440, kDataAlt, M68K_MODES(op_unary, kNeg, 2));
        ea(0x4480, kDataAlt, M68K_MODES(op_unary, kNeg, 4));
        ea(0x44C0, kData, M68K_MODES(op_move_to_sr, false));
        ea(0x4600, kDataAlt, M68K_MODES(op_unary, kNot, 1));
        ea(0x4640, kDataAlt, M68K_MODES(op_unary, kNot, 2));
        ea(0x4680, kDataAlt, M68K_MODES(op_unary, kNot, 4));
        ea(0x46C0, kData, M68K_MODES(op_move_to_sr, true));
        ea(0x4800, kDataAlt, M68K_MODES(op_nbcd));
        ea(0x4840, kControl, M68K_MODES(op_pea));
        // SWAP fits in the Dn codes of the PEA row, which kControl excludes. EXT does the same in
        // the MOVEM store rows below.
        regs(0x4840, 0, &op_swap);
        // Storing accepts -(An) and no PC-relative mode, as it writes; loading, below, accepts
        // (An)+ and the PC-relative modes.
        ea(0x4880, kControlAlt | bit(kPd), M68K_MODES(op_movem_store, 2));
        ea(0x48C0, kControlAlt | bit(kPd), M68K_MODES(op_movem_store, 4));
        regs(0x4880, 0, &op_ext<2>);
        regs(0x48C0, 0, &op_ext<4>);
        ea(0x4A00, kDataAlt, M68K_MODES(op_tst, 1));
        ea(0x4A40, kDataAlt, M68K_MODES(op_tst, 2));
        ea(0x4A80, kDataAlt, M68K_MODES(op_tst, 4));
        ea(0x4AC0, kDataAlt, M68K_MODES(op_tas));
        t[0x4AFC] = &op_illegal;
        ea(0x4C80, kControl | bit(kPi), M68K_MODES(op_movem_load, 2));
        ea(0x4CC0, kControl | bit(kPi), M68K_MODES(op_movem_load, 4));
        for (int v = 0; v < 16; v++) t[0x4E40 | v] = &op_trap;
        regs(0x4E50, 0, &op_link);
        regs(0x4E58, 0, &op_unlk);
        regs(0x4E60, 0, &op_move_usp<true>);
        regs(0x4E68, 0, &op_move_usp<false>);
        t[0x4E70] = &op_reset;
        t[0x4E71] = &op_nop;
        t[0x4E72] = &op_stop;
        t[0x4E73] = &op_rte;
        t[0x4E75] = &op_rts;
        t[0x4E76] = &op_trapv;
        t[0x4E77] = &op_rtr;
        ea(0x4E80, kControl, M68K_MODES(op_jsr));
        ea(0x4EC0, kControl, M68K_MODES(op_jmp));

        // Line 5: ADDQ, SUBQ, Scc, DBcc.
        ea_rx(0x5000, kDataAlt, M68K_MODES(op_addq, false, 1));
        // Word and long accept An through kAlterable, while the byte rows stop at kDataAlt.
        ea_rx(0x5040, kAlterable, M68K_MODES(op_addq, false, 2));
        ea_rx(0x5080, kAlterable, M68K_MODES(op_addq, false, 4));
        ea_rx(0x5100, kDataAlt, M68K_MODES(op_addq, true, 1));
        ea_rx(0x5140, kAlterable, M68K_MODES(op_addq, true, 2));
        ea_rx(0x5180, kAlterable, M68K_MODES(op_addq, true, 4));

        // Lines 5 and 6: Scc, DBcc, Bcc, BRA, BSR.
        cond_rows(std::make_integer_sequence<int, 16>{});

        // Line 7: MOVEQ (bit 8 clear).
        for (int x = 0; x < 8; x++)
            for (int d = 0; d < 256; d++) t[0x7000 | x << 9 | d] = &op_moveq;

        // Line 8: OR, DIVU, DIVS, SBCD.
        alu_line<kOr>(0x8000, true);
        ea_rx(0x80C0, kData, M68K_MODES(op_div, false));
        ea_rx(0x81C0, kData, M68K_MODES(op_div, true));
        regs2(0x8100, &op_bcd<true, false>);
        regs2(0x8108, &op_bcd<true, true>);

        // Line 9: SUB, SUBA, SUBX.
        alu_line<kSub>(0x9000, true);
        ea_rx(0x90C0, kAll, M68K_MODES(op_ea_an, kSub, 2));
        ea_rx(0x91C0, kAll, M68K_MODES(op_ea_an, kSub, 4));
        regs2(0x9100, &op_addx<true, 1, false>);
        regs2(0x9140, &op_addx<true, 2, false>);
        regs2(0x9180, &op_addx<true, 4, false>);
        regs2(0x9108, &op_addx<true, 1, true>);
        regs2(0x9148, &op_addx<true, 2, true>);
        regs2(0x9188, &op_addx<true, 4, true>);

        // Line B: CMP, CMPA, EOR, CMPM.
        alu_line<kCmp>(0xB000, false);
        ea_rx(0xB0C0, kAll, M68K_MODES(op_ea_an, kCmp, 2));
        ea_rx(0xB1C0, kAll, M68K_MODES(op_ea_an, kCmp, 4));
        // EOR takes a data register as destination, so its mask is kDataAlt and not the kMemAlt of
        // the other Dn,<ea> rows. The An codes still stay free for CMPM.
        ea_rx(0xB100, kDataAlt, M68K_MODES(op_dn_ea, kEor, 1));
        ea_rx(0xB140, kDataAlt, M68K_MODES(op_dn_ea, kEor, 2));
        ea_rx(0xB180, kDataAlt, M68K_MODES(op_dn_ea, kEor, 4));
        regs2(0xB108, &op_cmpm<1>);
        regs2(0xB148, &op_cmpm<2>);
        regs2(0xB188, &op_cmpm<4>);

        // Line C: AND, MULU, MULS, ABCD, EXG.
        alu_line<kAnd>(0xC000, true);
        ea_rx(0xC0C0, kData, M68K_MODES(op_mul, false));
        ea_rx(0xC1C0, kData, M68K_MODES(op_mul, true));
        regs2(0xC100, &op_bcd<false, false>);
        regs2(0xC108, &op_bcd<false, true>);
        // The template argument is bits 7..3 of the base: 0xC140 gives 0x08, 0xC148 gives 0x09 and
        // 0xC188 gives 0x11.
        regs2(0xC140, &op_exg<0x08>);
        regs2(0xC148, &op_exg<0x09>);
        regs2(0xC188, &op_exg<0x11>);

        // Line D: ADD, ADDA, ADDX.
        alu_line<kAdd>(0xD000, true);
        ea_rx(0xD0C0, kAll, M68K_MODES(op_ea_an, kAdd, 2));
        ea_rx(0xD1C0, kAll, M68K_MODES(op_ea_an, kAdd, 4));
        regs2(0xD100, &op_addx<false, 1, false>);
        regs2(0xD140, &op_addx<false, 2, false>);
        regs2(0xD180, &op_addx<false, 4, false>);
        regs2(0xD108, &op_addx<false, 1, true>);
        regs2(0xD148, &op_addx<false, 2, true>);
        regs2(0xD188, &op_addx<false, 4, true>);

        // Line E: shifts and rotates.
        shift_kind<kAs, false>();
        shift_kind<kAs, true>();
        shift_kind<kLs, false>();
        shift_kind<kLs, true>();
        shift_kind<kRox, false>();
        shift_kind<kRox, true>();
        shift_kind<kRo, false>();
        shift_kind<kRo, true>();
    }
};

#undef M68K_MODES
#undef M68K_M

}  // namespace

// The first call builds the table, and C++ guarantees that this happens once even with several
// threads. The pointer stays valid until static objects are destroyed, and any 16-bit opcode is a
// valid index.
const Handler* decode_table() {
    static const Builder built;
    return built.t.data();
}

}  // namespace m68k
