// The 68000's instructions: one function template per instruction class, specialised by size
// (bytes) and addressing mode so that the decode table holds a direct handler for every opcode.
// Each handler adds its cycles (the manual's instruction timing tables) and ends with the prefetch
// of the next instruction or a jump. Only decode.cpp includes this file.
#pragma once

#include <bit>

#include "m3/m68k/ea.hpp"

namespace m68k {

// For 0xD641 (ADD.W D1,D3) reg_x gives 3 and reg_y gives 1. Both return 0 to 7, so a handler that
// wants an address register adds 8 to index k.r. ADDQ, SUBQ and the immediate shifts read a count
// through reg_x.
inline int reg_x(uint16_t op) { return (op >> 9) & 7; }
inline int reg_y(uint16_t op) { return op & 7; }
// A byte immediate still takes a whole extension word, whose upper half the mask removes. Fetching
// less would put the following words out of step.
template <int S>
inline uint32_t imm_fetch(Processor& c) {
    if constexpr (S == 4) return Ops::ext32(c);
    else return Ops::ext(c) & kMask<S>;
}
// Marks operands that need no memory access. Long additions and logic on a register cost two
// cycles more with them.
constexpr bool reg_or_imm(int m) { return m == kDn || m == kAn || m == kIm; }

// --- Arithmetic and logic with two operands.

enum Alu { kOr, kAnd, kEor, kAdd, kSub, kCmp };

// Sets the flags and returns the result cut to S bytes. The order of the operands matters for kSub
// and kCmp, which compute d - s: for bytes, s = 1 and d = 0 give 0xFF with N, C and X set and V
// clear.
template <int A, int S>
inline uint32_t alu(Status& sr, uint32_t s, uint32_t d) {
    if constexpr (A == kOr) {
        uint32_t r = (d | s) & kMask<S>;
        logic_flags<S>(sr, r);
        return r;
    } else if constexpr (A == kAnd) {
        uint32_t r = d & s & kMask<S>;
        logic_flags<S>(sr, r);
        return r;
    } else if constexpr (A == kEor) {
        uint32_t r = (d ^ s) & kMask<S>;
        logic_flags<S>(sr, r);
        return r;
    } else if constexpr (A == kAdd) {
        return add_flags<S>(sr, s, d, 0);
    } else if constexpr (A == kSub) {
        return sub_flags<S>(sr, s, d, 0);
    } else {
        // The destination comes back unchanged, and callers that can be instantiated with kCmp
        // skip the write. X keeps its value, unlike in kSub.
        cmp_flags<S>(sr, s, d);
        return d;
    }
}

// ORI, ANDI, EORI, ADDI, SUBI, CMPI #imm,<ea>
template <int A, int S, int M>
void op_imm(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // The immediate comes before the extension words of the effective address in the instruction
    // stream, so it has to be fetched before read_ea runs.
    uint32_t s = imm_fetch<S>(c);
    uint32_t addr = 0;
    // addr carries the operand address from the read to the write, so that (An)+ and -(An) step
    // the register once and extension words are taken once. For Dn it stays 0 and write_back
    // ignores it.
    uint32_t d = read_ea<M, S>(c, reg_y(op), addr);
    uint32_t r = alu<A, S>(k.sr, s, d);
    if constexpr (A != kCmp) write_back<M, S>(c, reg_y(op), addr, r);
    if constexpr (M == kDn) {
        k.cycles += S != 4 ? 8 : (A == kAnd || A == kCmp) ? 14 : 16;
    } else {
        // ADDI.L to d16(An) costs 20 + 12 = 32 cycles. CMPI is cheaper as it has no write.
        k.cycles += (A == kCmp ? (S == 4 ? 12 : 8) : (S == 4 ? 20 : 12)) + ea_cycles<M, S>();
    }
    Ops::prefetch(c);
}

// ORI, ANDI, EORI to CCR (SR = false) or to SR
template <int A, bool SR>
void op_imm_sr(Processor& c, uint16_t) {
    Core& k = Ops::k(c);
    // Tested before the immediate is fetched, so in user mode the handler leaves without having
    // changed SR.
    if (SR && !k.sr.s) return Ops::privilege(c);
    uint16_t imm = Ops::ext(c);
    uint16_t v = Ops::get_sr(k);
    uint16_t r = A == kOr ? v | imm : A == kAnd ? v & imm : v ^ imm;
    if constexpr (SR) Ops::put_sr(c, r);
    else Ops::put_ccr(k, r);
    k.cycles += 20;
    Ops::prefetch(c);
}

// OR, AND, ADD, SUB, CMP <ea>,Dn
template <int A, int S, int M>
void op_ea_dn(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t s = read_ea<M, S>(c, reg_y(op));
    uint32_t r = alu<A, S>(k.sr, s, k.r[reg_x(op)] & kMask<S>);
    if constexpr (A != kCmp) write_dn<S>(k, reg_x(op), r);
    // ADD.L (A0),D0 costs 6 + 8 = 14 cycles and ADD.L D1,D0 costs 6 + 0 + 2 = 8. CMP.L stays at 6
    // for a register because it has no result to store.
    if constexpr (S == 4) k.cycles += 6 + ea_cycles<M, S>() + (A != kCmp && reg_or_imm(M) ? 2 : 0);
    else k.cycles += 4 + ea_cycles<M, S>();
    Ops::prefetch(c);
}

// OR, AND, ADD, SUB, EOR Dn,<ea>
template <int A, int S, int M>
void op_dn_ea(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t addr = 0;
    uint32_t d = read_ea<M, S>(c, reg_y(op), addr);
    // Here Dn is the source and the effective address the destination, the reverse of op_ea_dn;
    // for SUB this gives <ea> - Dn.
    uint32_t r = alu<A, S>(k.sr, k.r[reg_x(op)] & kMask<S>, d);
    write_back<M, S>(c, reg_y(op), addr, r);
    if constexpr (M == kDn) k.cycles += S == 4 ? 8 : 4;
    else k.cycles += (S == 4 ? 12 : 8) + ea_cycles<M, S>();
    Ops::prefetch(c);
}

// ADDA, SUBA, CMPA <ea>,An
template <int A, int S, int M>
void op_ea_an(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // The operand is read before An is used, so ADDA.L (A0)+,A0 adds to the already incremented
    // A0.
    uint32_t s = read_ea<M, S>(c, reg_y(op));
    // A word source is widened first, so 0xFFFE counts as -2 and the operation below works on all
    // 32 bits, CMPA.W included.
    if constexpr (S == 2) s = static_cast<uint32_t>(sext<2>(s));
    uint32_t& an = k.r[8 + reg_x(op)];
    // ADDA and SUBA leave the flags alone; only the CMPA branch touches them.
    if constexpr (A == kAdd) an += s;
    else if constexpr (A == kSub) an -= s;
    else cmp_flags<4>(k.sr, s, an);
    if constexpr (A == kCmp) k.cycles += 6 + ea_cycles<M, S>();
    else if constexpr (S == 2) k.cycles += 8 + ea_cycles<M, S>();
    else k.cycles += 6 + ea_cycles<M, S>() + (reg_or_imm(M) ? 2 : 0);
    Ops::prefetch(c);
}

// ADDQ, SUBQ #q,<ea>
template <bool Sub, int S, int M>
void op_addq(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // The three-bit field cannot hold 8, so 0 stands for it and the count runs from 1 to 8.
    uint32_t q = reg_x(op) ? reg_x(op) : 8;
    if constexpr (M == kAn) {
        // Address registers take the whole 32 bits and keep the flags.
        uint32_t& an = k.r[8 + reg_y(op)];
        an = Sub ? an - q : an + q;
        k.cycles += 8;
    } else {
        uint32_t addr = 0;
        uint32_t d = read_ea<M, S>(c, reg_y(op), addr);
        uint32_t r = Sub ? sub_flags<S>(k.sr, q, d, 0) : add_flags<S>(k.sr, q, d, 0);
        write_back<M, S>(c, reg_y(op), addr, r);
        if constexpr (M == kDn) k.cycles += S == 4 ? 8 : 4;
        else k.cycles += (S == 4 ? 12 : 8) + ea_cycles<M, S>();
    }
    Ops::prefetch(c);
}

// ADDX, SUBX (register or -(Ay),-(Ax))
template <bool Sub, int S, bool Mem>
void op_addx(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // X is taken out first because the flag functions overwrite it with the new carry.
    uint32_t x = k.sr.x ? 1 : 0;
    if constexpr (Mem) {
        // The source is decremented and read before the destination. If both are the same register
        // it steps twice: from 0x1002, a byte ADDX reads 0x1001, then reads and writes 0x1000.
        uint32_t s = Ops::rd<S>(c, ea_address<kPd, S>(c, reg_y(op)));
        uint32_t a = ea_address<kPd, S>(c, reg_x(op));
        uint32_t d = Ops::rd<S>(c, a);
        // The extended form clears Z on a non-zero result but does not set it on zero. A chain of
        // ADDX over a long number therefore ends with Z set only if Z was set beforehand and every
        // part was zero.
        uint32_t r = Sub ? sub_flags<S, true>(k.sr, s, d, x) : add_flags<S, true>(k.sr, s, d, x);
        Ops::wr<S>(c, a, r);
        k.cycles += S == 4 ? 30 : 18;
    } else {
        uint32_t s = k.r[reg_y(op)] & kMask<S>, d = k.r[reg_x(op)] & kMask<S>;
        uint32_t r = Sub ? sub_flags<S, true>(k.sr, s, d, x) : add_flags<S, true>(k.sr, s, d, x);
        write_dn<S>(k, reg_x(op), r);
        k.cycles += S == 4 ? 8 : 4;
    }
    Ops::prefetch(c);
}

// ABCD, SBCD (register or -(Ay),-(Ax))
template <bool Sub, bool Mem>
void op_bcd(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    if constexpr (Mem) {
        uint32_t s = Ops::rb(c, ea_address<kPd, 1>(c, reg_y(op)));
        uint32_t a = ea_address<kPd, 1>(c, reg_x(op));
        uint32_t d = Ops::rb(c, a);
        // abcd and sbcd read X from the status register themselves, so no carry is passed in.
        Ops::wb(c, a, Sub ? sbcd(k.sr, s, d) : abcd(k.sr, s, d));
        k.cycles += 18;
    } else {
        // Each byte holds two decimal digits. With X clear, 0x19 + 0x28 is 0x41 in binary; the
        // carry out of the low digit adds 6, giving 0x47.
        uint32_t s = k.r[reg_y(op)] & 0xFF, d = k.r[reg_x(op)] & 0xFF;
        write_dn<1>(k, reg_x(op), Sub ? sbcd(k.sr, s, d) : abcd(k.sr, s, d));
        k.cycles += 6;
    }
    Ops::prefetch(c);
}

// CMPM (Ay)+,(Ax)+
template <int S>
void op_cmpm(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // The two reads must stay in this order. With the same register for both, the source is the
    // first element and the destination the next one, and the flags are those of destination minus
    // source.
    uint32_t s = Ops::rd<S>(c, ea_address<kPi, S>(c, reg_y(op)));
    uint32_t d = Ops::rd<S>(c, ea_address<kPi, S>(c, reg_x(op)));
    cmp_flags<S>(k.sr, s, d);
    k.cycles += S == 4 ? 20 : 12;
    Ops::prefetch(c);
}

// MULU, MULS <ea>,Dn: 38 cycles plus two per one bit of the source (MULU) or per change between
// neighbouring bits of the source with a zero below it (MULS).
template <bool Signed, int M>
void op_mul(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t s = read_ea<M, 2>(c, reg_y(op));
    uint32_t& d = k.r[reg_x(op)];
    uint32_t r;
    int bits;
    if constexpr (Signed) {
        // Both factors are widened from signed words, and the largest product, -32768 times
        // -32768, is 0x40000000, so the multiplication cannot overflow.
        r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(d)) * static_cast<int16_t>(s));
        // Shifting left puts the zero below bit 0, and the XOR marks each place where neighbours
        // differ. For 3 it is 6 ^ 3 = 5, two changes, so 42 cycles before the operand's own.
        bits = std::popcount(((s << 1) ^ s) & 0xFFFF);
    } else {
        // 0xFFFF times 0xFFFF is 0xFFFE0001, which still fits in 32 unsigned bits.
        r = (d & 0xFFFF) * s;
        bits = std::popcount(s);
    }
    d = r;
    // N and Z describe the full 32-bit product, not its low word.
    logic_flags<4>(k.sr, r);
    k.cycles += 38 + 2 * bits + ea_cycles<M, 2>();
    Ops::prefetch(c);
}

