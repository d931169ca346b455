// The core's internal primitives, shared by the effective addresses, the instruction semantics and
// the exception code: bus access with the address error, the prefetch queue, jumps and the
// exception entries. Only the m68k/ files include it.
#pragma once

#include "m3/m68k/processor.hpp"

namespace m68k {

// Function codes on the 68000's FC pins, as the address error's status word carries them.
enum : uint16_t { kFcUserData = 1, kFcUserProgram = 2, kFcSuperData = 5, kFcSuperProgram = 6 };

// An address error found inside an instruction; execute_one turns it into the exception. Thrown
// rather than returned because it can happen at any access and aborts the rest of the instruction.
struct AddressError {
    uint32_t address;
    uint16_t ssw;  // R/W (0x10: read), I/N (0x08: not an instruction fetch), function code
    uint32_t pc;   // the program counter the frame carries
};

using Handler = void (*)(Processor&, uint16_t);
const Handler* decode_table();  // decode.cpp, built once

constexpr uint32_t kAddressMask = 0xFFFFFF;

struct Ops {
    static Core& k(Processor& c) { return c.k_; }

    // --- Bus access.
    [[noreturn]] static void data_fault(Processor& c, uint32_t address, bool read) {
        Core& k = c.k_;
        uint16_t fc = k.sr.s ? kFcSuperData : kFcUserData;
        throw AddressError{address, static_cast<uint16_t>((read ? 0x10 : 0) | 0x08 | fc), k.pc + 2};
    }
    static uint8_t rb(Processor& c, uint32_t a) { return c.read8(a & kAddressMask); }
    [[gnu::always_inline]] static uint16_t rw(Processor& c, uint32_t a) {
        if (a & 1) data_fault(c, a, true);
        return c.read16(a & kAddressMask);
    }
    [[gnu::always_inline]] static uint32_t rl(Processor& c, uint32_t a) {
        if (a & 1) data_fault(c, a, true);
        uint32_t hi = c.read16(a & kAddressMask);
        return hi << 16 | c.read16((a + 2) & kAddressMask);
    }
    static void wb(Processor& c, uint32_t a, uint32_t v) { c.write8(a & kAddressMask, static_cast<uint8_t>(v)); }
    [[gnu::always_inline]] static void ww(Processor& c, uint32_t a, uint32_t v) {
        if (a & 1) data_fault(c, a, false);
        c.write16(a & kAddressMask, static_cast<uint16_t>(v));
    }
    [[gnu::always_inline]] static void wl(Processor& c, uint32_t a, uint32_t v) {
        if (a & 1) data_fault(c, a, false);
        c.write16(a & kAddressMask, static_cast<uint16_t>(v >> 16));
        c.write16((a + 2) & kAddressMask, static_cast<uint16_t>(v));
    }
    template <int S>
    static uint32_t rd(Processor& c, uint32_t a) {
        if constexpr (S == 1) return rb(c, a);
        else if constexpr (S == 2) return rw(c, a);
        else return rl(c, a);
    }
    template <int S>
    static void wr(Processor& c, uint32_t a, uint32_t v) {
        if constexpr (S == 1) wb(c, a, v);
        else if constexpr (S == 2) ww(c, a, v);
        else wl(c, a, v);
    }

    // An instruction word: a mapped page directly, anything else through the callback. Bit 0 is
    // dropped as the callbacks drop it: a loaded state can hold an odd pc.
    [[gnu::always_inline]] static uint16_t fetch(Processor& c, uint32_t a) {
        a &= kAddressMask;
        if (const uint8_t* p = c.fetch_[a >> 16]) {
            p += a & 0xFFFE;
            return static_cast<uint16_t>(p[0] << 8 | p[1]);
        }
        return c.read16(a);
    }

    // --- The prefetch queue. At an instruction boundary ird holds the opcode at pc and irc the
    // word after it; each extension word is taken from irc, which is refilled behind it.
    [[gnu::always_inline]] static uint16_t ext(Processor& c) {
        Core& k = c.k_;
        uint16_t v = k.irc;
        k.pc += 2;
        k.irc = fetch(c, k.pc + 2);
        return v;
    }
    [[gnu::always_inline]] static uint32_t ext32(Processor& c) {
        uint32_t hi = ext(c);
        return hi << 16 | ext(c);
    }
    // The end of every instruction that does not jump: the next opcode moves up.
    [[gnu::always_inline]] static void prefetch(Processor& c) {
        Core& k = c.k_;
        k.ird = k.irc;
        k.pc += 2;
        k.irc = fetch(c, k.pc + 2);
    }
    [[gnu::always_inline]] static void jump(Processor& c, uint32_t target) {
        Core& k = c.k_;
        if (target & 1) {
            uint16_t fc = k.sr.s ? kFcSuperProgram : kFcUserProgram;
            throw AddressError{target, static_cast<uint16_t>(0x10 | fc), target};
        }
        k.pc = target;
        k.ird = fetch(c, target);
        k.irc = fetch(c, target + 2);
    }

    // --- Stack (A7, the active stack pointer).
    static void push16(Processor& c, uint32_t v) {
        c.k_.r[15] -= 2;
        ww(c, c.k_.r[15], v);
    }
    static void push32(Processor& c, uint32_t v) {
        c.k_.r[15] -= 4;
        wl(c, c.k_.r[15], v);
    }
    static uint32_t pop16(Processor& c) {
        uint32_t v = rw(c, c.k_.r[15]);
        c.k_.r[15] += 2;
        return v;
    }
    static uint32_t pop32(Processor& c) {
        uint32_t v = rl(c, c.k_.r[15]);
        c.k_.r[15] += 4;
        return v;
    }

    // --- Status register and exceptions (core.cpp).
    static uint16_t get_sr(const Core& k);
    static void put_sr(Processor& c, uint16_t v);  // switches stacks, asks for an interrupt check
    static void put_ccr(Core& k, uint16_t v);
    static void enter_supervisor(Processor& c);
    // A group 1 or 2 exception: the six-byte frame with this PC, then the vector's handler.
    static void exception(Processor& c, uint16_t vector, uint32_t pc, int32_t cycles);
    static void illegal(Processor& c, uint16_t op);
    static void line_a(Processor& c, uint16_t op);
    static void line_f(Processor& c, uint16_t op);
    static void privilege(Processor& c);
    static void address_error(Processor& c, const AddressError& e);
    static void interrupt(Processor& c, uint8_t level);
    static void stop(Processor& c, uint16_t sr);
    static void reset_instruction(Processor& c);
    static void rte_done(Processor& c);
};

}  // namespace m68k
