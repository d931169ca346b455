// The helper entries. The memory, rounding and hook entries do their work here; the others forward
// to the run-time context. Narrow results are returned as uint32_t to match the IR's i32.
#include "jit/helpers.hpp"

#include <cmath>
#include <cstring>

#include "jit/context.hpp"
#include "jit/guest_errors.hpp"

namespace jit {

namespace {

using recomp::Context;

// Copies the bytes instead of casting the pointer, because a guest address needn't be aligned to
// four.
std::uint32_t load_be32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// Flags the 4096-byte pages a store touched, if the bus tracks them at all. The first and last
// byte are both marked since an unaligned store can straddle two pages: four bytes at 0x1FFE touch
// pages 1 and 2.
void mark(Bus& bus, std::uint32_t first, std::uint32_t size) {
    if (!bus.dirty_pages) return;
    bus.dirty_pages[first >> 12] = 1;
    bus.dirty_pages[(first + size - 1) >> 12] = 1;
}

// The limits in these readers are the last addresses at which the whole value still fits into 8 MB
// of RAM; higher ones go to the bus.
std::uint32_t qrd_read8(Context* c, std::uint32_t a) {
    return a <= 0x7FFFFF ? c->bus->ram[a] : c->bus->read8(a) & 0xFF;
}

std::uint32_t qrd_read16(Context* c, std::uint32_t a) {
    if (a <= 0x7FFFFE) return std::uint32_t{c->bus->ram[a]} << 8 | c->bus->ram[a + 1];
    return c->bus->read16(a) & 0xFFFF;
}

std::uint32_t qrd_read32(Context* c, std::uint32_t a) {
    return a <= 0x7FFFFC ? load_be32(c->bus->ram + a) : c->bus->read32(a);
}

// Each half picks RAM or the bus for itself, so a value that spans the end of RAM is split
// correctly between them.
std::uint64_t qrd_read64(Context* c, std::uint32_t a) {
    std::uint64_t high = qrd_read32(c, a);
    return high << 32 | qrd_read32(c, a + 4);
}

void qrd_write8(Context* c, std::uint32_t a, std::uint32_t v) {
    Bus& bus = *c->bus;
    // The bus supplies a separate limit for each width. Stores below it go straight to RAM and
    // must mark their pages here; the others are left wholly to the bus.
    if (a < bus.write_limit8) {
        bus.ram[a] = static_cast<std::uint8_t>(v);
        mark(bus, a, 1);
    } else {
        bus.write(a, v & 0xFF, 1);
    }
}

void qrd_write16(Context* c, std::uint32_t a, std::uint32_t v) {
    Bus& bus = *c->bus;
    if (a < bus.write_limit16) {
        bus.ram[a] = static_cast<std::uint8_t>(v >> 8);
        bus.ram[a + 1] = static_cast<std::uint8_t>(v);
        mark(bus, a, 2);
    } else {
        bus.write(a, v & 0xFFFF, 2);
    }
}

void qrd_write32(Context* c, std::uint32_t a, std::uint32_t v) {
    Bus& bus = *c->bus;
    if (a < bus.write_limit32) {
        std::uint32_t be = __builtin_bswap32(v);
        std::memcpy(bus.ram + a, &be, 4);
        mark(bus, a, 4);
    } else {
        bus.write(a, v, 4);
    }
}

void qrd_write64(Context* c, std::uint32_t a, std::uint64_t v) {
    qrd_write32(c, a, static_cast<std::uint32_t>(v >> 32));
    qrd_write32(c, a + 4, static_cast<std::uint32_t>(v));
}

void qrd_slow_tick(Context* c, std::uint32_t block) { c->slow_tick(block); }

std::uint32_t qrd_hook(Context* c, std::uint32_t block) {
    return c->hook ? c->hook(c, block, c->hook_data) : 0;
}

void qrd_call(Context* c, std::uint32_t target) { c->enter(target); }

std::uint32_t qrd_follow_return(Context* c, std::uint32_t expected) { return c->follow_return(expected) ? 1 : 0; }

void qrd_rfi(Context* c) { c->return_from_exception(); }

void qrd_missing(Context* c, std::uint32_t a) { recomp::throw_missing_code(*c, a); }

void qrd_unimplemented(Context* c, std::uint32_t a, std::uint32_t word) {
    recomp::guest_error_not_implemented(*c, a, word);
}

void qrd_invalid(Context* c, std::uint32_t a, std::uint32_t word) { recomp::guest_error_invalid(*c, a, word); }

void qrd_unknown_spr(Context* c, std::uint32_t a, std::uint32_t spr) { recomp::guest_error_spr(*c, a, spr); }

std::uint32_t qrd_read_tbl(Context* c) { return c->read_tbl(); }
std::uint32_t qrd_read_tbu(Context* c) { return static_cast<std::uint32_t>(c->time_base() >> 32); }
std::uint32_t qrd_read_dec(Context* c) { return c->read_dec(); }
void qrd_write_tbl(Context* c, std::uint32_t v) { c->write_tbl(v); }
void qrd_write_tbu(Context* c, std::uint32_t v) { c->write_tbu(v); }
void qrd_write_dec(Context* c, std::uint32_t v) { c->write_dec(v); }
void qrd_dcbz(Context* c, std::uint32_t a) { c->zero_line(a); }

void qrd_load_string(Context* c, std::uint32_t r, std::uint32_t a, std::uint32_t n) { c->load_string(r, a, n); }
void qrd_store_string(Context* c, std::uint32_t r, std::uint32_t a, std::uint32_t n) { c->store_string(r, a, n); }

// The trap hands over its own address where the system call below gives the next instruction's,
// matching PowerPC, where a trap's saved address is the trap itself.
void qrd_trap(Context* c, std::uint32_t a) { c->take_exception(0x700, a, 0x20000, a + 4); }
void qrd_system_call(Context* c, std::uint32_t a) { c->take_exception(0xC00, a + 4, 0, a + 4); }

// Converts a double to a 32-bit integer and returns it in the low word of a register image whose
// high word is 0xFFF80000. NaN gives the most negative integer, and values out of range give the
// nearest limit.
std::uint64_t qrd_fctiw(Context* c, std::uint64_t bits, std::uint32_t toward_zero) {
    double x;
    std::memcpy(&x, &bits, 8);
    if (std::isnan(x)) return 0xFFF8000080000000ull;
    // The low two bits of FPSCR choose nearest, towards zero, up or down. For 2.5 these give 2, 2,
    // 3 and 2.
    std::uint32_t mode = toward_zero ? 1 : c->regs.fpscr & 3;
    // From 2 to the 52nd on a double has no fraction, so there is nothing left to round.
    if (std::fabs(x) < 4503599627370496.0) {
        switch (mode) {
        case 0: x = std::nearbyint(x); break;  // the host's mode, which follows FPSCR
        case 1: x = std::trunc(x); break;
        case 2: x = std::ceil(x); break;
        default: x = std::floor(x); break;
        }
    }
    // The range is tested after rounding: 2147483647.4 rounded to nearest still fits and must not
    // be treated as too large.
    if (x < -2147483648.0) return 0xFFF8000080000000ull;
    if (x > 2147483647.0) return 0xFFF800007FFFFFFFull;
    // Going through uint32_t keeps a negative result from spreading its sign into the high word:
    // -1 gives 0xFFF80000FFFFFFFF.
    return 0xFFF8000000000000ull | static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
}

// Keeps the host's rounding mode in step with the guest's, which the nearest case of qrd_fctiw
// relies on.
void qrd_fpscr_written(Context* c) { recomp::set_host_rounding(c->regs.fpscr); }

template <class F>
void* entry(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

// The table is static, so the span stays valid for the life of the process. qrd_jump and qrd_call
// share one entry, as both simply enter the target.
std::span<const HelperSymbol> helper_symbols() {
    static const HelperSymbol table[] = {
        {"qrd_read8", entry(qrd_read8)},
        {"qrd_read16", entry(qrd_read16)},
        {"qrd_read32", entry(qrd_read32)},
        {"qrd_read64", entry(qrd_read64)},
        {"qrd_write8", entry(qrd_write8)},
        {"qrd_write16", entry(qrd_write16)},
        {"qrd_write32", entry(qrd_write32)},
        {"qrd_write64", entry(qrd_write64)},
        {"qrd_slow_tick", entry(qrd_slow_tick)},
        {"qrd_hook", entry(qrd_hook)},
        {"qrd_call", entry(qrd_call)},
        {"qrd_jump", entry(qrd_call)},
        {"qrd_follow_return", entry(qrd_follow_return)},
        {"qrd_rfi", entry(qrd_rfi)},
        {"qrd_missing", entry(qrd_missing)},
        {"qrd_unimplemented", entry(qrd_unimplemented)},
        {"qrd_invalid", entry(qrd_invalid)},
        {"qrd_unknown_spr", entry(qrd_unknown_spr)},
        {"qrd_read_tbl", entry(qrd_read_tbl)},
        {"qrd_read_tbu", entry(qrd_read_tbu)},
        {"qrd_read_dec", entry(qrd_read_dec)},
        {"qrd_write_tbl", entry(qrd_write_tbl)},
        {"qrd_write_tbu", entry(qrd_write_tbu)},
        {"qrd_write_dec", entry(qrd_write_dec)},
        {"qrd_dcbz", entry(qrd_dcbz)},
        {"qrd_load_string", entry(qrd_load_string)},
        {"qrd_store_string", entry(qrd_store_string)},
        {"qrd_trap", entry(qrd_trap)},
        {"qrd_system_call", entry(qrd_system_call)},
        {"qrd_fctiw", entry(qrd_fctiw)},
        {"qrd_fpscr_written", entry(qrd_fpscr_written)},
    };
    // A helper added or removed has to change this count too, which keeps the table in step with
    // the number the header promises.
    static_assert(std::size(table) == 31);
    return table;
}

}  // namespace jit