// Cycles of a division that does not trap, from the 68000's shift-and-subtract microcode: each of
// the quotient's bits costs according to the path the microcode takes for it.
inline int32_t divu_cycles(uint32_t dividend, uint16_t divisor) {
    // The quotient exceeds 16 bits exactly when the upper word of the dividend is not below the
    // divisor.
    if ((dividend >> 16) >= divisor) return 10;  // overflow, found at once
    // The count is kept in units of two cycles and doubled on return. Each of the 15 steps adds 0,
    // 1 or 2, so the result lies between 76 and 136.
    int32_t mcycles = 38;
    uint32_t hdivisor = static_cast<uint32_t>(divisor) << 16;
    for (int i = 0; i < 15; i++) {
        uint32_t before = dividend;
        dividend <<= 1;
        // The bit shifted out makes the partial remainder 17 bits wide, so the divisor certainly
        // fits; the unsigned subtraction wraps to the right 32-bit value.
        if (before & 0x80000000u) {
            dividend -= hdivisor;
        } else {
            mcycles += 2;
            if (dividend >= hdivisor) {
                dividend -= hdivisor;
                mcycles--;
            }
        }
    }
    return mcycles * 2;
}

inline int32_t divs_cycles(int32_t dividend, int16_t divisor) {
    int32_t mcycles = 6;
    if (dividend < 0) mcycles++;
    // Negating as unsigned gives the magnitude even for INT32_MIN, where signed negation would
    // overflow.
    uint32_t adividend = dividend < 0 ? 0u - static_cast<uint32_t>(dividend) : static_cast<uint32_t>(dividend);
    uint32_t adivisor = divisor < 0 ? 0u - static_cast<uint32_t>(divisor) : static_cast<uint32_t>(divisor);
    adivisor &= 0xFFFF;
    // This catches only magnitudes beyond 16 bits. A quotient such as 40000 / 1 passes, gets the
    // full count below, and is found to overflow later in op_div.
    if ((adividend >> 16) >= adivisor) return (mcycles + 2) * 2;
    uint32_t aquot = adividend / adivisor;
    mcycles += 55;
    if (divisor >= 0) {
        if (dividend >= 0) mcycles--;
        else mcycles++;
    }
    // Bits 15 to 1 of the quotient's magnitude are examined, and each zero costs one unit. For 100
    // / 7 the quotient is 14, with 12 zeros there: 6 + 55 - 1 + 12 = 72 units, 144 cycles.
    for (int i = 0; i < 15; i++) {
        if (!(aquot & 0x8000)) mcycles++;
        aquot <<= 1;
    }
    return mcycles * 2;
}

