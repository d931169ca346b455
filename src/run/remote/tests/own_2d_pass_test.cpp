// A remote's side pass on this board, with host functions standing for the game's routines: what
// each mode runs and sees, the world step's task walk, interrupt and lost and long counts, what the
// remote takes back, and this board put back byte for byte however the pass ends.
#include "run/remote/cabinets.hpp"

#include "remote_board.hpp"
#include "run/remote/world_image.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>

using tools::remote::Cabinets;
using tools::remote::Remote;
using tools::remote::Seed;
namespace ram = tools::remote::ram;

namespace {

// Board 2 shows up as seat 3 below, both in the problem text and in the byte at 0x10065B: the seat
// is the board number plus one.
constexpr uint64_t kBoard = 2;
constexpr uint32_t kRecord = 0x1A8000;
constexpr uint32_t kTaskA = 0x50000, kTaskB = 0x50010, kInterrupt = 0x60000;

// What the routines saw and what they are to do.
struct Guest {
    m3::Bus* bus = nullptr;
    Cabinets* cabinets = nullptr;
    std::vector<uint32_t> calls, r12s;
    std::vector<uint8_t> seen;  // the RAM as the first routine found it
    // Shared by two routines: the view routine stores its r14 here and the interrupt its input
    // word, so after a pass running both the view routine's value stands, as it comes later.
    uint32_t r14 = 0;
    uint64_t f20 = 0;
    // Added by task A and by the interrupt on top of the 10 cycles that every returning routine
    // costs.
    uint64_t task_cycles = 0, interrupt_cycles = 0;
    bool task_b_draws = false;  // task B reaches the game's drawing point
};
// The entry table holds plain function pointers without captures, so the routines reach their test
// through this global. Its bus must be set before a pass and its cabinets before task B is made to
// draw.
Guest guest;

// One instantiation per address, so that the body knows which game routine it stands for.
template <uint32_t Address>
void routine(recomp::Context* c) {
    m3::Bus& bus = *guest.bus;
    // Only the first call copies the RAM, before any routine has written to it. Clearing calls
    // makes the next pass copy it again.
    if (guest.calls.empty()) guest.seen.assign(bus.ram, bus.ram + m3::Bus::ram_size);
    guest.calls.push_back(Address);
    guest.r12s.push_back(c->regs.gpr[12]);
    switch (Address) {
    case 0x492AC:
        // Three writes, each taken back by another way: the outgoing slot's first word goes to the
        // record and the sent slots, the own variable to the remote's own values, the link byte to
        // its link bytes.
        bus.write32(0x140200, 0xD15Bu);
        bus.write8(0x104000, 0x44);  // an own variable
        bus.write8(0x140044, 0x5E);  // a link byte
        break;
    case 0x33A6C:
        guest.r14 = c->regs.gpr[14];
        guest.f20 = c->regs.fpr[20];
        // The view word is left where r14 points, so the pass decides by that register where its
        // result lands.
        bus.write32(c->regs.gpr[14], 0xAB77);
        break;
    case 0x32578: bus.write8(ram::camera + 100, 0x99); break;
    case 0x2C4DC: bus.write8(ram::camera + 200, 0x98); break;
    case 0x62AF4: bus.write8(0x180005, 0x97); break;
    case kTaskA: c->cycles += guest.task_cycles; break;
    case kTaskB:
        // Thrown only while the runner walks the tasks. The call is already noted by then, but the
        // 10 cycles below are not added.
        if (guest.task_b_draws && guest.cabinets->own_runner.tasks) throw tools::remote::TasksDrawing{};
        break;
    case kInterrupt:
        c->cycles += guest.interrupt_cycles;
        guest.r14 = bus.read32(0x100110);  // the interrupt's input word
        break;
    default: break;
    }
    c->cycles += 10;
}

// 0x70000 has no row on purpose of the failing case below, which points a task at it.
const jit::EntryRow kRows[] = {
    {0x2C4DC, routine<0x2C4DC>, 0}, {0x32578, routine<0x32578>, 0}, {0x33A6C, routine<0x33A6C>, 0},
    {0x492AC, routine<0x492AC>, 0}, {kTaskA, routine<kTaskA>, 0},   {kTaskB, routine<kTaskB>, 0},
    {kInterrupt, routine<kInterrupt>, 0}, {0x62AF4, routine<0x62AF4>, 0},
};

struct OwnPass : ::testing::Test {
    remote_test::RemoteBoard b{kRows};
    Cabinets& c = b.cabinets;
    Remote* r = nullptr;
    std::vector<uint8_t> ram_before;

