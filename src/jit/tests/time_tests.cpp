// The time base and decrementer from the cycle count, the slow tick's interrupts and deadline,
// and guest exception handlers entered and left on the native stack.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include "jit/context.hpp"
#include "jit/runtime_errors.hpp"

namespace {

using recomp::Context;
using jit::EntryRow;

// A handler that counts itself in r20 + vector/0x100 and returns with rfi to SRR0.
template <std::uint32_t Vector>
void handler(Context* c) {
    ++c->regs.gpr[20 + Vector / 0x100 % 10];
    c->return_from_exception();
}

void no_rfi(Context*) {}

// An outer handler that takes a nested trap whose handler returns straight to the outer resume.
void outer_handler(Context* c) {
    c->regs.gpr[10] = c->regs.srr0;  // the outer resume address
    c->take_exception(0x700, 0x5000, 0x20000, 0x5004);
    ADD_FAILURE() << "the nested rfi did not unwind the outer handler";
}

void inner_handler(Context* c) {
    c->regs.srr0 = c->regs.gpr[10];
    c->return_from_exception();
}

const EntryRow handler_rows[] = {
    {0x00000500, no_rfi, 0},
    {0xFFF00500, handler<0x500>, 0},
    {0xFFF00700, inner_handler, 0},
    {0xFFF00900, handler<0x900>, 0},
    {0xFFF00C00, outer_handler, 0},
};

TEST(TimeBase, CyclesToTicksAndBack) {
    jit_test::TestBus bus;
    Context c(bus, {});
    c.cycles = 332;
    EXPECT_EQ(c.time_base(), 33u);
    EXPECT_EQ(c.regs.time_base_value, 33u);
    EXPECT_EQ(c.cycle_of_time_base(33), 332u);
    EXPECT_EQ(c.cycle_of_time_base(1), 11u);
    EXPECT_EQ(c.cycle_of_time_base(0), 0u);

    c.deadline = 1000;
    EXPECT_EQ(c.read_tbl(), 34u);
    EXPECT_EQ(c.read_tbl(), 35u) << "each read moves the time base on by the step";
    EXPECT_EQ(c.deadline, c.cycles);

    c.write_tbu(0x12);
    c.write_tbl(0x100);
    EXPECT_EQ(c.time_base(), 0x1200000100ull);
    c.cycles += 3320;
    EXPECT_EQ(c.time_base(), 0x1200000100ull + 330);
}

TEST(Decrementer, WritesAndWhenTheyFire) {
    jit_test::TestBus bus;
    Context c(bus, {});
    c.cycles = 3320;  // T = 330
    c.write_dec(0);
    EXPECT_EQ(c.dec_fires_at, 331u);
    EXPECT_FALSE(c.dec_pending);
    c.cycles = 3320 + 11;  // T = 331
    c.slow_tick(0x100);
    EXPECT_TRUE(c.dec_pending) << "fired at T + 1";
    EXPECT_EQ(c.dec_fires_at, 331u + 0x100000000ull);

    Context d(bus, {});
    d.write_dec(1000);
    d.cycles = 3320;
    EXPECT_EQ(d.read_dec(), 1000u - 330);
    d.write_dec(0xFFFFFFFF);  // was non-negative: pending at once
    EXPECT_TRUE(d.dec_pending);
    EXPECT_EQ(d.dec_fires_at, 330u + (1ull << 33));

    Context e(bus, {});
    e.write_dec(0x80000000);  // from 0, non-negative: pending
    e.dec_pending = false;
    e.write_dec(0x80000000);  // already negative: nothing new
    EXPECT_FALSE(e.dec_pending);
}

TEST(SlowTick, InterruptsWaitForEEAndTheExternalOneComesFirst) {
    jit_test::TestBus bus;
    Context c(bus, handler_rows);
    c.dec_pending = true;
    c.regs.msr = 0x40;
    c.slow_tick(0x1000);
    EXPECT_TRUE(c.dec_pending) << "EE clear: still pending";
    EXPECT_EQ(c.deadline, 11u) << "the decrementer's next firing, not the pending one";

    c.regs.msr = 0x8040;
    bus->pending = 0x01;
    bus->enabled = 0x01;
    c.slow_tick(0x1000);
    EXPECT_EQ(c.regs.gpr[25], 1u);
    EXPECT_EQ(c.regs.gpr[29], 0u);
    EXPECT_EQ(c.external_interrupts, 1u);
    EXPECT_EQ(c.regs.srr0, 0x1000u);
    EXPECT_EQ(c.regs.srr1, 0x8040u);
    EXPECT_EQ(c.regs.msr, 0x8040u) << "rfi put SRR1's EE back";

    bus->pending = 0;
    c.slow_tick(0x1004);
    EXPECT_EQ(c.regs.gpr[29], 1u);
    EXPECT_FALSE(c.dec_pending);
    EXPECT_EQ(c.decrementer_interrupts, 1u);

    bus->pending = 0x100;  // above the low eight: can't be masked
    bus->enabled = 0;
    c.slow_tick(0x1008);
    EXPECT_EQ(c.regs.gpr[25], 2u);
}

TEST(SlowTick, BudgetLimitAndDeadline) {
    jit_test::TestBus bus;
    Context c(bus, {});
    c.cycles = 100;
    c.dec_fires_at = 1000;  // cycle 10061
    c.slow_tick(0x10);
    EXPECT_EQ(c.deadline, (1000ull * 332 + 32) / 33);
    c.cycle_limit = 5000;
    c.slow_tick(0x10);
    EXPECT_EQ(c.deadline, 5000u);
    c.block_budget = 10;
    c.block_count = 7;
    c.slow_tick(0x10);
    EXPECT_EQ(c.deadline, 104u) << "three blocks left";
    c.at_safe_point(nullptr);
    c.at_safe_point([&](std::uint32_t) { c.at_safe_point([](std::uint32_t) {}); });
    c.slow_tick(0x10);
    EXPECT_EQ(c.deadline, 101u) << "a callback queued again looks at the next block";

    c.block_count = 11;
    EXPECT_THROW(c.slow_tick(0x20), recomp::OutOfBudget);
    c.block_count = 0;
    c.cycles = 5000;
    EXPECT_THROW(c.slow_tick(0x20), recomp::OutOfBudget);
}

TEST(Exceptions, HandlersWithoutRfiAndNestedReturns) {
    jit_test::TestBus bus;
    Context c(bus, handler_rows);
    c.regs.msr = 0;  // no exception prefix: the vector is the low address
    try {
        c.take_exception(0x500, 0x2000, 0, 0x2000);
        FAIL();
    } catch (const recomp::GuestError& e) {
        EXPECT_STREQ(e.what(), "00000500: exception handler returned without rfi");
    }
    EXPECT_TRUE(c.pending_exception_returns().empty());
    EXPECT_THROW(c.take_exception(0x900, 0x2000, 0, 0x2000), recomp::MissingCode);

    // sc's entry, whose handler traps; the trap's rfi goes to the outer resume and unwinds both.
    c.regs.msr = 0x40;
    c.call_depth = 3;
    c.take_exception(0xC00, 0x3004, 0, 0x3004);
    EXPECT_TRUE(c.pending_exception_returns().empty());
    EXPECT_EQ(c.call_depth, 3u);
    EXPECT_EQ(c.regs.srr1 & 0x20000, 0x20000u) << "the inner entry's trap flag";
}

}  // namespace
