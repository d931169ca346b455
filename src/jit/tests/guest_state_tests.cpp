// The processor's saved section: its layout, the FPSCR class settled on saving, what loading
// clears, the refusal of short and mistagged input, and a whole board's state round-tripped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jit/frame_timing.hpp"
#include "jit/game_hooks.hpp"
#include "jit/guest_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/state/state.hpp"

namespace {

using recomp::Context;

const m3::RomSet& empty_roms() {
    static const m3::RomSet roms;
    return roms;
}

void fill(Context& c, std::uint32_t salt) {
    for (std::uint32_t i = 0; i < 32; ++i) {
        c.regs.gpr[i] = salt * 0x01010101u + i;
        c.regs.fpr[i] = 0x4000000000000000ull + salt + i;
    }
    c.regs.cr = 0x24000000 + salt;
    c.regs.lr = 0x1234 + salt;
    c.regs.pc = 0x10000 + salt * 4;
    c.regs.msr = 0x8000;
    c.regs.sr[5] = salt;
    c.regs.bat[15] = 0xFFF00000 + salt;
    c.regs.spr976[6] = salt * 3;
    c.regs.reservation_address = 0x800 + salt;
    c.regs.reservation_valid = true;
    c.block_count = 1000 + salt;
    c.cycles = 123456789 + salt;
    c.next_pc = 0x2000 + salt;
    c.external_interrupts = 5 + salt;
    c.decrementer_interrupts = 7 + salt;
    c.scheduler_due = 200000000 + salt;
    c.time_base_offset = 99 + salt;
    c.dec_value = 0x80000000u + salt;
    c.dec_written_at = 111 + salt;
    c.dec_fires_at = 222 + salt;
    c.dec_pending = true;
}

std::vector<std::uint8_t> save(Context& c) {
    m3::State s;
    recomp::transfer_state(c, s);
    return s.out;
}

template <class T>
T at(const std::vector<std::uint8_t>& v, std::size_t offset) {
    T x;
    std::memcpy(&x, v.data() + offset, sizeof x);
    return x;
}

struct Guest {
    static const m3::RomSet& no_roms() {
        static const m3::RomSet roms;
        return roms;
    }
    std::unique_ptr<jit::Bus> bus = std::make_unique<jit::Bus>(no_roms());
    Context c{*bus, {}};
};

TEST(GuestState, SectionLayout) {
    Guest g;
    fill(g.c, 3);
    std::vector<std::uint8_t> v = save(g.c);
    ASSERT_EQ(v.size(), 718u);
    EXPECT_EQ(std::memcmp(v.data(), "ppc", 4), 0);
    EXPECT_EQ(at<std::uint32_t>(v, 4 + 0), g.c.regs.gpr[0]);
    EXPECT_EQ(at<std::uint32_t>(v, 4 + 31 * 4), g.c.regs.gpr[31]);
    EXPECT_EQ(at<std::uint64_t>(v, 4 + 128 + 8), g.c.regs.fpr[1]);
    EXPECT_EQ(at<std::uint32_t>(v, 4 + 392), g.c.regs.lr);
    EXPECT_EQ(at<std::uint32_t>(v, 4 + 404), g.c.regs.pc);
    EXPECT_EQ(at<std::uint32_t>(v, 4 + 528 + 60), g.c.regs.bat[15]);
    EXPECT_EQ(at<std::uint32_t>(v, 4 + 636), g.c.regs.reservation_address);
    EXPECT_EQ(v[644], 1);
    EXPECT_EQ(at<std::uint64_t>(v, 645), 1002u);  // the counter less one
    EXPECT_EQ(at<std::uint64_t>(v, 653), g.c.cycles);
    EXPECT_EQ(at<std::uint32_t>(v, 661), g.c.next_pc);
    EXPECT_EQ(at<std::uint64_t>(v, 681), g.c.scheduler_due);
    EXPECT_EQ(at<std::uint32_t>(v, 697), g.c.dec_value);
    EXPECT_EQ(at<std::uint64_t>(v, 709), g.c.dec_fires_at);
    EXPECT_EQ(v[717], 1);
}

TEST(GuestState, SavingSettlesTheFprfClass) {
    struct Case {
        double value;
        std::uint32_t kind;
        std::uint32_t bits;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1e-39, 2, 0x14000},  {1e-39, 1, 0x04000},   {-1e-39, 2, 0x18000},
        {-0.0, 1, 0x12000},   {-0.0, 2, 0x12000},    {0.0, 1, 0x02000},
        {inf, 1, 0x05000},    {-inf, 2, 0x09000},    {std::nan(""), 1, 0x11000},
        {-2.5, 1, 0x08000},   {1e-310, 1, 0x14000},  {1.0, 2, 0x04000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.value << " kind " << k.kind);
        Guest g;
        g.c.regs.fpscr = 0xFFFFFFFFu;
        std::memcpy(&g.c.regs.fprf_value, &k.value, 8);
        g.c.regs.fprf_kind = k.kind;
        std::vector<std::uint8_t> v = save(g.c);
        EXPECT_EQ(at<std::uint32_t>(v, 4 + 400), (0xFFFFFFFFu & ~0x1F000u) | k.bits);
        EXPECT_EQ(g.c.regs.fprf_kind, 0u);
    }
    Guest g;  // nothing owed: FPSCR as it stands
    g.c.regs.fpscr = 0x0001F0FF;
    EXPECT_EQ(at<std::uint32_t>(save(g.c), 4 + 400), 0x0001F0FFu);
}