// DIVU, DIVS <ea>,Dn. On overflow Dn is kept, V is set and C cleared; N and Z, which the manual
// leaves undefined, are set to 1 and 0 (our choice). A zero divisor traps with C cleared.
template <bool Signed, int M>
void op_div(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t s = read_ea<M, 2>(c, reg_y(op));
    uint32_t& d = k.r[reg_x(op)];
    // The operand's cycles are added here so that the zero-divisor path pays for them too.
    k.cycles += ea_cycles<M, 2>();
    // Has to precede the divisions below, since dividing by zero is undefined in C++. Dn is still
    // untouched at this point.
    if (s == 0) {
        k.sr.c = 0;
        return Ops::exception(c, 5, k.pc + 2, 38);
    }
    bool overflow;
    uint32_t q = 0, rem = 0;
    if constexpr (Signed) {
        int32_t dd = static_cast<int32_t>(d);
        int32_t ss = static_cast<int16_t>(s);
        k.cycles += divs_cycles(dd, static_cast<int16_t>(ss));
        // INT32_MIN / -1 does not fit in int32_t and is undefined behaviour in C++, so it is
        // declared an overflow without dividing.
        if (dd == INT32_MIN && ss == -1) {
            overflow = true;
        } else {
            // C++ truncates towards zero and gives the remainder the sign of the dividend: -7 / 2
            // is -3 remainder -1, which is stored as 0xFFFFFFFD.
            int32_t qq = dd / ss, rr = dd % ss;
            overflow = qq < -32768 || qq > 32767;
            q = static_cast<uint32_t>(qq);
            rem = static_cast<uint32_t>(rr);
        }
    } else {
        k.cycles += divu_cycles(d, static_cast<uint16_t>(s));
        q = d / s;
        rem = d % s;
        overflow = q > 0xFFFF;
    }
    if (overflow) {
        k.sr.v = 1;
        k.sr.c = 0;
        k.sr.n = 1;
        k.sr.z = 0;
    } else {
        // The remainder goes to the upper word and the quotient to the lower one; N and Z follow
        // the quotient word alone.
        d = (rem & 0xFFFF) << 16 | (q & 0xFFFF);
        logic_flags<2>(k.sr, q);
    }
    Ops::prefetch(c);
}