    // Tests with a case table call this again for each case while the board object lives on, so
    // everything a pass can change in the remotes, statistics, problem text and record is reset by
    // hand.
    void SetUp() override {
        guest = Guest{};
        guest.bus = b.bus.get();
        guest.cabinets = &c;
        // The multiplier is odd, so no two words of the range are equal (0x100000 gets 0x9B100000,
        // for one) and a word put back wrongly or at the wrong place shows in the comparison.
        for (uint32_t a = 0x100000; a < 0x230000; a += 4) b.put32(a, a * 2654435761u);
        b.put32(ram::count, 40);
        b.put32(0x100018, kInterrupt);
        b.put32(ram::seat_pointer, 0);  // out of RAM: the view word is always made
        // Tasks: live A, a dead one, live B, live A past the count.
        b.put32(0x8CF64, 3);
        // Each entry has its live flag at 0, the offset to the next entry at 8 and its routine at
        // 12. The count of 3 includes the dead entry: were it left out, the fourth entry would run
        // task A a second time.
        const uint32_t tasks[4][2] = {{1, kTaskA}, {0, kTaskA}, {1, kTaskB}, {1, kTaskA}};
        for (uint32_t i = 0; i < 4; ++i) {
            b.put32(0x110000 + 0x20 * i, tasks[i][0]);
            b.put32(0x110000 + 0x20 * i + 8, 0x20);
            b.put32(0x110000 + 0x20 * i + 12, tasks[i][1]);
        }
        c.remotes.clear();
        c.statistics = {};
        c.problem.clear();
        c.record.clear();
        c.add_remote(kBoard, 0, {});
        r = c.find_remote(kBoard);
        r->camera.assign(ram::camera_size, 0x33);
        // The view routine's f20 comes from the camera record, the remote's.
        m3::Bus::store_be32(&r->camera[0x11DAC0 - ram::camera], std::bit_cast<uint32_t>(1.5f));
        // Unlike the RAM pattern, so a routine that sees 0x21 has the remote's value. An own
        // variable of four bytes then reads 0x21212121.
        r->own_values.assign(c.own_addresses.size(), 0x21);
        r->region_image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
        r->region_image[1] = 0x5A;  // 0x180001
        b.context.regs.gpr[14] = 0x1A4010;
        b.context.regs.msr = 0x8040;
        b.context.cycles = 5000;
        // Taken last, after all writes above. A test that changes RAM later and compares it must
        // take this copy again.
        ram_before.assign(b.ram(), b.ram() + m3::Bus::ram_size);
    }
    void pass(uint32_t entry, uint32_t* result, bool last, uint32_t count, uint32_t word_address, bool whole) {
        c.run_pass(c.own_runner, *r, entry, result, last, count, word_address, whole);
    }
};

// The whole world step follows the dispatcher with the tasks, the interrupt, the camera step and
// the view word, in that order. The camera entry brings its camera step along, and the other
// entries run alone.
TEST_F(OwnPass, ThisBoardIsPutBackWhateverTheMode) {
    struct Case {
        const char* name;
        uint32_t entry;
        bool whole;
        std::vector<uint32_t> calls;
        bool fails;
    } cases[] = {
        {"dispatcher", 0x492AC, false, {0x492AC}, false},
        {"world step", 0x492AC, true, {0x492AC, kTaskA, kTaskB, kInterrupt, 0x32578, 0x33A6C}, false},
        {"view word", 0x33A6C, false, {0x33A6C}, false},
        {"camera", 0x2C4DC, false, {0x2C4DC, 0x32578}, false},
        {"2D", 0x62AF4, false, {0x62AF4}, false},
        {"a task without code", 0x492AC, true, {0x492AC, kTaskA}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        if (k.fails) {
            // The third entry, at 0x110040, now names a routine without code. The walk has run
            // task A by then and ends there, so neither interrupt, camera step nor view word
            // follows.
            b.put32(0x110040 + 12, 0x70000);
            ram_before.assign(b.ram(), b.ram() + m3::Bus::ram_size);
        }
        const recomp::ContextBlock context_before = b.context;
        uint32_t word = 0;
        pass(k.entry, &word, true, 40, 0, k.whole);
        EXPECT_EQ(guest.calls, k.calls);
        EXPECT_EQ(std::memcmp(b.ram(), ram_before.data(), m3::Bus::ram_size), 0);
        EXPECT_EQ(std::memcmp(&b.context.regs, &context_before.regs, sizeof context_before.regs), 0);
        EXPECT_EQ(b.context.cycles, context_before.cycles);
        EXPECT_EQ(b.context.cycle_limit, context_before.cycle_limit);
        EXPECT_FALSE(b.bus->log_writes);
        EXPECT_TRUE(b.bus->write_log.empty());
        EXPECT_EQ(b.bus->write_limit8, 0x800000u);
        // The first address a write of four bytes may not start at: one at 0x7FFFFC still ends
        // exactly at 0x800000, the end of RAM. A running log or watch may lower these limits, so
        // they must be back at their full values.
        EXPECT_EQ(b.bus->write_limit32, 0x7FFFFDu);
        EXPECT_EQ(b.bus->quiet, 0);
        EXPECT_FALSE(c.own_runner.active);
        EXPECT_FALSE(c.own_runner.tasks);
        // The low bit of the key tells a whole world step from the bare dispatcher: 0x492AD
        // against 0x492AC. A failed pass is counted too.
        EXPECT_EQ(c.statistics.routine_times[k.entry | (k.whole ? 1 : 0)].calls, 1u);
        // The entry is printed in decimal, 0x492AC being 299692. An empty prefix matches any text,
        // which is why the passes that succeed are checked once more below.
        EXPECT_EQ(c.problem.rfind(k.fails ? "seat 3, side run at 299692: " : "", 0), 0u) << c.problem;
        if (!k.fails) {
            EXPECT_EQ(c.problem, "");
        }
    }
}

TEST_F(OwnPass, TheRoutineRunsAsTheRemoteAndItsResultsAreTakenBack) {
    uint32_t word = 0;
    pass(0x492AC, &word, true, 40, 0, true);
    const std::vector<uint8_t>& seen = guest.seen;
    EXPECT_EQ(seen[ram::camera + 50], 0x33);
    EXPECT_EQ(seen[0x104000], 0x21);
    EXPECT_EQ(seen[0x140113], (ram_before[0x140113] & 0xFE) | 1) << "under its mask";
    EXPECT_EQ(seen[0x180001], 0x5A);
    const uint64_t f = b.clock.frame_of(*r, 40);
    // Input words carry the board in the top byte and the frame below. For a frame 50 the newly
    // set bits are 50 & ~49 = 2 and the newly cleared ones 49 & ~50 = 1.
    const uint32_t in = uint32_t(kBoard << 24 | f), prev = uint32_t(kBoard << 24 | (f - 1));
    EXPECT_EQ(m3::Bus::load_be32(&seen[0x100100]), in);
    EXPECT_EQ(m3::Bus::load_be32(&seen[0x100104]), in & ~prev);
    EXPECT_EQ(m3::Bus::load_be32(&seen[0x100108]), prev & ~in);
    // The toggle word is an own variable: the remote's, toggled.
    const uint32_t toggled = (in & ~prev) ^ 0x21212121;
    // The newly set bits flip the remote's own word, not this board's: for a frame 50 that gives
    // 0x21212121 ^ 2 = 0x21212123.
    EXPECT_EQ(m3::Bus::load_be32(&seen[0x10010C]), toggled);
    EXPECT_EQ(m3::Bus::load_be32(&seen[0x104024]), kRecord);
    EXPECT_EQ(seen[0x10065B], 3);
    EXPECT_EQ(m3::Bus::load_be32(&seen[0x106008]), 0x1062B4u);
    // Tasks get their record in r12, the camera step the camera; the view word is the remote's.
    EXPECT_EQ(guest.r12s[1], 0x110000u);
    // The dispatcher has index 0, so task B has index 2 although its entry is the third of the
    // list, two strides of 0x20 after the first: the dead one between them makes no call.
    EXPECT_EQ(guest.r12s[2], 0x110040u);
    EXPECT_EQ(guest.r12s[4], ram::camera);
    // The camera record holds a single of four bytes, while the register holds the same 1.5
    // widened to a double.
    EXPECT_EQ(guest.f20, std::bit_cast<uint64_t>(1.5));
    EXPECT_EQ(r->views.at({40, kRecord}), 0xAB77u);
    EXPECT_EQ(r->tested_count, 40u);
    // The word still has the fill pattern: the view routine's 0xAB77 went to the remote's views
    // and not to this address.
    EXPECT_EQ(word, m3::Bus::load_be32(&ram_before[0x1A4010]))
        << "the result is read at the runner's r14 when no address is given";
    // Taken back: the camera after the camera step, the own variables, the region image, the slot.
    EXPECT_EQ(r->camera[100], 0x99);
    EXPECT_EQ(r->own_values[size_t(c.own_index(0x104000))], 0x44);
    EXPECT_EQ(r->region_image[1], 0x5A);
    // 128 words are one whole slot of 0x200 bytes.
    ASSERT_EQ(c.record.size(), 128u);
    EXPECT_EQ(c.record[0], 0xD15Bu);
    EXPECT_EQ(r->sent_slots.at(40)[0], 0xD15Bu);
    EXPECT_EQ(r->link_bytes.at(40)[0], 0x5E);
    const auto& changes = r->own_changes.at(40);
    EXPECT_NE(std::find(changes.begin(), changes.end(), std::pair<uint32_t, uint8_t>(uint32_t(c.own_index(0x104000)), 0x44)),
              changes.end());

    // A second pass in the same frame toggles nothing more; a view-word pass at a given address.
    guest = Guest{};
    // The reset also dropped these pointers, and the routines go through the bus at once.
    guest.bus = b.bus.get();
    guest.cabinets = &c;
    pass(0x33A6C, &word, false, 0, kRecord, false);
    // Toggling again with the same input would flip the bits back to 0x21212121, so the remote has
    // to remember that this frame is done.
    EXPECT_EQ(m3::Bus::load_be32(&guest.seen[0x10010C]), toggled);
    EXPECT_EQ(guest.r14, kRecord);
    EXPECT_EQ(word, 0xAB77u);
    EXPECT_EQ(r->camera[100], 0x99) << "without last the camera stays";
}

TEST_F(OwnPass, AWorldStepOverFourFifthsOfAFrameLosesTheCount) {
    // Both limits are exclusive: exactly four fifths of a frame keeps the count and one cycle more
    // loses it; exactly 1000000 cycles is not yet a long step, 1000001 is.
    const uint64_t b5 = b.clock.cycles_per_frame() * 4 / 5;
    // Every routine adds 10 cycles: task A's and task B's fall inside the step, the interrupt's not.
    struct Case {
        uint64_t step;
        bool lost, long_count;
    } cases[] = {{b5, false, false}, {b5 + 1, true, false}, {1000000, true, false}, {1000001, true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.step);
        SetUp();
        // The 20 are the 10 cycles of each task. For 1000001, task A takes 999981 + 10 and task B
        // 10. The dispatcher's own 10 must stay outside the step, or the case at the exact limit
        // would be lost.
        guest.task_cycles = k.step - 20;
        guest.interrupt_cycles = 500000;  // never part of the step
        pass(0x492AC, nullptr, true, 40, 0, true);
        EXPECT_EQ(r->lost_frames.size(), k.lost ? 1u : 0u);
        EXPECT_EQ(c.statistics.long_world_steps, k.long_count ? 1u : 0u);
    }
}

TEST_F(OwnPass, TasksReachingTheDrawingPointRunTheInterruptThere) {
    guest.task_b_draws = true;
    b.put32(0x100038, 0xFFFFFFFF);
    pass(0x492AC, nullptr, true, 40, 0, true);
    // The same calls in the same order as an uncut step, so only the mark below and the cleared
    // variable tell that the interrupt ran from the drawing point.
    EXPECT_EQ(guest.calls, (std::vector<uint32_t>{0x492AC, kTaskA, kTaskB, kInterrupt, 0x32578, 0x33A6C}));
    EXPECT_EQ(r->tasks_cut, 1);
    EXPECT_EQ(r->own_values[size_t(c.own_index(0x100038))], 0) << "0x100038 cleared at the drawing point";

    // From then on the interrupt runs only there; a count without tasks runs none.
    guest.calls.clear();
    // Without tasks the drawing point is not reached, so a remote marked as cut gets no interrupt
    // at all. Taking the mark away brings the interrupt after the tasks back.
    b.put32(0x8CF64, 0);
    pass(0x492AC, nullptr, true, 41, 0, true);
    EXPECT_EQ(guest.calls, (std::vector<uint32_t>{0x492AC, 0x32578, 0x33A6C}));
    guest.calls.clear();
    r->tasks_cut = 0;
    pass(0x492AC, nullptr, true, 42, 0, true);
    EXPECT_EQ(guest.calls, (std::vector<uint32_t>{0x492AC, kInterrupt, 0x32578, 0x33A6C}));
}

}  // namespace

namespace {

struct TakeBack : OwnPass {
    remote_test::StubNetBoard net_board;
    std::vector<uint8_t> image;
    Seed seed;
    void SetUp() override {
        OwnPass::SetUp();
        image.assign(b.ram(), b.ram() + m3::Bus::ram_size);
        // Two series that can't be mixed up: the words in the player records become the views of
        // the seed's count, those in the outgoing slot at 0x140214 the views of the count before.
        for (uint32_t k = 0; k < ram::records; ++k) {
            m3::Bus::store_be32(&image[ram::player_record(k)], 0x1000 + k);
            m3::Bus::store_be32(&image[0x140214 + 12 * k], 0x2000 + k);
        }
        // The first and the fifteenth of the link bytes, which are gathered from places apart in
        // the link region.
        image[0x140044] = 0xE1;
        image[0x14015F] = 0xE2;
        seed.camera.assign(ram::camera_size, 0x44);
        // The heading is read as a big-endian halfword, so these two bytes make 0x1234.
        seed.camera[ram::heading] = 0x12;
        seed.camera[ram::heading + 1] = 0x34;
        seed.own_values.assign(c.own_addresses.size(), 0x55);
        seed.region_image.assign(ram::region_image_size, 0x66);
        seed.count = 50;
        r->net_board = &net_board;
        r->shadow = r->hand_back = true;
        r->hand_back_at = 9;
        r->hand_back_image = std::make_shared<const std::vector<uint8_t>>(16);
        r->done_image = r->hand_back_image;
        // Leftovers of an old count 3. Taking back must drop them all except the slot count, since
        // the history from before the hand-back doesn't belong to the seeded state.
        r->shadows[3] = {};
        r->own_changes[3] = {};
        r->headings[3] = 1;
        r->views[{3, kRecord}] = 1;
        r->slot_counts.insert(3);
    }
};

TEST_F(TakeBack, AHandedBackShadowIsSeededWithTheViewsOfItsBoard) {
    c.take_back(kBoard, seed, image, 77);
    EXPECT_FALSE(r->shadow);
    EXPECT_FALSE(r->hand_back);
    EXPECT_EQ(r->hand_back_at, 0);
    EXPECT_TRUE(r->hand_back_run) << "its hand-back image is still to be run";
    EXPECT_TRUE(r->linked);
    EXPECT_EQ(r->camera, seed.camera);
    EXPECT_EQ(r->own_values, seed.own_values);
    // The values before a run start out equal to the current ones, so that the seed itself doesn't
    // count as a change.
    EXPECT_EQ(r->own_before, seed.own_values);
    EXPECT_EQ(r->region_image, seed.region_image);
    EXPECT_EQ(r->last_count, 50u);
    EXPECT_TRUE(r->keep_outgoing);
    EXPECT_TRUE(r->shadows.empty());
    EXPECT_TRUE(r->own_changes.empty());
    EXPECT_EQ(r->slot_counts.count(3), 1u) << "kept";
    EXPECT_EQ(r->headings, (std::map<uint32_t, uint16_t>{{50, 0x1234}}));
    // Two counts for each record; an old view of count 3 left behind would make it 25.
    EXPECT_EQ(r->views.size(), 24u);
    for (uint32_t k = 0; k < ram::records; ++k) {
        EXPECT_EQ(r->views.at({50, ram::player_record(k)}), 0x1000 + k);
        EXPECT_EQ(r->views.at({49, ram::player_record(k)}), 0x2000 + k);
    }
    ASSERT_EQ(r->link_bytes.size(), 1u);
    EXPECT_EQ(r->link_bytes.begin()->first, r->link_count);
    EXPECT_EQ(r->link_bytes.begin()->second[0], 0xE1);
    EXPECT_EQ(r->link_bytes.begin()->second[14], 0xE2);
}

TEST_F(TakeBack, ARemoteItsOwnMachineSpeaksForIsOnlyMarkedSpoken) {
    r->spoken_hand_back = true;
    c.take_back(kBoard, seed, image, 77);
    EXPECT_TRUE(r->spoken);
    EXPECT_FALSE(r->spoken_hand_back || r->shadow || r->hand_back || r->hand_back_run);
    // The fixture had filled the camera, so an empty one shows that the old state was dropped and
    // the seed's not taken.
    EXPECT_TRUE(r->camera.empty());
    EXPECT_EQ(r->hand_back_image, nullptr);
    EXPECT_EQ(r->done_image, nullptr);
    EXPECT_EQ(r->pending_link_frame, ~0ull);
    EXPECT_EQ(r->last_count, 0u);
}

TEST_F(TakeBack, NothingWithoutARemoteOrNetBoardAndAShortImageIsRefused) {
    c.take_back(kBoard + 1, seed, image, 77);
    r->net_board = nullptr;
    c.take_back(kBoard, seed, image, 77);
    EXPECT_TRUE(r->shadow);
    EXPECT_EQ(r->last_count, 0u);
    // The net board has to be back first: without one the call returns quietly, and the image one
    // byte short would not be what is tested.
    r->net_board = &net_board;
    image.resize(m3::Bus::ram_size - 1);
    EXPECT_THROW(c.take_back(kBoard, seed, image, 77), std::invalid_argument);
}

}  // namespace

namespace {

// Addresses the game keeps in RAM decide where a pass reads: a damaged task list or seat pointer
// reads through the bus and reaches nothing outside the 8 MB.
TEST_F(OwnPass, AddressesTakenFromRamStayInsideIt) {
    struct Case {
        const char* name;
        // The offset is added to the entry's address modulo 2^32: from 0x110000, 0x7FFFFFF0 leads
        // to 0x8010FFF0, far beyond RAM, while 0xFFFFFFF0 steps back 16 bytes to 0x10FFF0.
        uint32_t next_offset, seat_pointer, r14;
    } cases[] = {
        {"a task list running off the end of RAM", 0x7FFFFFF0, 0, 0x1A4010},
        {"a task list wrapping round", 0xFFFFFFF0, 0xFFFFFFF8, 0x1A4010},
        {"a seat pointer at the top of RAM", 0x20, 0x7FFFFFF0, 0x7FFFFFFE},
        {"registers pointing outside RAM", 0x20, 0x007FFFF0, 0xFFFFFFFC},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        // Far more than the four entries laid out, so the walk goes on following whatever offsets
        // it finds.
        b.put32(0x8CF64, 1000);
        for (uint32_t i = 0; i < 4; ++i) b.put32(0x110000 + 0x20 * i + 8, k.next_offset);
        b.put32(ram::seat_pointer, k.seat_pointer);
        b.context.regs.gpr[14] = k.r14;
        ram_before.assign(b.ram(), b.ram() + m3::Bus::ram_size);
        uint32_t word = 0;
        pass(0x492AC, &word, true, 40, 0, true);
        // With address 0 the result is read at the runner's r14, so both passes use the register
        // value of the case.
        pass(0x33A6C, &word, false, 0, 0, false);
        EXPECT_EQ(std::memcmp(b.ram(), ram_before.data(), m3::Bus::ram_size), 0);
    }
}

}  // namespace
