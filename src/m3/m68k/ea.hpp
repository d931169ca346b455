// Effective addresses: the twelve addressing modes as compile-time indexes, the address each
// computes (taking its extension words from the prefetch queue), operand reads and writes, and the
// cycles each mode adds to an instruction.
#pragma once

#include "m3/m68k/core.hpp"
#include "m3/m68k/flags.hpp"

namespace m68k {

enum Mode : int {
    kDn = 0,   // Dn
    kAn = 1,   // An
    kAi = 2,   // (An)
    kPi = 3,   // (An)+
    kPd = 4,   // -(An)
    kDi = 5,   // d16(An)
    kIx = 6,   // d8(An,Xn)
    kAw = 7,   // abs.w
    kAl = 8,   // abs.l
    kPcDi = 9, // d16(PC)
    kPcIx = 10,// d8(PC,Xn)
    kIm = 11,  // #imm
    kModes = 12,
};

// The index of the mode in an opcode's 6-bit field (mode bits 5..3, register bits 2..0); -1 for
// the unused codes.
constexpr int mode_index(int field) {
    int m = (field >> 3) & 7, r = field & 7;
    if (m < 7) return m;
    return r <= 4 ? 7 + r : -1;
}

// Classes of modes the instructions accept, as bit sets of Mode.
constexpr uint32_t bit(int m) { return 1u << m; }
constexpr uint32_t kAll = 0xFFF;
constexpr uint32_t kData = kAll & ~bit(kAn);
constexpr uint32_t kMemory = kData & ~bit(kDn);
constexpr uint32_t kControl = bit(kAi) | bit(kDi) | bit(kIx) | bit(kAw) | bit(kAl) | bit(kPcDi) | bit(kPcIx);
constexpr uint32_t kAlterable = kAll & ~(bit(kPcDi) | bit(kPcIx) | bit(kIm));
constexpr uint32_t kDataAlt = kData & kAlterable;
constexpr uint32_t kMemAlt = kMemory & kAlterable;
constexpr uint32_t kControlAlt = kControl & kAlterable;

constexpr bool is_memory(int m) { return m >= kAi && m != kIm; }

// Cycles the mode adds to an operand fetch (the manual's effective-address table).
template <int M, int S>
constexpr int32_t ea_cycles() {
    constexpr int32_t bw[kModes] = {0, 0, 4, 4, 6, 8, 10, 8, 12, 8, 10, 4};
    constexpr int32_t l[kModes] = {0, 0, 8, 8, 10, 12, 14, 12, 16, 12, 14, 8};
    return S == 4 ? l[M] : bw[M];
}

// The brief extension word's index: register (D or A), sign-extended word or whole long, plus the
// signed 8-bit displacement. The 68000 ignores the scale bits.
inline uint32_t index_offset(const Core& k, uint16_t ext) {
    uint32_t x = k.r[(ext >> 12) & 15];
    if (!(ext & 0x800)) x = static_cast<uint32_t>(static_cast<int16_t>(x));
    return x + static_cast<uint32_t>(static_cast<int8_t>(ext & 0xFF));
}

// Post-increment and pre-decrement step: a byte access through A7 keeps the stack even.
template <int S>
constexpr uint32_t step(int reg) {
    return S == 1 && reg == 7 ? 2 : S;
}

// The operand address of a memory mode (not Dn, An or #imm).
template <int M, int S>
inline uint32_t ea_address(Processor& c, int reg) {
    Core& k = Ops::k(c);
    if constexpr (M == kAi) {
        return k.r[8 + reg];
    } else if constexpr (M == kPi) {
        uint32_t a = k.r[8 + reg];
        k.r[8 + reg] = a + step<S>(reg);
        return a;
    } else if constexpr (M == kPd) {
        k.r[8 + reg] -= step<S>(reg);
        return k.r[8 + reg];
    } else if constexpr (M == kDi) {
        uint32_t base = k.r[8 + reg];
        return base + static_cast<uint32_t>(static_cast<int16_t>(Ops::ext(c)));
    } else if constexpr (M == kIx) {
        uint32_t base = k.r[8 + reg];
        uint16_t e = Ops::ext(c);
        return base + index_offset(k, e);
    } else if constexpr (M == kAw) {
        return static_cast<uint32_t>(static_cast<int16_t>(Ops::ext(c)));
    } else if constexpr (M == kAl) {
        return Ops::ext32(c);
    } else if constexpr (M == kPcDi) {
        uint32_t base = k.pc + 2;
        return base + static_cast<uint32_t>(static_cast<int16_t>(Ops::ext(c)));
    } else if constexpr (M == kPcIx) {
        uint32_t base = k.pc + 2;
        uint16_t e = Ops::ext(c);
        return base + index_offset(k, e);
    } else {
        return 0;  // register and immediate modes have no address; the decode table never asks
    }
}

// Reads an operand of S bytes (zero-extended); `address` receives the memory address for a
// read-modify-write.
template <int M, int S>
inline uint32_t read_ea(Processor& c, int reg, uint32_t& address) {
    Core& k = Ops::k(c);
    if constexpr (M == kDn) {
        return k.r[reg] & kMask<S>;
    } else if constexpr (M == kAn) {
        return k.r[8 + reg] & kMask<S>;
    } else if constexpr (M == kIm) {
        if constexpr (S == 4) return Ops::ext32(c);
        else return Ops::ext(c) & kMask<S>;
    } else {
        address = ea_address<M, S>(c, reg);
        return Ops::rd<S>(c, address);
    }
}

template <int M, int S>
inline uint32_t read_ea(Processor& c, int reg) {
    uint32_t a;
    return read_ea<M, S>(c, reg, a);
}

// Writes the low S bytes of a data register, leaving the rest.
template <int S>
inline void write_dn(Core& k, int reg, uint32_t v) {
    k.r[reg] = (k.r[reg] & ~kMask<S>) | (v & kMask<S>);
}

// Writes an operand to a register or to an address already computed by read_ea.
template <int M, int S>
inline void write_back(Processor& c, int reg, uint32_t address, uint32_t v) {
    Core& k = Ops::k(c);
    if constexpr (M == kDn) write_dn<S>(k, reg, v);
    else if constexpr (M == kAn) k.r[8 + reg] = v;
    else Ops::wr<S>(c, address, v);
}

// Computes the address (for memory modes) and writes.
template <int M, int S>
inline void write_ea(Processor& c, int reg, uint32_t v) {
    if constexpr (M == kDn || M == kAn) {
        write_back<M, S>(c, reg, 0, v);
    } else {
        uint32_t a = ea_address<M, S>(c, reg);
        Ops::wr<S>(c, a, v);
    }
}

}  // namespace m68k