// --- Moves.

template <int M, int S>
constexpr int32_t move_dst_cycles() {
    // Separate from ea_cycles because -(An) costs no more than (An) as a destination, 4 and not 6
    // for a word. The last three columns are modes that cannot be written.
    constexpr int32_t bw[kModes] = {0, 0, 4, 4, 4, 8, 10, 8, 12, 0, 0, 0};
    constexpr int32_t l[kModes] = {0, 0, 8, 8, 8, 12, 14, 12, 16, 0, 0, 0};
    return S == 4 ? l[M] : bw[M];
}

// MOVE and MOVEA. The destination's register and mode sit in bits 11..6, reversed.
template <int S, int MD, int MS>
void op_move(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // The source is read completely before write_ea computes the destination, because its
    // extension words come first and MOVE (A0)+,(A0)+ must write to the incremented address.
    uint32_t v = read_ea<MS, S>(c, reg_y(op));
    if constexpr (MD == kAn) {
        // MOVEA fills the whole register, sign-extending a word, and leaves the flags as they
        // were.
        k.r[8 + reg_x(op)] = S == 2 ? static_cast<uint32_t>(sext<2>(v)) : v;
    } else {
        logic_flags<S>(k.sr, v);
        write_ea<MD, S>(c, reg_x(op), v);
    }
    // MOVE.W (A0),d16(A1) costs 4 + 4 + 8 = 16 cycles.
    k.cycles += 4 + ea_cycles<MS, S>() + move_dst_cycles<MD, S>();
    Ops::prefetch(c);
}

// MOVEQ #d8,Dn
inline void op_moveq(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF));
    k.r[reg_x(op)] = v;
    logic_flags<4>(k.sr, v);
    k.cycles += 4;
    Ops::prefetch(c);
}

// MOVEP Dn,d16(Ay) and d16(Ay),Dn: every other byte.
template <int S, bool ToMem>
void op_movep(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t a = ea_address<kDi, S>(c, reg_y(op));
    uint32_t& d = k.r[reg_x(op)];
    if constexpr (ToMem) {
        // The most significant byte goes first: 0x11223344 is written as 11, 22, 33, 44 at a, a+2,
        // a+4 and a+6. The index is signed so that the loop can end below 0.
        for (int i = S - 1; i >= 0; i--, a += 2) Ops::wb(c, a, d >> (8 * i));
    } else {
        uint32_t v = 0;
        for (int i = 0; i < S; i++, a += 2) v = v << 8 | Ops::rb(c, a);
        // The word form replaces only the low half of Dn.
        write_dn<S>(k, reg_x(op), v);
    }
    k.cycles += S == 4 ? 24 : 16;
    Ops::prefetch(c);
}

// MOVEM registers to memory. With -(An) the list runs from A7 down to D0 and An, when listed,
// is stored with its value before the instruction.
template <int S, int M>
void op_movem_store(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // The register list precedes any extension word of the address, so it is fetched before
    // ea_address.
    uint16_t list = Ops::ext(c);
    int reg = reg_y(op);
    int count = 0;
    if constexpr (M == kPd) {
        uint32_t a = k.r[8 + reg];
        uint32_t initial = a;
        for (int i = 0; i < 16; i++) {
            if (!(list & (1u << i))) continue;
            // In this mode the list is reversed: bit 0 means A7 and bit 15 means D0. Descending
            // addresses then leave D0 lowest, the same layout as the ascending form below.
            int r = 15 - i;
            a -= S;
            Ops::wr<S>(c, a, r == 8 + reg ? initial : k.r[r]);
            count++;
        }
        k.r[8 + reg] = a;
        k.cycles += 8 + count * (S == 4 ? 8 : 4);
    } else {
        uint32_t a = ea_address<M, S>(c, reg);
        for (int i = 0; i < 16; i++) {
            if (!(list & (1u << i))) continue;
            Ops::wr<S>(c, a, k.r[i]);
            a += S;
            count++;
        }
        // The address is charged at the word rate even for longs, since the per-register term
        // already covers the data. Four longs to (A0) cost 4 + 4 + 32 = 40 cycles.
        k.cycles += 4 + ea_cycles<M, 2>() + count * (S == 4 ? 8 : 4);
    }
    Ops::prefetch(c);
}