TEST(GuestState, LoadingLeavesNoCallOpen) {
    Guest a;
    fill(a.c, 9);
    std::vector<std::uint8_t> v = save(a.c);

    Guest b;
    b.c.call_depth = 17;
    b.c.current_entry = 4;
    b.c.exception_returns = {0x100, 0x200};
    bool called = false;
    b.c.at_safe_point([&](std::uint32_t) { called = true; });
    b.c.regs.fprf_kind = 1;
    // A loop restart of b's own run still waits for its check at the loop head.
    b.c.restart_taken = true;
    b.c.taken_back_blocks = 3;
    b.c.taken_back_cycles = 4;
    m3::State in(v.data(), v.size());
    recomp::transfer_state(b.c, in);
    EXPECT_EQ(in.pos, v.size());
    // The loaded guest passes its loop head with its own time, as the saved one would.
    recomp::check_loop_restart(b.c);
    EXPECT_EQ(b.c.cycles, a.c.cycles);
    EXPECT_EQ(b.c.call_depth, 0u);
    EXPECT_EQ(b.c.current_entry, 0u);
    EXPECT_TRUE(b.c.exception_returns.empty());
    EXPECT_FALSE(b.c.safe_point_pending());
    EXPECT_FALSE(called);
    EXPECT_EQ(b.c.regs.fprf_kind, 0u);
    EXPECT_EQ(b.c.deadline, b.c.cycles);
    EXPECT_EQ(b.c.block_count, a.c.block_count - 1);
    EXPECT_EQ(std::memcmp(&b.c.regs, &a.c.regs, recomp::register_block_size), 0);
    EXPECT_TRUE(b.c.regs.reservation_valid);
    EXPECT_EQ(b.c.dec_value, a.c.dec_value);
    EXPECT_TRUE(b.c.dec_pending);
    // The resumed block counts itself again; then the state saves as it was.
    ++b.c.block_count;
    EXPECT_EQ(save(b.c), v);
}

TEST(GuestState, ShortOrMistaggedInputFails) {
    Guest a;
    fill(a.c, 1);
    std::vector<std::uint8_t> v = save(a.c);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<std::uint8_t> wrong = v;
    wrong[0] = 'q';
    const Case cases[] = {
        {"one byte short", {v.begin(), v.end() - 1}, "save state: ends early"},
        {"short in the registers", {v.begin(), v.begin() + 100}, "save state: ends early"},
        {"wrong tag", wrong, "save state: expected ppc"},
        {"no bytes", {}, "save state: expected ppc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Guest b;
        m3::State in(k.bytes.data(), k.bytes.size());
        try {
            recomp::transfer_state(b.c, in);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
}

TEST(GuestState, BoardStateRoundTripsWithTheGuestInIt) {
    Guest ga;
    fill(ga.c, 5);
    m3::Bus bus_a(empty_roms());
    recomp::FrameTiming ta(166000000, bus_a);
    bus_a.tile_regs[2] = 12;
    ta.advance_to(3 * ta.cycles_per_frame + ta.lead_in + 20 * ta.cycles_per_line);
    ga.c.cycles = 3 * ta.cycles_per_frame + ta.lead_in + 20 * ta.cycles_per_line + 5;
    bus_a.ram[0x1234] = 0x5A;
    m3::State out;
    recomp::transfer_board_state(out, ga.c, ta, bus_a);
    EXPECT_EQ(std::memcmp(out.out.data(), "quarrend save state 1", 22), 0);
    EXPECT_EQ(std::memcmp(out.out.data() + 22, "ppc", 4), 0);
    EXPECT_EQ(std::memcmp(out.out.data() + 22 + 718, "frame timing", 13), 0);

    Guest gb;
    m3::Bus bus_b(empty_roms());
    recomp::FrameTiming tb(166000000, bus_b);
    m3::State in(out.out.data(), out.out.size());
    recomp::transfer_board_state(in, gb.c, tb, bus_b);
    EXPECT_EQ(bus_b.ram[0x1234], 0x5A);
    EXPECT_EQ(tb.frames, 3u);
    EXPECT_EQ(tb.line, 21u);
    ++gb.c.block_count;
    m3::State again;
    recomp::transfer_board_state(again, gb.c, tb, bus_b);
    EXPECT_EQ(again.out, out.out);

    // Loading checks the frame against the loaded cycle count.
    std::vector<std::uint8_t> bad = out.out;
    std::uint64_t far = 0;
    std::memcpy(&bad[22 + 653], &far, 8);
    Guest gc;
    m3::Bus bus_c(empty_roms());
    recomp::FrameTiming tc(166000000, bus_c);
    m3::State bad_in(bad.data(), bad.size());
    EXPECT_THROW(recomp::transfer_board_state(bad_in, gc.c, tc, bus_c), std::runtime_error);
}

}  // namespace
