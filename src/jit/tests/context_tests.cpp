// Dispatch through the code tables, the return check, the shared direct maps, safe points and the
// string and cache-line helpers, with plain C++ functions standing in for translated code.
#include <gtest/gtest.h>

#include "test_bus.hpp"

#include <vector>

#include "jit/context.hpp"
#include "jit/runtime_errors.hpp"

namespace {

using recomp::Context;
using jit::EntryRow;

// Each records which one ran in r3 and what resume value it was given in r4.
template <std::uint32_t Id>
void mark(Context* c) {
    c->regs.gpr[3] = Id;
    c->regs.gpr[4] = c->current_entry;
}

// A translated function that returns to where r5 says.
void returns_to_r5(Context* c) {
    ++c->regs.gpr[6];
    c->next_pc = c->regs.gpr[5];
}

TEST(Dispatch, DirectMapAndBinarySearchBothFindTheFirstRow) {
    static const EntryRow rows[] = {
        {0x100, mark<1>, 0},     {0x100, mark<2>, 0},   {0x102, mark<3>, 0x102},
        {0xFFFFC, mark<4>, 0},   {0x100000, mark<5>, 0}, {0x100000, mark<6>, 0},
        {0xFFF00100, mark<7>, 0x44},
    };
    jit_test::TestBus bus;
    Context c(bus, rows);
    struct Case {
        std::uint32_t address;
        std::uint32_t id;  // 0: none
    } cases[] = {{0x100, 1}, {0x102, 3}, {0xFFFFC, 4}, {0x100000, 5}, {0xFFF00100, 7}, {0x104, 0}, {0x101, 0}, {0, 0}};
    for (const Case& k : cases) {
        const EntryRow* row = c.find_code(k.address);
        if (!k.id) {
            EXPECT_EQ(row, nullptr) << std::hex << k.address;
            EXPECT_THROW(c.enter(k.address), recomp::MissingCode);
            continue;
        }
        ASSERT_NE(row, nullptr) << std::hex << k.address;
        c.enter(k.address);
        EXPECT_EQ(c.regs.gpr[3], k.id) << std::hex << k.address;
        EXPECT_EQ(c.regs.gpr[4], row->resume);
        EXPECT_EQ(c.current_row, row);
    }
}

TEST(Dispatch, RunOnceClearsRunningAndRunFromStartsAtBlockRows) {
    static const EntryRow rows[] = {{0x100, mark<1>, 0}};
    static const EntryRow blocks[] = {{0x200, nullptr, 0x200}, {0x200, returns_to_r5, 0x200}};
    jit_test::TestBus bus;
    Context c(bus, rows);
    c.run(0x100, false);
    EXPECT_FALSE(c.running);
    EXPECT_EQ(c.regs.gpr[3], 1u);

    c.set_block_rows(blocks);
    c.regs.gpr[5] = 0x300;  // no code there: the endless loop ends
    try {
        c.run(0x200, true);
        FAIL();
    } catch (const recomp::MissingCode& e) {
        EXPECT_EQ(e.address, 0x300u);
    }
    EXPECT_EQ(c.regs.gpr[6], 1u);
    EXPECT_EQ(c.current_entry, 0x200u);
    EXPECT_FALSE(c.running);
}

TEST(Dispatch, FollowReturn) {
    static const EntryRow rows[] = {{0x500, returns_to_r5, 0}};
    jit_test::TestBus bus;
    Context c(bus, rows);

    // Already where expected: no dispatch, even when the stack holds the address too.
    c.next_pc = 0x1000;
    c.call_stack[0] = 0x1000;
    c.call_depth = 1;
    EXPECT_FALSE(c.follow_return(0x1000));
    // An outer frame's return address: the caller returns as well, without a dispatch.
    c.next_pc = 0x1000;
    EXPECT_TRUE(c.follow_return(0x2000));
    EXPECT_EQ(c.regs.gpr[6], 0u);
    // Code at the return target runs until it comes back to the expected place.
    c.next_pc = 0x500;
    c.regs.gpr[5] = 0x2000;
    EXPECT_FALSE(c.follow_return(0x2000));
    EXPECT_EQ(c.regs.gpr[6], 1u);
    // Only the stored part of a deep stack is searched.
    c.call_depth = 5000;
    c.call_stack[4095] = 0x3000;
    c.next_pc = 0x3000;
    EXPECT_TRUE(c.follow_return(0x2000));
    c.call_depth = 0;
    // No code at the target.
    c.next_pc = 0x600;
    EXPECT_THROW(c.follow_return(0x2000), recomp::MissingCode);
    // A guest that keeps returning elsewhere: 64 dispatches, then the error.
    c.regs.pc = 0x00012300;
    c.next_pc = 0x500;
    c.regs.gpr[5] = 0x500;
    c.regs.gpr[6] = 0;
    try {
        c.follow_return(0x00012350);
        FAIL();
    } catch (const recomp::GuestError& e) {
        EXPECT_STREQ(e.what(), "00012300: returned to 00000500, expected 00012350");
    }
    EXPECT_EQ(c.regs.gpr[6], 64u);
}

TEST(Dispatch, DirectMapsAreSharedAndTheCacheKeepsSixteen) {
    static std::vector<std::vector<EntryRow>> tables(17, std::vector<EntryRow>{{0x100, mark<1>, 0}});
    jit_test::TestBus bus;
    Context first(bus, tables[0]);
    Context again(bus, tables[0]);
    EXPECT_EQ(first.direct_map, again.direct_map);
    for (int i = 1; i < 17; ++i) Context other(bus, tables[i]);  // the seventeenth drops the first
    Context later(bus, tables[0]);
    EXPECT_NE(later.direct_map, first.direct_map);
    first.enter(0x100);  // the old map is still the first context's own
    EXPECT_EQ(first.regs.gpr[3], 1u);
    EXPECT_EQ(first.direct_map.use_count(), 2);  // first and again
}

TEST(Dispatch, SafePointCallbacksRunInOrderAtTheNextTick) {
    jit_test::TestBus bus;
    Context c(bus, {});
    c.cycles = 500;
    c.deadline = 10000;
    std::vector<std::pair<int, std::uint32_t>> calls;
    c.at_safe_point([&](std::uint32_t a) { calls.push_back({1, a}); });
    c.at_safe_point([&](std::uint32_t a) { calls.push_back({2, a}); });
    EXPECT_EQ(c.deadline, 500u);
    c.slow_tick(0x1234);
    EXPECT_EQ(calls, (std::vector<std::pair<int, std::uint32_t>>{{1, 0x1234}, {2, 0x1234}}));
    EXPECT_FALSE(c.safe_point_pending());
    c.slow_tick(0x1238);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(Memory, StringsWrapAndLinesAreZeroedWordByWord) {
    jit_test::TestBus bus;
    bus.watch_pages();
    Context c(bus, {});
    auto ram = bus.ram();
    const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    std::copy(std::begin(bytes), std::end(bytes), ram.begin() + 0x1000);
    c.regs.gpr[0] = 0xFFFFFFFF;
    c.load_string(31, 0x1000, 5);
    EXPECT_EQ(c.regs.gpr[31], 0x11223344u);
    EXPECT_EQ(c.regs.gpr[0], 0x55000000u);

    c.store_string(31, 0x2FFE, 5);  // crosses a page: both are marked
    EXPECT_EQ(ram[0x2FFE], 0x11);
    EXPECT_EQ(ram[0x3002], 0x55);
    EXPECT_EQ(bus.pages()[2], 1);
    EXPECT_EQ(bus.pages()[3], 1);

    std::fill(ram.begin() + 0x4000, ram.begin() + 0x4040, 0xEE);
    bus->write_limit32 = 0x4010;  // the upper half of the line goes through the bus
    c.zero_line(0x401F);
    for (int i = 0; i < 0x20; ++i) EXPECT_EQ(ram[0x4000 + i], 0) << i;
    EXPECT_EQ(ram[0x4020], 0xEE);
    EXPECT_EQ(bus.slow_writes(), 4u);
    EXPECT_EQ(bus.pages()[4], 1);

    c.regs.gpr[9] = 0x12345678;
    c.load_string(9, 0x1000, 0);
    EXPECT_EQ(c.regs.gpr[9], 0x12345678u);
}

TEST(Context, ResetValuesAndTakeState) {
    jit_test::TestBus bus;
    Context a(bus, {});
    EXPECT_EQ(a.regs.pvr, 0x00071202u);
    EXPECT_EQ(a.regs.pc, 0xFFF00100u);
    EXPECT_EQ(a.regs.msr, 0x40u);
    EXPECT_EQ(a.block_budget, ~0ull - 1);
    EXPECT_EQ(a.cycle_limit, ~0ull);
    EXPECT_EQ(a.tbl_step, 1u);
    EXPECT_EQ(a.dec_fires_at, 1u);
    EXPECT_EQ(bus->now.fn(bus->now.context), 0u);
    a.cycles = 77;
    EXPECT_EQ(bus->now.fn(bus->now.context), 77u);
    bus->after_io();
    EXPECT_EQ(a.scheduler_due, 0u);
    EXPECT_EQ(a.deadline, 77u);

    jit_test::TestBus other_bus;
    Context b(other_bus, {});
    a.regs.gpr[7] = 7;
    a.call_depth = 2;
    a.call_stack[1] = 0x444;
    a.exception_returns = {0x900};
    b.take_state_of(a);
    EXPECT_EQ(b.regs.gpr[7], 7u);
    EXPECT_EQ(b.call_stack[1], 0x444u);
    EXPECT_EQ(b.cycles, 77u);
    EXPECT_EQ(b.deadline, 77u);
    EXPECT_EQ(b.exception_returns, a.exception_returns);
    EXPECT_EQ(b.bus, &*other_bus);
}

TEST(Context, TheDriversScanFindsTheBusPointer) {
    jit_test::TestBus bus;
    Context c(bus, {});
    auto* words = reinterpret_cast<const std::uint64_t*>(static_cast<const void*>(&c));
    std::size_t found = 0;
    for (std::size_t i = 0; i < sizeof(Context) / 8; ++i)
        if (words[i] == reinterpret_cast<std::uintptr_t>(&*bus)) {
            found = i * 8;
            break;
        }
    EXPECT_EQ(found, 664u);
    EXPECT_EQ(static_cast<void*>(static_cast<recomp::ContextBlock*>(&c)), static_cast<void*>(&c));
}

}  // namespace