// MOVEM memory to registers; words are sign-extended into the whole register. With (An)+ the
// register ends past the last word, whatever was loaded into it.
template <int S, int M>
void op_movem_load(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint16_t list = Ops::ext(c);
    int reg = reg_y(op);
    // For (An)+ the start comes straight from the register, because ea_address would step An by
    // one element on its own. The final value is stored after the loop.
    uint32_t a = M == kPi ? k.r[8 + reg] : ea_address<M, S>(c, reg);
    int count = 0;
    for (int i = 0; i < 16; i++) {
        if (!(list & (1u << i))) continue;
        uint32_t v = Ops::rd<S>(c, a);
        k.r[i] = S == 2 ? static_cast<uint32_t>(sext<2>(v)) : v;
        a += S;
        count++;
    }
    if constexpr (M == kPi) k.r[8 + reg] = a;
    k.cycles += 8 + ea_cycles<M, 2>() + count * (S == 4 ? 8 : 4);
    Ops::prefetch(c);
}

// LEA, PEA, JMP, JSR: their own cycle tables by control mode.
template <int M>
constexpr int32_t lea_cycles() {
    // The zero entries belong to modes that the decode table does not send to LEA or PEA; the same
    // holds for the jump table below.
    constexpr int32_t t[kModes] = {0, 0, 4, 0, 0, 8, 12, 8, 12, 8, 12, 0};
    return t[M];
}
template <int M>
constexpr int32_t jmp_cycles() {
    constexpr int32_t t[kModes] = {0, 0, 8, 0, 0, 10, 14, 10, 12, 10, 14, 0};
    return t[M];
}

template <int M>
void op_lea(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // Only the address is computed: the memory there is not read and the flags stay as they are.
    k.r[8 + reg_x(op)] = ea_address<M, 4>(c, reg_y(op));
    k.cycles += lea_cycles<M>();
    Ops::prefetch(c);
}

template <int M>
void op_pea(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // The address is formed before the push moves A7, so PEA (A7) stores the old stack pointer.
    uint32_t a = ea_address<M, 4>(c, reg_y(op));
    Ops::push32(c, a);
    k.cycles += lea_cycles<M>() + 8;
    Ops::prefetch(c);
}

template <int M>
void op_jmp(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t a = ea_address<M, 4>(c, reg_y(op));
    k.cycles += jmp_cycles<M>();
    Ops::jump(c, a);
}

template <int M>
void op_jsr(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t a = ea_address<M, 4>(c, reg_y(op));
    // Read after ea_address has taken its extension words, so that the return address follows the
    // whole instruction. The target was fixed before the push, which matters for JSR (A7).
    Ops::push32(c, k.pc + 2);
    k.cycles += jmp_cycles<M>() + 8;
    Ops::jump(c, a);
}

// --- One operand.

enum Unary { kNegx, kClr, kNeg, kNot };

// NEGX, CLR, NEG, NOT <ea>. The 68000 reads the operand before writing it, CLR included.
template <int U, int S, int M>
void op_unary(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t addr = 0;
    uint32_t d = read_ea<M, S>(c, reg_y(op), addr);
    uint32_t r;
    if constexpr (U == kNegx) {
        // Computes 0 - d - X, with Z only ever cleared, so that a negation can run over several
        // operands.
        r = sub_flags<S, true>(k.sr, d, 0, k.sr.x ? 1 : 0);
    } else if constexpr (U == kClr) {
        r = 0;
        logic_flags<S>(k.sr, 0);
    } else if constexpr (U == kNeg) {
        // NEG sets C and X for every operand except 0. The most negative value stays as it is and
        // sets V: byte 0x80 gives 0x80.
        r = sub_flags<S>(k.sr, d, 0, 0);
    } else {
        r = ~d & kMask<S>;
        logic_flags<S>(k.sr, r);
    }
    write_back<M, S>(c, reg_y(op), addr, r);
    if constexpr (M == kDn) k.cycles += S == 4 ? 6 : 4;
    else k.cycles += (S == 4 ? 12 : 8) + ea_cycles<M, S>();
    Ops::prefetch(c);
}

// NBCD <ea>
template <int M>
void op_nbcd(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t addr = 0;
    uint32_t d = read_ea<M, 1>(c, reg_y(op), addr);
    // Computes 0 - d - X in decimal: with X clear, 0x25 becomes 0x75, and C and X record the
    // borrow.
    write_back<M, 1>(c, reg_y(op), addr, sbcd(k.sr, d, 0));
    k.cycles += M == kDn ? 6 : 8 + ea_cycles<M, 1>();
    Ops::prefetch(c);
}

template <int S, int M>
void op_tst(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    logic_flags<S>(k.sr, read_ea<M, S>(c, reg_y(op)));
    k.cycles += 4 + ea_cycles<M, S>();
    Ops::prefetch(c);
}

