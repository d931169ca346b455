// Reset, the run loop, the interrupt input and the 68000's exception processing: the frames it
// stacks and the cycles it takes (the manual's exception timing table).
#include "m3/m68k/core.hpp"

namespace m68k {

namespace {

// Exception vectors and their cycles.
constexpr uint16_t kVecAddressError = 3, kVecIllegal = 4, kVecZeroDivide = 5, kVecChk = 6,
                   kVecTrapv = 7, kVecPrivilege = 8, kVecTrace = 9, kVecLineA = 10, kVecLineF = 11,
                   kVecUninitialised = 15, kVecSpurious = 24, kVecAutovector = 24;
constexpr int32_t kCyclesGroup1 = 34;  // illegal, privilege, line A/F, trace
constexpr int32_t kCyclesAddressError = 50;
constexpr int32_t kCyclesInterrupt = 44;
constexpr int32_t kCyclesIdle = 4;  // one step of a stopped or halted core

}  // namespace

Processor::Processor(Model model) : model_(model) {}
Processor::~Processor() = default;

uint16_t Ops::get_sr(const Core& k) {
    const Status& s = k.sr;
    return static_cast<uint16_t>((s.t1 ? 0x8000 : 0) | (s.t0 ? 0x4000 : 0) | (s.s ? 0x2000 : 0) |
                                 (s.m ? 0x1000 : 0) | ((s.mask & 7) << 8) | (s.x ? 0x10 : 0) |
                                 (s.n ? 8 : 0) | (s.z ? 4 : 0) | (s.v ? 2 : 0) | (s.c ? 1 : 0));
}

void Ops::put_ccr(Core& k, uint16_t v) {
    Status& s = k.sr;
    s.x = (v >> 4) & 1;
    s.n = (v >> 3) & 1;
    s.z = (v >> 2) & 1;
    s.v = (v >> 1) & 1;
    s.c = v & 1;
}

void Ops::put_sr(Processor& c, uint16_t v) {
    Core& k = c.k_;
    bool was_super = k.sr.s != 0;
    bool super = (v & 0x2000) != 0;
    if (was_super != super) {
        if (super) {
            k.usp = k.r[15];
            k.r[15] = k.isp;
        } else {
            k.isp = k.r[15];
            k.r[15] = k.usp;
        }
    }
    // The 68000 has no T0 or M bit: writes clear them.
    k.sr.t1 = (v >> 15) & 1;
    k.sr.t0 = 0;
    k.sr.s = super;
    k.sr.m = 0;
    k.sr.mask = (v >> 8) & 7;
    put_ccr(k, v);
    if (k.ipl > k.sr.mask) k.flags |= kFlagCheckIrq;
    if (was_super != super) c.did_change_mode(super);
}

void Ops::enter_supervisor(Processor& c) {
    Core& k = c.k_;
    if (!k.sr.s) {
        k.usp = k.r[15];
        k.r[15] = k.isp;
        k.sr.s = 1;
        c.did_change_mode(true);
    }
    k.sr.t1 = 0;
    k.sr.t0 = 0;
}

void Ops::exception(Processor& c, uint16_t vector, uint32_t pc, int32_t cycles) {
    Core& k = c.k_;
    c.will_take_exception(vector);
    uint16_t sr = get_sr(k);
    enter_supervisor(c);
    push32(c, pc);
    push16(c, sr);
    k.cycles += cycles;
    jump(c, rl(c, static_cast<uint32_t>(vector) * 4));
    c.did_take_exception(vector);
}

void Ops::illegal(Processor& c, uint16_t op) {
    Core& k = c.k_;
    k.flags &= ~kFlagTrace;  // the instruction never ran, so it is not traced
    c.did_execute_illegal(op);
    exception(c, kVecIllegal, k.pc0, kCyclesGroup1);
}

void Ops::line_a(Processor& c, uint16_t op) {
    Core& k = c.k_;
    k.flags &= ~kFlagTrace;
    c.did_execute_line_a(op);
    exception(c, kVecLineA, k.pc0, kCyclesGroup1);
}

void Ops::line_f(Processor& c, uint16_t op) {
    Core& k = c.k_;
    k.flags &= ~kFlagTrace;
    c.did_execute_line_f(op);
    exception(c, kVecLineF, k.pc0, kCyclesGroup1);
}

void Ops::privilege(Processor& c) {
    Core& k = c.k_;
    k.flags &= ~kFlagTrace;
    k.cycles = 0;
    exception(c, kVecPrivilege, k.pc0, kCyclesGroup1);
}

// Group 0: the fourteen-byte frame (status word, access address, instruction word, SR, PC). A
// second address error while stacking it is a double fault and halts the core.
void Ops::address_error(Processor& c, const AddressError& e) {
    Core& k = c.k_;
    k.flags &= ~kFlagTrace;
    k.cycles = kCyclesAddressError;
    c.did_address_error(e.address);
    try {
        c.will_take_exception(kVecAddressError);
        uint16_t sr = get_sr(k);
        enter_supervisor(c);
        push32(c, e.pc);
        push16(c, sr);
        push16(c, k.ird);
        push32(c, e.address);
        push16(c, e.ssw);
        jump(c, rl(c, kVecAddressError * 4));
        c.did_take_exception(kVecAddressError);
    } catch (const AddressError&) {
        k.flags |= kFlagHalted;
        k.flags &= ~(kFlagStopped | kFlagTrace);
        c.did_halt();
    }
}

void Ops::interrupt(Processor& c, uint8_t level) {
    Core& k = c.k_;
    c.interrupt_taken(level);
    uint16_t vector;
    switch (k.irq_mode) {
        case 0: vector = static_cast<uint16_t>(kVecAutovector + level); break;
        case 1: vector = c.read_interrupt_vector(level) & 0xFF; break;
        case 2: vector = kVecSpurious; break;
        default: vector = kVecUninitialised; break;
    }
    uint16_t sr = get_sr(k);
    enter_supervisor(c);
    k.sr.mask = level;
    k.flags &= ~kFlagStopped;
    c.will_take_exception(vector);
    push32(c, k.pc);
    push16(c, sr);
    k.cycles += kCyclesInterrupt;
    jump(c, rl(c, static_cast<uint32_t>(vector) * 4));
    c.did_take_exception(vector);
}

void Ops::stop(Processor& c, uint16_t sr) {
    put_sr(c, sr);
    c.k_.flags |= kFlagStopped;
    c.did_stop(sr);
}

void Ops::reset_instruction(Processor& c) { c.did_execute_reset(); }

void Ops::rte_done(Processor& c) { c.did_return_from_exception(); }

void Processor::reset() {
    Core& k = k_;
    // The clock and the interrupt mode are the board's business, not the reset's.
    int64_t clock = k.clock;
    uint32_t irq_mode = k.irq_mode;
    k = Core{};
    k.clock = clock;
    k.irq_mode = irq_mode;
    k.sr.s = 1;
    k.sr.mask = 7;
    auto read32 = [&](uint32_t a) {
        uint32_t hi = read16_at_reset(a);
        return hi << 16 | read16_at_reset(a + 2);
    };
    k.r[15] = k.isp = read32(0) & ~1u;
    k.pc = read32(4) & ~1u;
    k.pc0 = k.pc;
    k.ird = Ops::fetch(*this, k.pc);
    k.irc = Ops::fetch(*this, k.pc + 2);
    k.flags = kFlagCheckIrq;
    did_reset();
}

void Processor::set_interrupt_level(uint8_t level) {
    level &= 7;
    if (level == k_.ipl) return;
    if (level == 7) k_.flags |= kFlagLevel7Edge;
    k_.ipl = level;
    k_.flags |= kFlagCheckIrq;
    did_change_level(level);
}

void Processor::set_pc(uint32_t address) {
    k_.pc = k_.pc0 = address & ~1u;
    k_.ird = Ops::fetch(*this, k_.pc);
    k_.irc = Ops::fetch(*this, k_.pc + 2);
}

uint16_t Processor::ccr() const { return Ops::get_sr(k_) & 0x1F; }
void Processor::set_ccr(uint16_t value) { Ops::put_ccr(k_, value); }
uint16_t Processor::sr() const { return Ops::get_sr(k_); }
void Processor::set_sr(uint16_t value) { Ops::put_sr(*this, value); }

// The run flags ahead of an instruction: trace, then interrupts, then the stopped and halted
// states. Returns true when the step went to one of them instead of an instruction.
bool Processor::service_flags() {
    Core& k = k_;
    if (k.flags & kFlagHalted) {
        k.cycles = kCyclesIdle;
        return true;
    }
    try {
        if (k.flags & kFlagTrace) {
            k.flags &= ~kFlagTrace;
            k.flags &= ~kFlagStopped;
            did_trace();
            Ops::exception(*this, kVecTrace, k.pc, kCyclesGroup1);
            return true;
        }
        if (k.flags & kFlagCheckIrq) {
            bool edge = (k.flags & kFlagLevel7Edge) != 0;
            k.flags &= ~(kFlagCheckIrq | kFlagLevel7Edge);
            k.polled = k.ipl;
            if (k.polled > k.sr.mask || (k.polled == 7 && edge)) {
                Ops::interrupt(*this, k.polled);
                return true;
            }
        }
    } catch (const AddressError& e) {
        Ops::address_error(*this, e);
        return true;
    }
    if (k.flags & kFlagStopped) {
        k.cycles = kCyclesIdle;
        return true;
    }
    return false;
}

inline void Processor::step(const Handler* table) {
    Core& k = k_;
    k.cycles = 0;
    if (k.flags && service_flags()) {
        int32_t n = k.cycles;
        k.cycles = 0;
        advance_clock(n);
        return;
    }
    k.pc0 = k.pc;
    if (k.sr.t1) k.flags |= kFlagTrace;
    uint16_t op = k.ird;
    try {
        table[op](*this, op);
    } catch (const AddressError& e) {
        Ops::address_error(*this, e);
    }
    int32_t n = k.cycles;
    k.cycles = 0;
    advance_clock(n);
}

void Processor::execute_one() { step(decode_table()); }

void Processor::execute_until(int64_t target) {
    Core& k = k_;
    const Handler* table = decode_table();
    while (k.clock < target) {
        // A stopped or halted core only waits: nothing can wake it before the call returns, so the
        // wait ends at the target in one go.
        if ((k.flags & kFlagHalted) ||
            ((k.flags & kFlagStopped) && !(k.flags & (kFlagTrace | kFlagCheckIrq)))) {
            int64_t left = target - k.clock;
            advance_clock(left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left));
            continue;
        }
        step(table);
    }
}

}  // namespace m68k
