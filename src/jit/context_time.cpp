// The guest's time base and decrementer, derived from the cycle count; the slow tick that
// translated code calls when the count reaches the deadline; exception entry and rfi, which run
// guest handlers on the native stack.
#include <algorithm>

#include "jit/context.hpp"
#include "jit/exception_return.hpp"
#include "jit/runtime_errors.hpp"

namespace recomp {

namespace {

// 166 MHz cycles to the 16.5 MHz time base, in integers only.
std::uint64_t ticks_of_cycles(std::uint64_t cycles) { return cycles * 33 / 332; }

constexpr std::uint32_t msr_ee = 0x8000;
constexpr std::uint32_t msr_ip = 0x40;

}  // namespace

std::uint64_t Context::time_base() {
    regs.time_base_value = ticks_of_cycles(cycles) + time_base_offset;
    return regs.time_base_value;
}

std::uint32_t Context::read_tbl() {
    // Each read moves time on by tbl_step, so reads within one cycle can differ; the deadline is
    // pulled in because the offset shifts the decrementer's cycle.
    time_base_offset += tbl_step;
    deadline = cycles;
    return static_cast<std::uint32_t>(time_base());
}

void Context::write_tbl(std::uint32_t value) {
    deadline = cycles;
    std::uint64_t t = time_base();
    // Solves for the offset that gives the written value now. At 33 ticks, writing 10 stores 10 -
    // 33, which wraps as unsigned and adds back to 10.
    time_base_offset = ((t & 0xFFFFFFFF00000000ull) | value) - ticks_of_cycles(cycles);
}

void Context::write_tbu(std::uint32_t value) {
    deadline = cycles;
    std::uint64_t t = time_base();
    time_base_offset = ((std::uint64_t{value} << 32) | (t & 0xFFFFFFFFull)) - ticks_of_cycles(cycles);
}

std::uint32_t Context::read_dec() {
    std::uint64_t t = time_base();
    // Counts down one per tick modulo 2^32: 100 written at tick 1000 reads 70 at 1030 and
    // 0xFFFFFFFF at 1101.
    return dec_value + static_cast<std::uint32_t>(dec_written_at) - static_cast<std::uint32_t>(t);
}

void Context::write_dec(std::uint32_t value) {
    // Taken before dec_value is replaced: if the old count was still non-negative, writing a
    // negative one raises the interrupt at once.
    std::uint32_t zero_point = dec_value + static_cast<std::uint32_t>(dec_written_at);
    std::uint64_t t = time_base();
    dec_value = value;
    dec_written_at = t;
    dec_fires_at = t + value + 1;
    if (value & 0x80000000u) dec_fires_at += 0x100000000ull;
    bool was_non_negative = static_cast<std::int32_t>(zero_point - static_cast<std::uint32_t>(t)) >= 0;
    if (was_non_negative && (value & 0x80000000u)) dec_pending = true;
    deadline = cycles;
}

std::uint64_t Context::cycle_of_time_base(std::uint64_t t) const {
    if (static_cast<std::int64_t>(t - time_base_offset) <= 0) return 0;
    // Rounds up to the first cycle that shows the tick: for one tick, 364 / 33 gives 11, and 11
    // cycles make one tick while 10 make none.
    return ((t - time_base_offset) * 332 + 32) / 33;
}

bool Context::external_interrupt_pending() const {
    // The low eight sources count only when enabled; a higher pending bit counts regardless.
    return ((bus->pending & bus->enabled) & 0xFF) != 0 || bus->pending > 0xFF;
}

void Context::slow_tick(std::uint32_t address) {
    if (safe_point_callback && exception_returns.empty()) {
        // Moved out and cleared before the call, so the callback may register another and one that
        // throws is not run again.
        auto callback = std::move(safe_point_callback);
        safe_point_callback = nullptr;
        callback(address);
    }
    if (safe_point_exit && exception_returns.empty()) {
        auto exit = std::move(safe_point_exit);
        safe_point_exit = nullptr;
        exit(address);
    }
    if (block_count > block_budget || cycles >= cycle_limit) throw OutOfBudget(address);
    if (scheduler && cycles >= scheduler_due) scheduler_due = scheduler->advance(*this);

    std::uint64_t t = time_base();
    if (t >= dec_fires_at) {
        dec_pending = true;
        dec_fires_at += 0x100000000ull;
    }
    if (regs.msr & msr_ee) {
        if (external_interrupt_pending()) {
            ++external_interrupts;
            take_exception(0x500, address, 0, address);
        } else if (dec_pending) {
            // Cleared before the handler runs, so a decrementer interrupt raised during it is
            // kept.
            dec_pending = false;
            ++decrementer_interrupts;
            take_exception(0x900, address, 0, address);
        }
    }

    // Worked out after any handler has run, since it may have changed the cycles, MSR or
    // decrementer. Blocks left are counted as one cycle each, and the sum stops at the maximum
    // instead of wrapping.
    std::uint64_t next = cycles + 1;
    std::uint64_t left = block_count > block_budget ? 0 : block_budget - block_count;
    std::uint64_t limit = left > ~0ull - next ? ~0ull : next + left;
    limit = std::min(limit, cycle_limit);
    if (scheduler) limit = std::min(limit, scheduler_due);
    std::uint64_t u = 0;
    auto d = static_cast<std::int64_t>(dec_fires_at - time_base_offset);
    if (d > 0) u = std::min<std::uint64_t>(limit, (static_cast<std::uint64_t>(d) * 332 + 32) / 33);
    if ((regs.msr & msr_ee) && (external_interrupt_pending() || dec_pending)) u = next;
    deadline = std::max(u, next);
    if (safe_point_callback || safe_point_exit) deadline = next;
}

void Context::take_exception(std::uint32_t vector, std::uint32_t saved_address, std::uint32_t extra_bits,
                             std::uint32_t resume_address) {
    std::uint32_t old_msr = regs.msr;
    regs.srr1 = (old_msr & 0xFFFF) | extra_bits;
    regs.srr0 = saved_address;
    regs.msr = (old_msr & 0x11040) | ((old_msr >> 16) & 1);
    // With the prefix bit set the subtraction wraps to the high vectors: 0x500 becomes 0xFFF00500.
    std::uint32_t handler = (regs.msr & msr_ip) ? vector - 0x100000u : vector;

    exception_returns.push_back(resume_address);
    std::uint64_t position = exception_returns.size();
    std::uint64_t depth = call_depth;
    struct Unwind {
        Context* c;
        std::uint64_t position, depth;
        // Restores both stacks on a normal return and on exceptions, dropping entries that nested
        // handlers left above this one.
        ~Unwind() {
            c->exception_returns.resize(position - 1);
            c->call_depth = depth;
        }
    } unwind{this, position, depth};

    const jit::EntryRow* row = find_code(handler);
    if (!row) throw MissingCode(handler);
    try {
        call_row(row);
    } catch (const ExceptionReturn& back) {
        // An rfi to an outer exception's resume address carries a lower position and passes on to
        // the take_exception that pushed it.
        if (back.position != position) throw;
        return;
    }
    throw GuestError(handler, "exception handler returned without rfi");
}

void Context::return_from_exception() {
    regs.msr = (regs.msr & 0xFFFF008Cu) | (regs.srr1 & 0xFF73u);
    std::uint32_t target = regs.srr0 & ~3u;
    deadline = cycles;
    // Searched from the innermost, with positions counted from 1 as in take_exception. A target
    // that matches none, as when the handler changed srr0, is entered on the present native stack.
    for (std::size_t i = exception_returns.size(); i > 0; --i)
        if (exception_returns[i - 1] == target) throw ExceptionReturn{i};
    enter(target);
}

}  // namespace recomp