template <int M>
void op_tas(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t addr = 0;
    uint32_t d = read_ea<M, 1>(c, reg_y(op), addr);
    // The flags describe the byte before bit 7 is set, which is how a program learns whether it
    // was already taken.
    logic_flags<1>(k.sr, d);
    write_back<M, 1>(c, reg_y(op), addr, d | 0x80);
    k.cycles += M == kDn ? 4 : 10 + ea_cycles<M, 1>();
    Ops::prefetch(c);
}

// Scc <ea>: the memory form reads the byte first, as the 68000 does.
template <int CC, int M>
void op_scc(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t addr = 0;
    // The value is dropped, but the call is still needed to fill addr for the write below.
    if constexpr (M != kDn) read_ea<M, 1>(c, reg_y(op), addr);
    bool t = condition(k.sr, CC);
    write_back<M, 1>(c, reg_y(op), addr, t ? 0xFF : 0);
    if constexpr (M == kDn) k.cycles += t ? 6 : 4;
    else k.cycles += 8 + ea_cycles<M, 1>();
    Ops::prefetch(c);
}

inline void op_swap(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t& d = k.r[reg_y(op)];
    d = d >> 16 | d << 16;
    // N is the new bit 31, which was bit 15 before the swap.
    logic_flags<4>(k.sr, d);
    k.cycles += 4;
    Ops::prefetch(c);
}

template <int S>
void op_ext(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t& d = k.r[reg_y(op)];
    if constexpr (S == 2) {
        // EXT.W keeps the upper half of the register, whereas EXT.L below starts from the low
        // word. Widening a byte to a long therefore takes both, in that order.
        d = (d & 0xFFFF0000u) | (static_cast<uint32_t>(static_cast<int8_t>(d)) & 0xFFFF);
    } else {
        d = static_cast<uint32_t>(static_cast<int16_t>(d));
    }
    logic_flags<S>(k.sr, d);
    k.cycles += 4;
    Ops::prefetch(c);
}

// EXG: opmode 0x08 data registers, 0x09 address registers, 0x11 data and address.
template <int Kind>
void op_exg(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // k.r holds D0 to D7 at 0 to 7 and A0 to A7 at 8 to 15. In the mixed form x stays a data
    // register and y becomes an address register.
    int x = reg_x(op) + (Kind == 0x09 ? 8 : 0);
    int y = reg_y(op) + (Kind == 0x08 ? 0 : 8);
    uint32_t t = k.r[x];
    k.r[x] = k.r[y];
    k.r[y] = t;
    k.cycles += 6;
    Ops::prefetch(c);
}

// --- Bits.

enum BitOp { kBtst, kBchg, kBclr, kBset };

// BTST, BCHG, BCLR, BSET with the bit number in Dn (Static = false) or in an immediate word.
template <int B, bool Static, int M>
void op_bit(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // A static bit number precedes the operand's extension words, so it is fetched first. It is
    // reduced below modulo 32 for a register and modulo 8 for a memory byte, so bit 9 in memory
    // means bit 1.
    uint32_t bitno = Static ? (Ops::ext(c) & 0xFF) : k.r[reg_x(op)];
    if constexpr (M == kDn) {
        bitno &= 31;
        uint32_t& d = k.r[reg_y(op)];
        // Z reports the bit as it was before the change, so this line must precede the update. The
        // other flags are not touched.
        k.sr.z = !((d >> bitno) & 1);
        if constexpr (B == kBchg) d ^= 1u << bitno;
        else if constexpr (B == kBclr) d &= ~(1u << bitno);
        else if constexpr (B == kBset) d |= 1u << bitno;
        // Changing a bit in the upper half costs two more cycles: BCLR #20,D0 takes 12 + 2 = 14.
        // BTST does not pay this.
        int32_t extra = bitno >= 16 ? 2 : 0;
        if constexpr (B == kBtst) k.cycles += Static ? 10 : 6;
        else if constexpr (B == kBclr) k.cycles += (Static ? 12 : 8) + extra;
        else k.cycles += (Static ? 10 : 6) + extra;
    } else {
        bitno &= 7;
        uint32_t addr = 0;
        uint32_t d = read_ea<M, 1>(c, reg_y(op), addr);
        k.sr.z = !((d >> bitno) & 1);
        if constexpr (B == kBchg) write_back<M, 1>(c, reg_y(op), addr, d ^ (1u << bitno));
        else if constexpr (B == kBclr) write_back<M, 1>(c, reg_y(op), addr, d & ~(1u << bitno));
        else if constexpr (B == kBset) write_back<M, 1>(c, reg_y(op), addr, d | (1u << bitno));
        if constexpr (B == kBtst) k.cycles += (Static ? 8 : 4) + ea_cycles<M, 1>();
        else k.cycles += (Static ? 12 : 8) + ea_cycles<M, 1>();
    }
    Ops::prefetch(c);
}

// --- Shifts and rotates.

enum Shift { kAs, kLs, kRox, kRo };

