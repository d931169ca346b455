// A remote's link run on this board: what the link routine sees as that cabinet (its link region,
// header, own variables, region image, inputs, seat and made slot; its net board; its budget), the
// slots of the last four counts fixed up oldest first, what the remote takes back, and this board
// left byte for byte as it was however the routine ends.
#include "run/remote/cabinets.hpp"

#include "jit/runtime_errors.hpp"
#include "remote_board.hpp"
#include "run/remote/world_image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using tools::remote::Cabinets;
using tools::remote::LinkArea;
using tools::remote::Remote;
namespace ram = tools::remote::ram;

namespace {

constexpr uint64_t kBoard = 2;
constexpr uint32_t kRecord = 0x1A8000;
constexpr uint32_t kLinkRoutine = 0x6D758;
constexpr uint32_t kL = 10;  // the remote's link count: the run makes count 11

enum class Ending { counted, same_count, skipped, guest_error };

// What the link routine saw, and how it ends.
struct Routine {
    Ending ending = Ending::counted;
    m3::Bus* bus = nullptr;
    std::vector<uint8_t> ram;
    uint8_t quiet = 0;
    m3::NetBoardDevice* net_board = nullptr;
    uint32_t msr = 0;
    uint64_t budget = 0, block_count = 0;
    bool called = false;
    int calls = 0;
    bool ticks = false;  // the routine passes a slow tick, as a long run does
};
Routine routine;

void link_routine(recomp::Context* c) {
    m3::Bus& bus = *routine.bus;
    routine.called = true;
    ++routine.calls;
    routine.ram.assign(bus.ram, bus.ram + m3::Bus::ram_size);
    routine.quiet = bus.quiet;
    routine.net_board = bus.net_board_override;
    routine.msr = c->regs.msr;
    routine.budget = c->cycle_limit - c->cycles;
    routine.block_count = c->block_count;
    // What the game's link routine leaves: an own variable and a plain byte of the link region,
    // the world's region, the first character entry, registers and time.
    bus.write32(0x140104, 0xAABBCCDD);
    bus.write8(0x140400, 0x5A);
    bus.write32(0x180010, 0x01020304);
    bus.write32(0x140218, 0x11223344);
    bus.write32(0x100038, 0x77777777);
    bus.write8(ram::camera + 100, 1);
    c->regs.gpr[3] = 0xDEAD;
    c->cycles += 1000;
    c->block_count += 5;
    if (routine.ticks) c->slow_tick(kLinkRoutine + 4);
    switch (routine.ending) {
    case Ending::counted: bus.write32(ram::count, bus.read32(ram::count) + 1); break;
    case Ending::same_count: break;
    case Ending::skipped: throw tools::remote::LinkSkipped{};
    case Ending::guest_error: throw recomp::GuestError(0x6D800, "bad store");
    }
}

// The task dispatcher of a count run before the link routine, noted in the calls.
std::vector<uint32_t> calls;
void dispatcher(recomp::Context*) { calls.push_back(0x492AC); }
void noted_link_routine(recomp::Context* c) {
    calls.push_back(kLinkRoutine);
    link_routine(c);
}

void camera_or_view(recomp::Context*) {}

const jit::EntryRow kRows[] = {
    {0x32578, camera_or_view, 0}, {0x33A6C, camera_or_view, 0}, {0x492AC, dispatcher, 0}, {kLinkRoutine, noted_link_routine, 0}};


// A net board that notes the cycles it is run to.
struct SteppedNetBoard final : remote_test::StubNetBoard {
    std::vector<uint64_t> steps;
    void run_until(uint64_t cycle) override { steps.push_back(cycle); }
};

uint32_t be32(const std::vector<uint8_t>& ram, uint32_t a) { return m3::Bus::load_be32(ram.data() + a); }
uint32_t slot_at(uint32_t k) { return ram::link_area + 0x100 + 0x200 * k; }

struct LinkRun : ::testing::Test {
    remote_test::RemoteBoard b{kRows};
    Cabinets& c = b.cabinets;
    Remote* r = nullptr;
    SteppedNetBoard its_net_board;

