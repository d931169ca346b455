// The 68000's condition-code rules: how each class of operation sets X, N, Z, V and C, and the
// sixteen conditions. Sizes are in bytes (1, 2, 4).
#pragma once

#include <cstdint>

#include "m3/m68k/processor.hpp"

namespace m68k {

template <int S>
constexpr uint32_t kMsb = S == 1 ? 0x80u : S == 2 ? 0x8000u : 0x80000000u;
template <int S>
constexpr uint32_t kMask = S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu;

template <int S>
constexpr int32_t sext(uint32_t v) {
    if constexpr (S == 1) return static_cast<int8_t>(v);
    else if constexpr (S == 2) return static_cast<int16_t>(v);
    else return static_cast<int32_t>(v);
}

template <int S>
inline void set_nz(Status& sr, uint32_t r) {
    sr.n = (r & kMsb<S>) != 0;
    sr.z = (r & kMask<S>) == 0;
}

// MOVE, the logical operations, CLR, TST, EXT, SWAP, MULx: N and Z from the result, V and C clear.
template <int S>
inline void logic_flags(Status& sr, uint32_t r) {
    set_nz<S>(sr, r);
    sr.v = 0;
    sr.c = 0;
}

// d + s + x; all five flags (X = C). With `extended`, Z is only ever cleared (ADDX).
template <int S, bool extended = false>
inline uint32_t add_flags(Status& sr, uint32_t s, uint32_t d, uint32_t x) {
    uint32_t r = (d + s + x) & kMask<S>;
    sr.v = (((s ^ r) & (d ^ r)) & kMsb<S>) != 0;
    sr.c = sr.x = (((s & d) | (~r & (s | d))) & kMsb<S>) != 0;
    sr.n = (r & kMsb<S>) != 0;
    if constexpr (extended) {
        if (r) sr.z = 0;
    } else {
        sr.z = r == 0;
    }
    return r;
}

// d - s - x; all five flags (X = C). With `extended`, Z is only ever cleared (SUBX, NEGX).
template <int S, bool extended = false>
inline uint32_t sub_flags(Status& sr, uint32_t s, uint32_t d, uint32_t x) {
    uint32_t r = (d - s - x) & kMask<S>;
    sr.v = (((s ^ d) & (r ^ d)) & kMsb<S>) != 0;
    sr.c = sr.x = (((s & ~d) | (r & ~d) | (s & r)) & kMsb<S>) != 0;
    sr.n = (r & kMsb<S>) != 0;
    if constexpr (extended) {
        if (r) sr.z = 0;
    } else {
        sr.z = r == 0;
    }
    return r;
}

// CMP, CMPA, CMPI, CMPM: as a subtraction, X untouched.
template <int S>
inline void cmp_flags(Status& sr, uint32_t s, uint32_t d) {
    uint32_t r = (d - s) & kMask<S>;
    sr.v = (((s ^ d) & (r ^ d)) & kMsb<S>) != 0;
    sr.c = (((s & ~d) | (r & ~d) | (s & r)) & kMsb<S>) != 0;
    set_nz<S>(sr, r);
}

// BCD. The 68000's adder corrects each digit that carried or went above 9 and reports the decimal
// carry in X and C. N follows the result's top bit and V is set when the correction turned the
// top bit on (ABCD) or off (SBCD, NBCD); the manual leaves both undefined and these are our rule.
inline uint32_t abcd(Status& sr, uint32_t s, uint32_t d) {
    uint32_t x = sr.x ? 1 : 0;
    uint32_t ss = s + d + x;
    uint32_t bc = ((s & d) | (~ss & s) | (~ss & d)) & 0x88;
    uint32_t dc = (((ss + 0x66) ^ ss) & 0x110) >> 1;
    uint32_t corf = (bc | dc) - ((bc | dc) >> 2);
    uint32_t rr = ss + corf;
    sr.c = sr.x = ((bc | (ss & ~rr)) >> 7) & 1;
    sr.v = ((~ss & rr) >> 7) & 1;
    sr.n = (rr >> 7) & 1;
    if (rr & 0xFF) sr.z = 0;
    return rr & 0xFF;
}

inline uint32_t sbcd(Status& sr, uint32_t s, uint32_t d) {
    uint32_t x = sr.x ? 1 : 0;
    uint32_t dd = d - s - x;
    uint32_t bc = ((~d & s) | (dd & ~d) | (dd & s)) & 0x88;
    uint32_t corf = bc - (bc >> 2);
    uint32_t rr = dd - corf;
    sr.c = sr.x = ((bc | (~dd & rr)) >> 7) & 1;
    sr.v = ((dd & ~rr) >> 7) & 1;
    sr.n = (rr >> 7) & 1;
    if (rr & 0xFF) sr.z = 0;
    return rr & 0xFF;
}

// The sixteen conditions of Bcc, DBcc and Scc.
inline bool condition(const Status& sr, int cc) {
    bool c = sr.c != 0, z = sr.z != 0, n = sr.n != 0, v = sr.v != 0;
    switch (cc & 15) {
        case 0: return true;
        case 1: return false;
        case 2: return !c && !z;
        case 3: return c || z;
        case 4: return !c;
        case 5: return c;
        case 6: return !z;
        case 7: return z;
        case 8: return !v;
        case 9: return v;
        case 10: return !n;
        case 11: return n;
        case 12: return n == v;
        case 13: return n != v;
        case 14: return !z && n == v;
        default: return z || n != v;
    }
}

}  // namespace m68k