// Moves one bit per pass, so that carry, overflow and X come out right for any count, including
// those above the operand size. d must arrive cut to S bytes, or a right shift would bring foreign
// bits down into the result.
template <int T, bool Left, int S>
inline uint32_t shift(Status& sr, uint32_t d, int count) {
    constexpr uint32_t msb = kMsb<S>, mask = kMask<S>;
    bool carry = false, overflow = false, x = sr.x != 0;
    for (int i = 0; i < count; i++) {
        if constexpr (Left) {
            carry = (d & msb) != 0;
            // V records whether the sign changed at any step, not just between start and end. Byte
            // 0x40 shifted left twice ends as 0 with the sign it began with, yet V is set.
            if constexpr (T == kAs) overflow |= ((d ^ (d << 1)) & msb) != 0;
            d <<= 1;
            if constexpr (T == kRox) d |= x ? 1 : 0;
            if constexpr (T == kRo) d |= carry ? 1 : 0;
            d &= mask;
        } else {
            carry = (d & 1) != 0;
            uint32_t top = 0;
            if constexpr (T == kAs) top = d & msb;
            if constexpr (T == kRox) top = x ? msb : 0;
            if constexpr (T == kRo) top = carry ? msb : 0;
            d = (d >> 1) | top;
        }
        // Updated after the pass has used the old X, so each bit that leaves enters again one step
        // later.
        if constexpr (T == kRox) x = carry;
    }
    set_nz<S>(sr, d);
    sr.v = overflow;
    // A zero count can only come from a register. It leaves X alone and clears C, except for ROXL
    // and ROXR, which copy X into C.
    if (count == 0) {
        sr.c = T == kRox ? sr.x : 0;
    } else {
        sr.c = carry;
        // The plain rotates do not change X.
        if constexpr (T != kRo) sr.x = carry;
    }
    return d;
}

// Shift or rotate Dy by an immediate count (1..8) or by Dx modulo 64.
template <int T, bool Left, int S, bool RegCount>
void op_shift_reg(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // A register count may reach 63 and is not limited to the operand size; LSL.B by 40 gives 0
    // and costs 6 + 80 = 86 cycles.
    int count = RegCount ? static_cast<int>(k.r[reg_x(op)] & 63) : (reg_x(op) ? reg_x(op) : 8);
    uint32_t r = shift<T, Left, S>(k.sr, k.r[reg_y(op)] & kMask<S>, count);
    write_dn<S>(k, reg_y(op), r);
    k.cycles += (S == 4 ? 8 : 6) + 2 * count;
    Ops::prefetch(c);
}

// Shift or rotate a memory word by one.
template <int T, bool Left, int M>
void op_shift_mem(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t addr = 0;
    uint32_t d = read_ea<M, 2>(c, reg_y(op), addr);
    write_back<M, 2>(c, reg_y(op), addr, shift<T, Left, 2>(k.sr, d, 1));
    k.cycles += 8 + ea_cycles<M, 2>();
    Ops::prefetch(c);
}

// --- Branches.

// Bcc, BRA (CC 0) and BSR (CC 1) with an 8-bit displacement, or a 16-bit one when it is 0.
template <int CC>
void op_bcc(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // Taken before any extension word is fetched, since displacements count from the word after
    // the opcode. With k.pc at 0x1000, a displacement of 0xFE gives 0x1002 - 2, a branch to
    // itself.
    uint32_t base = k.pc + 2;
    uint32_t disp = static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF));
    bool word = (op & 0xFF) == 0;
    if constexpr (CC == 1) {
        if (word) disp = static_cast<uint32_t>(static_cast<int16_t>(Ops::ext(c)));
        // Read after the optional word, so that the subroutine returns past it, whereas the target
        // uses the earlier base.
        Ops::push32(c, k.pc + 2);
        k.cycles += 18;
        return Ops::jump(c, base + disp);
    } else {
        if (CC == 0 || condition(k.sr, CC)) {
            if (word) disp = static_cast<uint32_t>(static_cast<int16_t>(Ops::ext(c)));
            k.cycles += 10;
            return Ops::jump(c, base + disp);
        }
        // An untaken branch still has to consume its displacement word, or that word would be
        // executed as the next instruction.
        if (word) Ops::ext(c);
        k.cycles += word ? 12 : 8;
        Ops::prefetch(c);
    }
}

template <int CC>
void op_dbcc(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t base = k.pc + 2;
    uint32_t disp = static_cast<uint32_t>(static_cast<int16_t>(Ops::ext(c)));
    // A true condition ends the loop without changing the counter.
    if (condition(k.sr, CC)) {
        k.cycles += 12;
        return Ops::prefetch(c);
    }
    uint32_t& d = k.r[reg_y(op)];
    // The counter is the low word only, and the loop ends when it passes from 0 to 0xFFFF.
    // Starting from 3, the body runs four times.
    uint32_t w = (d - 1) & 0xFFFF;
    d = (d & 0xFFFF0000u) | w;
    if (w == 0xFFFF) {
        k.cycles += 14;
        return Ops::prefetch(c);
    }
    k.cycles += 10;
    Ops::jump(c, base + disp);
}

// --- System and control.

template <int M>
void op_move_from_sr(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t addr = 0;
    if constexpr (M != kDn) read_ea<M, 2>(c, reg_y(op), addr);
    write_back<M, 2>(c, reg_y(op), addr, Ops::get_sr(k));
    k.cycles += M == kDn ? 6 : 8 + ea_cycles<M, 2>();
    Ops::prefetch(c);
}

template <bool SR, int M>
void op_move_to_sr(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    // Precedes the operand read, so a refused MOVE (A0)+,SR does not step A0.
    if (SR && !k.sr.s) return Ops::privilege(c);
    uint32_t v = read_ea<M, 2>(c, reg_y(op));
    if constexpr (SR) Ops::put_sr(c, static_cast<uint16_t>(v));
    else Ops::put_ccr(k, static_cast<uint16_t>(v));
    k.cycles += 12 + ea_cycles<M, 2>();
    Ops::prefetch(c);
}