    void SetUp() override {
        routine = Routine{};
        routine.bus = b.bus.get();
        c.add_remote(kBoard, 0, {});
        r = c.find_remote(kBoard);
        r->net_board = &its_net_board;
        r->link_count = kL;
        // RAM with something everywhere the run patches.
        for (uint32_t a = 0x100000; a < 0x230000; a += 4) b.put32(a, a * 2654435761u);
        b.put32(ram::count, kL);
        b.put32(0x104400, 0);
    }
    // The remote's own state, each part unlike this board's.
    void give_remote_state() {
        r->link_copy.assign(b.ram() + ram::link_region, b.ram() + ram::link_region + ram::link_region_size);
        r->link_copy[0x300] ^= 0xFF;   // 0x140300: outgoing slot word 64, an own variable
        r->link_copy[0x8000] = 0x42;  // 0x148000
        r->own_before.assign(c.own_addresses.size(), 0);
        r->own_before[size_t(c.own_index(0x140113))] = 0xFF;  // only bit 0 is the cabinet's
        r->own_before[size_t(c.own_index(0x104008))] = 0x07;
        r->own_values = r->own_before;
        r->region_image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
        r->region_image[0x20] ^= 0x81;  // 0x180020
        r->own_changes[kL - 1] = {{size_t(c.own_index(0x104000)), 0x31}};
        r->own_changes[kL] = {{size_t(c.own_index(0x104001)), 0x32}};
        r->own_changes[kL + 1] = {{size_t(c.own_index(0x104002)), 0x33}};  // a count not reached
        r->own_changes_applied = kL - 1;
    }
};

TEST_F(LinkRun, TheRoutineRunsAsTheRemoteCabinet) {
    give_remote_state();
    const std::vector<uint8_t> before(b.ram(), b.ram() + m3::Bus::ram_size);
    struct Case {
        const char* name;
        bool made_header;
        bool keep_outgoing;
    } cases[] = {{"this board's header", false, false}, {"made header", true, false}, {"outgoing slot kept", false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        routine.ending = Ending::same_count;
        r->link_bytes.clear();
        std::array<uint8_t, 32> header{};
        for (uint32_t i = 0; i < 15; ++i) header[i] = uint8_t(0xA0 + i);
        if (k.made_header) r->link_bytes[kL] = header;
        r->keep_outgoing = k.keep_outgoing;
        b.context.regs.msr = 0x8040;
        // The made slot, as the slot maker makes it from the same state.
        Remote copy = *r;
        LinkArea expected_area = copy.link_area;
        c.record.clear();
        // Next to the remote's newest slot: the greatest count word, the lower slot on a tie.
        uint32_t newest = 0;
        for (uint32_t k = 1; k < 4; ++k)
            if (expected_area[119 + 128 * k] > expected_area[119 + 128 * newest]) newest = k;
        c.make_slot(copy, expected_area, tools::remote::read_link_area(*b.bus), kL + 1, 50, 256 + 512 * newest);
        const std::vector<uint8_t> link_copy = r->link_copy;
        const bool first = &k == &cases[0];

        c.link_run(*r, 50);
        ASSERT_TRUE(routine.called);
        const std::vector<uint8_t>& seen = routine.ram;
        EXPECT_EQ(seen[0x148000], 0x42);
        EXPECT_EQ(seen[0x180020], before[0x180020] ^ 0x81);
        EXPECT_EQ(seen[0x140113], (before[0x140113] & 0xFE) | 1);
        EXPECT_EQ(seen[0x104008], 0x07);
        if (first) {
            EXPECT_EQ(seen[0x104000], 0) << "a change of a count already applied is not made again";
            EXPECT_EQ(seen[0x104001], 0x32);
            EXPECT_EQ(seen[0x104002], 0) << "the change of a later count waits";
        }
        EXPECT_EQ(r->own_changes_applied, kL);
        EXPECT_EQ(be32(seen, 0x100100), 2u << 24 | 50);
        EXPECT_EQ(be32(seen, 0x100104), 50u & ~49u);
        EXPECT_EQ(be32(seen, 0x100108), 49u & ~50u);
        EXPECT_EQ(be32(seen, 0x104024), kRecord);
        EXPECT_EQ(seen[0x10065B], 3);
        EXPECT_EQ(be32(seen, 0x106008), 0x1062B4u);
        EXPECT_EQ(be32(seen, 0x100004), be32(before, 0x100004) + 1);
        EXPECT_EQ(be32(seen, 0x1000A4), be32(before, 0x1000A4) + 1);
        const uint32_t made = (0x100 + 0x200 * ((kL + 1) & 3)) / 4;
        EXPECT_EQ(be32(seen, kRecord), expected_area[made + 4]);
        // 0x140150-0x140153 are header bytes 7 to 10.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(seen[0x140150 + i], k.made_header ? header[7 + i] : before[0x140150 + i]) << i;
        for (uint32_t i = 0; i < ram::slot_words; ++i) {
            // Word 64 is an own variable: the remote's (0) whatever the made slot holds.
            const uint32_t want = i == 64           ? 0u
                                  : k.keep_outgoing ? m3::Bus::load_be32(link_copy.data() + 0x200 + 4 * i)
                                                    : expected_area[made + i];
            EXPECT_EQ(be32(seen, 0x140200 + 4 * i), want) << "outgoing slot word " << i;
        }
        EXPECT_FALSE(r->keep_outgoing);
        EXPECT_EQ(routine.quiet, 1);
        EXPECT_EQ(routine.net_board, &its_net_board);
        EXPECT_EQ(routine.msr & 0x8000, 0u);
        EXPECT_EQ(routine.budget, 30000000u);
        EXPECT_EQ(routine.block_count, 0u);
    }
}

// The board's frame events are due at its scheduler; a link run called from one of them (its frame
// end) must not run them again inside the guest call, nor move the board's time.
struct CountingScheduler final : recomp::Scheduler {
    int advances = 0;
    uint64_t advance(recomp::Context& c) override {
        ++advances;
        return c.cycles + 100;
    }
};

TEST_F(LinkRun, TheBoardsFrameEventsWaitOutTheRun) {
    CountingScheduler scheduler;
    b.context.scheduler = &scheduler;
    b.context.cycles = 5000;
    b.context.scheduler_due = 5000;  // due now: the frame end that asked for the run
    routine.ticks = true;
    c.link_run(*r, 7);
    EXPECT_TRUE(routine.called);
    EXPECT_EQ(scheduler.advances, 0);
    EXPECT_EQ(b.context.scheduler, &scheduler);
    EXPECT_EQ(b.context.scheduler_due, 5000u);
    EXPECT_EQ(b.context.cycles, 5000u);
    EXPECT_EQ(c.problem, "");
    b.context.scheduler = nullptr;
}

TEST_F(LinkRun, ThisBoardIsLeftAsItWasHoweverTheRoutineEnds) {
    struct Case {
        const char* name;
        Ending ending;
        bool rows;          // false: no code for the routine
        bool logging;       // a write log already running, with an entry of its own
        bool watch;         // a write watch over the camera record
        const char* problem;  // how the problem text ends, or empty
    } cases[] = {
        {"count made", Ending::counted, true, false, false, ""},
        {"count made, own log", Ending::counted, true, true, false, ""},
        {"count not made, watched", Ending::same_count, true, false, true, ""},
        {"skipped", Ending::skipped, true, true, true, ""},
        {"guest error", Ending::guest_error, true, false, false, "bad store (link error 0000002a, count 10)"},
        {"no code", Ending::counted, false, false, false, " (link error 0000002a, count 10)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto made = k.rows ? std::make_unique<remote_test::RemoteBoard>(kRows) : std::make_unique<remote_test::RemoteBoard>();
        remote_test::RemoteBoard& board = *made;
        routine = Routine{};
        routine.ending = k.ending;
        routine.bus = board.bus.get();
        m3::Bus& bus = *board.bus;
        for (uint32_t a = 0x100000; a < 0x230000; a += 4) board.put32(a, a * 40503u);
        board.put32(ram::count, kL);
        board.put32(0x106288, 0x2A);
        Cabinets& cab = board.cabinets;
        cab.add_remote(kBoard, 0, {});
        Remote& rem = *cab.find_remote(kBoard);
        rem.link_count = kL;
        rem.net_board = &its_net_board;
        rem.link_copy.assign(ram::link_region_size, 0x5C);
        rem.region_image.assign(ram::region_image_size, 0x3D);
        rem.own_values.assign(cab.own_addresses.size(), 0x11);
        rem.own_before = rem.own_values;
        if (k.logging) {
            bus.start_write_log();
            bus.write8(0x200000, 0x99);
        }
        static uint32_t watched = 0;
        watched = 0;
        if (k.watch) {
            bus.write_watch = {[](void*, uint32_t, uint32_t, uint32_t) { ++watched; }, nullptr};
            bus.watch_begin = ram::camera;
            bus.watch_end = ram::camera + ram::camera_size;
            bus.restore_write_limits();
        }
        for (uint32_t i = 0; i < 32; ++i) board.context.regs.gpr[i] = i * 3;
        board.context.regs.msr = 0x8040;
        board.context.cycles = 123456;
        board.context.block_count = 77;
        const recomp::ContextBlock context_before = board.context;
        const std::vector<uint8_t> ram_before(bus.ram, bus.ram + m3::Bus::ram_size);
        const std::vector<m3::Bus::LoggedByte> log_before = bus.write_log;
        const uint32_t limits_before[3] = {bus.write_limit8, bus.write_limit16, bus.write_limit32};

        cab.link_run(rem, 50);

        EXPECT_EQ(std::memcmp(bus.ram, ram_before.data(), m3::Bus::ram_size), 0);
        EXPECT_EQ(std::memcmp(&board.context.regs, &context_before.regs, sizeof context_before.regs), 0);
        EXPECT_EQ(board.context.cycles, context_before.cycles);
        EXPECT_EQ(board.context.cycle_limit, context_before.cycle_limit);
        EXPECT_EQ(board.context.block_count, context_before.block_count);
        EXPECT_EQ(board.context.taken_back_blocks, context_before.taken_back_blocks);
        EXPECT_EQ(bus.log_writes, k.logging);
        ASSERT_EQ(bus.write_log.size(), log_before.size());
        for (size_t i = 0; i < log_before.size(); ++i) EXPECT_EQ(bus.write_log[i].address, log_before[i].address);
        EXPECT_EQ(bus.write_limit8, limits_before[0]);
        EXPECT_EQ(bus.write_limit16, limits_before[1]);
        EXPECT_EQ(bus.write_limit32, limits_before[2]);
        EXPECT_EQ(bus.quiet, 0);
        EXPECT_EQ(bus.net_board_override, nullptr);
        EXPECT_FALSE(cab.linking);
        EXPECT_FALSE(cab.own_runner.active);
        if (k.watch) {
            EXPECT_EQ(watched, k.rows ? 1u : 0u) << "the routine's camera write only: undoing is no game write";
        }

        // What the remote takes back, however the run ended.
        EXPECT_EQ(rem.link_copy[0x8000], 0x5C) << "the link region as the run left it";
        EXPECT_EQ(rem.link_copy[0x150], ram_before[0x140150]) << "this board's header written back";
        if (k.rows) {
            EXPECT_EQ(rem.link_copy[0x400], 0x5A);
            EXPECT_EQ(m3::Bus::load_be32(&rem.link_copy[0x104]), 0xAABBCCDDu);
            // Own variables the run changed: 0x140104 in the link region is the remote's now, 0x100038
            // outside it only its before-byte.
            EXPECT_EQ(rem.own_values[size_t(cab.own_index(0x140104))], 0xAA);
            EXPECT_EQ(rem.own_values[size_t(cab.own_index(0x100038))], 0x11);
            EXPECT_EQ(rem.own_before[size_t(cab.own_index(0x100038))], 0x77);
            EXPECT_EQ(m3::Bus::load_be32(&rem.region_image[0x10]), 0x01020304u);
        }
        const bool counted = k.rows && k.ending == Ending::counted;
        EXPECT_EQ(rem.entry_count, counted ? kL + 2 : 0u);
        if (counted) {
            EXPECT_EQ(m3::Bus::load_be32(&rem.entry_bytes[0]), 0x11223344u);
        }
        EXPECT_EQ(rem.link_count, counted ? kL + 1 : kL);
        EXPECT_EQ(rem.link_frame, counted ? 50u : 0u);
        EXPECT_EQ(rem.count_frames.count(kL + 1), counted ? 1u : 0u);
        EXPECT_EQ(rem.link_copies.count(rem.link_count), 1u);
        EXPECT_EQ(rem.switches.size(), ram::switch_bytes);
        EXPECT_EQ(cab.statistics.link_runs, 1u);
        EXPECT_EQ(cab.statistics.routine_times[kLinkRoutine].calls, 1u);
        if (*k.problem) {
            EXPECT_EQ(cab.problem.rfind("seat 3, link run: ", 0), 0u) << cab.problem;
            EXPECT_TRUE(cab.problem.ends_with(k.problem)) << cab.problem;
        } else {
            EXPECT_EQ(cab.problem, "");
        }
    }
}

TEST_F(LinkRun, SlotsOfTheLastFourCountsAreFixedUpOldestFirst) {
    // Slots in the game's order (count c in slot c & 3), their words set apart.
    auto slot_count = [&](uint32_t k, uint32_t count) { b.put32(slot_at(k) + 0xDC, count); };
    for (uint32_t k = 0; k < 4; ++k) {
        b.put32(slot_at(k) + 0x08, 0x08080000 + k);
        b.put16(slot_at(k) + 0x0C, 0x0C00 + k);
        b.put32(slot_at(k) + 0x10, 0x1000 + k);
        for (uint32_t i = 0; i < 12; ++i) b.put32(slot_at(k) + 0x14 + 12 * i, i == 6 ? 0 : 0x100 + i);
    }
    slot_count(3, 7);
    slot_count(0, 8);
    slot_count(1, 9);
    slot_count(2, 10);
    b.put32(slot_at(3) + 0x10, 0x80);  // no view bits there
    // Count 10: the player frame's fields, the word at 0x44 negative.
    Cabinets::PlayerFrame frame;
    frame.records[kBoard] = {0, 0x80000000, 0x2A2A, 0x7474, 0x7676};
    frame.mask = 1u << (31 - kBoard);
    c.player_frames[10] = frame;
    // Count 9: a player frame that doesn't count (bit 1 of the record word): the copy rule.
    frame.records[kBoard].first = 2;
    c.player_frames[9] = frame;
    // Count 8: no player frame, but a slot kept: the copy rule. Count 7: the heading rule.
    r->slot_counts.insert(8);
    r->headings = {{6, 0x6666}, {8, 0x8888}, {9, 0x9999}};
    r->views[{9, kRecord}] = 0xAB77;
    r->views[{6, kRecord}] = 0xAB66;
    r->views[{8, ram::player_record(5)}] = 0x42;
    r->views[{8, ram::player_record(6)}] = 0x43;
    routine.ending = Ending::same_count;
    c.link_run(*r, 50);
    const std::vector<uint8_t>& seen = routine.ram;
    auto word = [&](uint32_t k, uint32_t offset) { return be32(seen, slot_at(k) + offset); };
    auto half = [&](uint32_t k, uint32_t offset) { return uint32_t(seen[slot_at(k) + offset] << 8 | seen[slot_at(k) + offset + 1]); };
    // Count 7 takes count 6's heading; 8 copies 7's player word and that new heading; 9 copies 8's.
    EXPECT_EQ(word(3, 0x08), 0x08080003u);
    EXPECT_EQ(half(3, 0x0C), 0x6666u);
    EXPECT_EQ(word(3, 0x10), 0x80u) << "a record word of 255 or less takes no view bits";
    for (uint32_t k : {0u, 1u}) {
        EXPECT_EQ(word(k, 0x08), 0x08080003u) << k;
        EXPECT_EQ(half(k, 0x0C), 0x6666u) << k;
    }
    EXPECT_EQ(word(2, 0x08), 0x2A2A7676u);
    EXPECT_EQ(half(2, 0x0C), 0x9999u);
    EXPECT_EQ(word(2, 0x10), 0x1077u);
    EXPECT_EQ(seen[slot_at(2) + 0x17 + 60], 0x42);
    EXPECT_EQ(word(2, 0x14 + 72), 0u) << "a character without a marker word gets none";
    EXPECT_EQ(seen[slot_at(1) + 0x17 + 60], 0x05) << "count 9 has no views of count 7";
}

TEST_F(LinkRun, SlotsFourCountsBehindOrOneAheadAreLeftAlone) {
    auto slot_count = [&](uint32_t k, uint32_t count) { b.put32(slot_at(k) + 0xDC, count); };
    Cabinets::PlayerFrame frame;
    frame.mask = 0xFFFFFFFF;
    routine.ending = Ending::same_count;
    for (uint32_t k = 0; k < 4; ++k) b.put32(slot_at(k) + 0x08, 0x08080000 + k);
    slot_count(0, 6);
    slot_count(1, 11);
    slot_count(2, 2);
    slot_count(3, 3);
    c.player_frames = {{6, frame}, {11, frame}};
    r->headings = {{5, 0x5555}, {10, 0xAAAA}};
    c.link_run(*r, 50);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(be32(routine.ram, slot_at(k) + 0x08), 0x08080000 + k) << k;
}

TEST_F(LinkRun, ARemoteACountAheadRunsThatCountFirst) {
    struct Case {
        uint32_t own_count, last_count;
        bool camera;
        std::vector<uint32_t> calls;
    } cases[] = {
        {kL - 1, kL - 2, true, {0x492AC, kLinkRoutine}},
        {kL, kL - 2, true, {kLinkRoutine}},
        {kL - 1, kL, true, {kLinkRoutine}},
        {kL - 1, kL - 2, false, {kLinkRoutine}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.own_count << " " << k.last_count << " " << k.camera);
        calls.clear();
        b.put32(ram::count, k.own_count);
        b.put32(0x8CF64, 0);   // no tasks
        b.put32(0x100018, 0);  // no interrupt routine
        r->last_count = k.last_count;
        r->camera.assign(k.camera ? ram::camera_size : 0, 0x33);
        const std::vector<uint8_t> before(b.ram(), b.ram() + m3::Bus::ram_size);
        routine.ending = Ending::same_count;
        c.link_run(*r, 50);
        EXPECT_EQ(calls, k.calls);
        const bool ran = k.calls.size() == 2;
        EXPECT_EQ(r->last_count, ran ? kL : k.last_count);
        EXPECT_EQ(r->sent_slots.count(kL), ran ? 1u : 0u);
        EXPECT_EQ(std::memcmp(b.ram(), before.data(), m3::Bus::ram_size), 0);
        EXPECT_EQ(c.problem, "");
        r->sent_slots.clear();
    }
}

// The link runs' drivers, on a linked remote whose net board notes its steps.
struct LinkDrivers : LinkRun {
    SteppedNetBoard& net_board = its_net_board;
    void SetUp() override {
        LinkRun::SetUp();
        routine.ending = Ending::same_count;
        r->linked = true;
        b.put32(ram::count, kL);
    }
};

TEST_F(LinkDrivers, FrameStepStepsEachLinkedNetBoardAndMakesTheFramesLinkRun) {
    constexpr uint64_t kFrame = 5;
    const uint64_t start = 2800000 + kFrame * b.clock.cycles_per_frame();
    enum Link { none, run, pending };
    struct Case {
        const char* name;
        uint64_t cycle;
        bool view, lost, spoken, stepped, linked;
        uint64_t step_limit;
        std::vector<uint64_t> steps;
        Link link;
    } cases[] = {
        {"before the frame's start", start - 1, true, false, false, false, true, 0, {start - 1}, none},
        {"at the start, view there", start + 7, true, false, false, false, true, 0, {start, start + 7}, run},
        {"view not there yet", start, false, false, false, false, true, 0, {start, start}, pending},
        {"a lost frame", start, true, true, false, false, true, 0, {start, start}, none},
        {"spoken for", start, true, false, true, false, true, 0, {start, start}, none},
        {"this frame stepped", start + 7, true, false, false, true, true, 0, {start + 7}, none},
        {"a step limit before the start", start - 10, true, false, false, false, true, start - 20, {start - 20, start - 10}, run},
        {"a step limit after it", start + 7, true, false, false, false, true, start + 5, {start, start + 7}, run},
        {"not linked", start + 7, true, false, false, false, false, 0, {}, none},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        routine.calls = 0;
        net_board.steps.clear();
        r->views.clear();
        if (k.view) r->views[{kL, kRecord}] = 1;
        r->lost_frames = k.lost ? std::vector<uint64_t>{kFrame} : std::vector<uint64_t>{};
        r->spoken = k.spoken;
        r->linked = k.linked;
        r->stepped_frame = k.stepped ? kFrame : ~0ull;
        r->pending_link_frame = ~0ull;
        r->step_limit = k.step_limit;
        c.frame_step(kFrame, k.cycle);
        EXPECT_EQ(net_board.steps, k.steps);
        EXPECT_EQ(routine.calls, k.link == run ? 1 : 0);
        EXPECT_EQ(r->pending_link_frame, k.link == pending ? kFrame : ~0ull);
        const bool steps_now = k.linked && !k.stepped && k.cycle >= (k.step_limit ? std::min(k.step_limit, start) : start);
        EXPECT_EQ(r->stepped_frame, steps_now || k.stepped ? kFrame : ~0ull);
    }
    EXPECT_EQ(c.link_words.count(kL + 1), 1u);
}

TEST_F(LinkDrivers, ARemoteReachingACountLinksItsFrameAndKeepsAShadow) {
    struct Case {
        const char* name;
        uint32_t count;
        bool view, lost, linked;
        size_t steps;
        bool link, pending;
    } cases[] = {
        {"its next count", kL + 1, true, false, true, 1, true, false},
        {"no view yet", kL + 1, false, false, true, 1, false, true},
        {"a count further on", kL + 2, true, false, true, 0, false, false},
        {"a lost frame", kL + 1, true, true, true, 1, false, false},
        {"not linked", kL + 1, true, false, false, 0, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        routine.calls = 0;
        net_board.steps.clear();
        r->views.clear();
        if (k.view) r->views[{kL, kRecord}] = 1;
        r->lost_frames = k.lost ? std::vector<uint64_t>{9} : std::vector<uint64_t>{};
        r->linked = k.linked;
        r->stepped_frame = ~0ull;
        r->pending_link_frame = ~0ull;
        r->shadows.clear();
        r->last_count = 3;
        r->camera.assign(ram::camera_size, 0xCA);
        c.remote_reached(kBoard, k.count, 9, 12345);
        EXPECT_EQ(net_board.steps, std::vector<uint64_t>(k.steps, 12345));
        EXPECT_EQ(routine.calls, k.link ? 1 : 0);
        EXPECT_EQ(r->pending_link_frame, k.pending ? 9u : ~0ull);
        EXPECT_EQ(r->shadows.count(4), k.linked ? 1u : 0u);
        if (k.linked) {
            EXPECT_EQ(r->shadows[4].camera, r->camera);
        }
    }
    // The same frame again steps nothing more; the shadows stay four, the newest kept.
    r->linked = true;
    r->stepped_frame = 9;
    net_board.steps.clear();
    for (uint32_t n = 4; n < 10; ++n) {
        r->last_count = n;
        c.remote_reached(kBoard, r->link_count + 1, 9, 12345);
    }
    EXPECT_EQ(net_board.steps.size(), 0u);
    ASSERT_EQ(r->shadows.size(), 4u);
    EXPECT_EQ(r->shadows.begin()->first, 7u);
    c.remote_reached(77, kL + 1, 9, 12345);  // no such remote
}

}  // namespace