// CHK <ea>,Dn: traps when Dn (a signed word) is below 0 or above the operand. N tells which; the
// other flags are undefined in the manual: we clear V and C and set Z from Dn.
template <int M>
void op_chk(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    int32_t bound = sext<2>(read_ea<M, 2>(c, reg_y(op)));
    int32_t d = sext<2>(k.r[reg_x(op)]);
    k.cycles += 10 + ea_cycles<M, 2>();
    k.sr.z = d == 0;
    k.sr.v = 0;
    k.sr.c = 0;
    // Both limits are inclusive: with a bound of 10, the value 10 passes, 11 traps with N clear
    // and -1 traps with N set. A negative bound makes every value trap.
    if (d < 0 || d > bound) {
        k.sr.n = d < 0;
        return Ops::exception(c, 6, k.pc + 2, 30);
    }
    k.sr.n = 0;
    Ops::prefetch(c);
}

// The low four bits pick one of sixteen vectors, so TRAP #3 uses vector 35.
inline void op_trap(Processor& c, uint16_t op) { Ops::exception(c, static_cast<uint16_t>(32 + (op & 15)), Ops::k(c).pc + 2, 34); }

inline void op_trapv(Processor& c, uint16_t) {
    Core& k = Ops::k(c);
    if (k.sr.v) return Ops::exception(c, 7, k.pc + 2, 34);
    k.cycles += 4;
    Ops::prefetch(c);
}

inline void op_link(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t disp = static_cast<uint32_t>(static_cast<int16_t>(Ops::ext(c)));
    Ops::push32(c, k.r[8 + reg_y(op)]);
    // An must be set after the push and before the displacement is added, so that it points at its
    // own saved value. With A7 at 0x2000, LINK A6,#-8 leaves A6 at 0x1FFC and A7 at 0x1FF4.
    k.r[8 + reg_y(op)] = k.r[15];
    k.r[15] += disp;
    k.cycles += 16;
    Ops::prefetch(c);
}

inline void op_unlk(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    uint32_t a = k.r[8 + reg_y(op)];
    uint32_t v = Ops::rl(c, a);
    // A7 is set before An, so UNLK A7 ends with the value read from the stack.
    k.r[15] = a + 4;
    k.r[8 + reg_y(op)] = v;
    k.cycles += 12;
    Ops::prefetch(c);
}

// MOVE An,USP (ToUsp) and MOVE USP,An
template <bool ToUsp>
void op_move_usp(Processor& c, uint16_t op) {
    Core& k = Ops::k(c);
    if (!k.sr.s) return Ops::privilege(c);
    // In supervisor mode A7 is the supervisor's stack pointer, so the user's one is reached
    // through k.usp.
    if constexpr (ToUsp) k.usp = k.r[8 + reg_y(op)];
    else k.r[8 + reg_y(op)] = k.usp;
    k.cycles += 4;
    Ops::prefetch(c);
}

inline void op_reset(Processor& c, uint16_t) {
    Core& k = Ops::k(c);
    if (!k.sr.s) return Ops::privilege(c);
    Ops::reset_instruction(c);
    k.cycles += 132;
    Ops::prefetch(c);
}

inline void op_nop(Processor& c, uint16_t) {
    Ops::k(c).cycles += 4;
    Ops::prefetch(c);
}

inline void op_stop(Processor& c, uint16_t) {
    Core& k = Ops::k(c);
    if (!k.sr.s) return Ops::privilege(c);
    uint16_t v = Ops::ext(c);
    k.cycles += 4;
    // The prefetch precedes the stop, and the new status word is handed to Ops::stop, not written
    // here.
    Ops::prefetch(c);
    Ops::stop(c, v);
}

inline void op_rte(Processor& c, uint16_t) {
    Core& k = Ops::k(c);
    if (!k.sr.s) return Ops::privilege(c);
    // Both values are popped before SR is replaced, because the new SR may return to user mode,
    // where A7 is a different stack.
    uint16_t sr = static_cast<uint16_t>(Ops::pop16(c));
    uint32_t pc = Ops::pop32(c);
    Ops::put_sr(c, sr);
    k.cycles += 20;
    Ops::jump(c, pc);
    Ops::rte_done(c);
}

inline void op_rts(Processor& c, uint16_t) {
    Core& k = Ops::k(c);
    uint32_t pc = Ops::pop32(c);
    k.cycles += 16;
    Ops::jump(c, pc);
}

inline void op_rtr(Processor& c, uint16_t) {
    Core& k = Ops::k(c);
    uint16_t ccr = static_cast<uint16_t>(Ops::pop16(c));
    uint32_t pc = Ops::pop32(c);
    // Only the condition codes are restored from the popped word, which is why RTR needs no
    // supervisor check.
    Ops::put_ccr(k, ccr);
    k.cycles += 20;
    Ops::jump(c, pc);
}

inline void op_illegal(Processor& c, uint16_t op) { Ops::illegal(c, op); }
inline void op_line_a(Processor& c, uint16_t op) { Ops::line_a(c, op); }
inline void op_line_f(Processor& c, uint16_t op) { Ops::line_f(c, op); }

}  // namespace m68k
