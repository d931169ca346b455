// The own board's guest hook over the remote cabinets: what each address does in each state of the
// side runs, and the scheduler at the task dispatcher running each remote's counts.
#include "run/remote/cabinets.hpp"

#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using tools::remote::Cabinets;
using tools::remote::Remote;
using tools::remote::Seed;
namespace ram = tools::remote::ram;

namespace {

std::map<uint32_t, int> calls;

// One instance for each address lets a plain function pointer know which table row it was called
// through.
template <uint32_t Address>
void routine(recomp::Context*) {
    ++calls[Address];
}

const jit::EntryRow kRows[] = {{0x2C4DC, routine<0x2C4DC>, 0}, {0x32578, routine<0x32578>, 0},
                               {0x33A6C, routine<0x33A6C>, 0}, {0x492AC, routine<0x492AC>, 0},
                               {0x62AF4, routine<0x62AF4>, 0}};

struct Hook : ::testing::Test {
    remote_test::RemoteBoard b{kRows};
    Cabinets& c = b.cabinets;
    void SetUp() override {
        calls.clear();
        b.put32(ram::count, 40);
    }
    // Adds a remote that needs no seed: its camera and own values already have their full size,
    // all zero. The empty seed function is therefore enough.
    Remote& remote(uint64_t board) {
        c.add_remote(board, 0, {});
        Remote& r = *c.find_remote(board);
        r.camera.assign(ram::camera_size, 0);
        r.own_values.assign(c.own_addresses.size(), 0);
        return r;
    }
};

TEST_F(Hook, EachAddressInEachState) {
    // The result is the hook's return value. Several rows give the address with its low byte
    // replaced: 0x12345 becomes 0x12300, and 0x492AC becomes 0x49201 with bit 0 set. Others give a
    // bare 0 or 1.
    struct Case {
        const char* name;
        std::function<void(Cabinets&)> state;
        uint32_t pc;
        uint32_t result;
    } cases[] = {
        {"dispatcher", {}, 0x492AC, 0x49201},
        {"view word", {}, 0x33A6C, 0x33A01},
        {"count end", {}, 0x36E94, 0x36E00},
        {"drawing point", {}, 0x36F24, 0},
        {"another address", {}, 0x12345, 0x12300},
        {"camera step", {}, 0x32578, 1},
        {"dispatcher while drawing", [](Cabinets& c) { c.own_runner.drawing = true; }, 0x492AC, 1},
        {"count end in a link run's tasks", [](Cabinets& c) { c.own_runner.tasks = true; }, 0x36E94, 0x36E00},
        {"anything in a side run", [](Cabinets& c) { c.own_runner.active = true; }, 0x33A6C, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The rows share one Cabinets, so a flag set by the row before would change this row's
        // result.
        c.own_runner.drawing = c.own_runner.tasks = c.own_runner.active = false;
        if (k.state) k.state(c);
        EXPECT_EQ(c.hook(k.pc), k.result);
    }
    c.own_runner.drawing = c.own_runner.tasks = c.own_runner.active = false;

    // The marks that cut a side run short.
    c.own_runner.drawing = true;
    EXPECT_THROW(c.hook(0x36F24), tools::remote::DrawingDone);
    // Guest RAM is big-endian, so this puts 5 in the byte at 0x100038 itself. The two hook calls
    // below step it to 6 and clear the 9 at 0x7100B4.
    b.put32(0x100038, 0x05000000);
    b.ram()[0x7100B4] = 9;
    c.hook(0x36E08);
    c.hook(0x4DD8);
    EXPECT_EQ(b.ram()[0x100038], 6);
    EXPECT_EQ(b.ram()[0x7100B4], 0);
    c.own_runner.drawing = false;
    // The same address returned 0x36E00 in the table, even with tasks set; linking is what makes
    // it throw. Each flag is cleared before the next is set, so each exception has one cause.
    c.linking = true;
    EXPECT_THROW(c.hook(0x36E94), tools::remote::LinkSkipped);
    c.linking = false;
    c.own_runner.tasks = true;
    EXPECT_THROW(c.hook(0x36E04), tools::remote::TasksDrawing);
    c.own_runner.tasks = false;

    // The holds on camera mirroring.
    c.hook(0x32578);
    EXPECT_TRUE(c.world_hold);
    c.hook(0x2C4DC);
    EXPECT_TRUE(c.camera_hold);
    EXPECT_FALSE(c.world_hold);
    // The address is the same in both calls and the link register decides: coming from 0x32000 the
    // hold stays, from 0x32514 it ends.
    b.context.regs.lr = 0x32000;
    c.hook(0xC670);
    EXPECT_TRUE(c.camera_hold);
    b.context.regs.lr = 0x32514;
    c.hook(0xC670);
    EXPECT_FALSE(c.camera_hold);
    b.context.regs.msr = 0x2032;
    c.hook(0x36F24);
    EXPECT_EQ(c.master_msr, 0x2032u);
    EXPECT_TRUE(calls.empty()) << "no remote, no pass";
}

TEST_F(Hook, TheViewWordDispatcherKeepsFourCountsOfRegistersAndRunsAPendingLinkRun) {
    Remote& r = remote(2);
    r.link_count = 39;
    r.pending_link_frame = 7;
    r.linked = true;
    b.context.regs.gpr[14] = 0x1A8000;
    b.put32(0x1A8000, 0xAB00);
    // Six counts pass, 36 to 41, and the register log keeps the newest four, so its oldest entry
    // is 38. The pending link run waits until the count reaches link_count, 39.
    for (uint32_t count = 36; count <= 41; ++count) {
        b.put32(ram::count, count);
        c.hook(0x33A6C);
    }
    EXPECT_EQ(c.register_log.size(), 4u);
    EXPECT_EQ(c.register_log.begin()->first, 38u);
    EXPECT_EQ(r.views.at({41, 0x1A8000}), 0xAB00u);
    EXPECT_EQ(calls[0x33A6C], 6);
    // Its view of count 39 came at count 39: the link run went then (and found no code).
    EXPECT_EQ(r.pending_link_frame, ~0ull);
    // Counts 40 and 41 came after the run and started no second one, as the pending frame was
    // already reset to ~0.
    EXPECT_EQ(c.statistics.link_runs, 1u);
    // The count steps back, so the entries for 39, 40 and 41 have to go and 38 becomes the newest.
    b.put32(ram::count, 38);
    c.hook(0x33A6C);
    EXPECT_EQ(c.register_log.rbegin()->first, 38u) << "counts above the current one are dropped";
}

TEST_F(Hook, TheSchedulerRunsEachRemoteUpToTheCount) {
    b.put32(0x8CF64, 0);
    remote(1).last_count = 20;  // 20 behind: the last 8 counts run
    remote(2).shadow = true;
    c.find_remote(2)->last_count = 30;
    int asked = 0;
    // The first answer is one byte short and must be refused, the second is whole. Its count is
    // one behind the asked one, which leaves exactly one count to run after the seed is taken.
    c.add_remote(3, 0, [&](uint64_t, uint32_t count, Seed& seed) {
        ++asked;
        seed.camera.assign(asked == 1 ? ram::camera_size - 1 : ram::camera_size, 0);
        seed.own_values.assign(c.own_addresses.size(), 0);
        seed.count = count - 1;
        return true;
    });
    // Looked up after the last add_remote, so the references hold even if adding moves the
    // remotes.
    Remote& behind = *c.find_remote(1);
    Remote& shadow = *c.find_remote(2);
    Remote& seeded = *c.find_remote(3);
    c.side_runs = true;
    c.worker_count = 0;  // no workers: every count runs here
    c.hook(0x492AC);
    EXPECT_EQ(calls[0x492AC], 8);
    EXPECT_EQ(behind.last_count, 40u);
    std::vector<uint32_t> counts;
    for (const auto& [count, changes] : behind.own_changes) counts.push_back(count);
    EXPECT_EQ(counts, (std::vector<uint32_t>{33, 34, 35, 36, 37, 38, 39, 40}));
    EXPECT_EQ(behind.sent_slots.size(), 1u) << "only the last count is whole";
    EXPECT_EQ(behind.sent_slots.count(40), 1u);
    EXPECT_EQ(shadow.last_count, 30u) << "a shadow is never run";
    EXPECT_TRUE(seeded.camera.empty()) << "a 3071-byte camera is refused";
    EXPECT_EQ(asked, 1);

    // A refused seed isn't asked for again within the same hook call; the next count asks anew.
    b.put32(ram::count, 41);
    c.hook(0x492AC);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(seeded.camera.size(), ram::camera_size);
    EXPECT_EQ(seeded.last_count, 41u);
    EXPECT_EQ(calls[0x492AC], 8 + 1 + 1) << "one count for each";
    EXPECT_EQ(shadow.last_count, 30u);
}

TEST_F(Hook, WithSideRunsTheCameraHooksLeaveTheRemotesAlone) {
    Remote& r = remote(1);
    r.region_image.assign(ram::region_image_size, 0);
    // This byte should reach camera[210] only in the second round, once side runs are off.
    b.ram()[0x90108 + 8 * 7 + 4] = 0x77;
    b.context.regs.gpr[14] = 0x1A0000;
    r.camera[74] = b.ram()[0x1A0000 + 114];
    c.side_runs = true;
    for (uint32_t pc : {0x22750u, 0x2C4DCu, 0x62AF4u}) c.hook(pc);
    EXPECT_EQ(r.camera[210], 0);
    EXPECT_TRUE(calls.empty());
    c.side_runs = false;
    for (uint32_t pc : {0x22750u, 0x2C4DCu, 0x62AF4u}) c.hook(pc);
    EXPECT_EQ(r.camera[210], 0x77);
    EXPECT_EQ(calls[0x2C4DC], 1);
    // Neither this address nor 0x33A6C was hooked here: the remote's own passes ran them.
    EXPECT_EQ(calls[0x32578], 1);
    EXPECT_EQ(calls[0x33A6C], 1);
    EXPECT_EQ(calls[0x62AF4], 1);
    EXPECT_EQ(r.headings.count(40), 1u);
    // The view is filed under board 1's own record, not under the address register 14 held.
    EXPECT_EQ(r.views.count({40, ram::player_record(1)}), 1u);
}

}  // namespace

namespace {

TEST_F(Hook, AfterAJobsCountsTheViewWordAndHeadingAreKept) {
    constexpr uint32_t kCount = 40;
    const uint32_t record_address = ram::player_record(1);
    // The remote's byte 3 of the record starts as 0xFF and its view bits are 0x18. They are joined
    // to the word found here, 0x12345600 giving 0x12345618; with a word of 0 they are cleared
    // instead, leaving 0xE7.
    struct Case {
        const char* name;
        bool side_runs, worker;
        uint32_t here;  // this board's word at the remote's player record (or the snapshot's)
        uint32_t tested;
        uint8_t bits_after;
        // A stored view of 0 and no stored view are different outcomes, so the absent one is
        // nullopt.
        std::optional<uint32_t> view;
        int passes;
    } cases[] = {
        {"side runs: this board's word, the remote's view bits", true, false, 0x12345600, 0, 0xFF, 0x12345618, 0},
        {"side runs: no player here, no view bits", true, false, 0, 0, 0xE7, 0, 0},
        {"on a worker: the snapshot's word", true, true, 0x0ABC0000, 0, 0xFF, 0x0ABC0018, 0},
        {"already tested in its tasks", true, false, 0x12345600, kCount, 0xFF, std::nullopt, 0},
        // A pass takes every own variable back as RAM holds it: only the masked bits are the remote's.
        {"without side runs: a view pass", false, false, 0x12345600, 0, 0x18, 0x12345618, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        calls.clear();
        c.remotes.clear();
        Remote& r = remote(1);
        r.own_values[size_t(c.own_index(record_address + 3))] = 0xFF;
        r.camera[ram::heading] = 0x12;
        r.camera[ram::heading + 1] = 0x34;
        r.tested_count = k.tested;
        // Headings are kept for 16 counts: at count 40 the one for 23 is dropped and the one for
        // 24 stays.
        r.headings = {{kCount - 17, 1}, {kCount - 16, 2}};
        c.side_runs = k.side_runs;
        // A copy, so marking it as a worker leaves the own runner as it was for the later rows.
        Cabinets::Runner worker = c.own_runner;
        worker.worker = true;
        c.snapshot.assign(k.worker ? m3::Bus::ram_size : 0, 0);
        if (k.worker) {
            m3::Bus::store_be32(c.snapshot.data() + record_address, k.here);
            // RAM gets a different word from the snapshot, so a worker reading RAM would store the
            // wrong view.
            b.put32(record_address, 0x77777777);
        } else {
            b.put32(record_address, k.here);
        }
        c.after_counts(k.worker ? worker : c.own_runner, r, kCount);
        EXPECT_EQ(r.own_values[size_t(c.own_index(record_address + 3))], k.bits_after);
        const auto view = r.views.find({kCount, record_address});
        EXPECT_EQ(view != r.views.end() ? std::optional<uint32_t>(view->second) : std::nullopt, k.view);
        EXPECT_EQ(calls[0x33A6C], k.passes);
        EXPECT_EQ(r.headings, (std::map<uint32_t, uint16_t>{{kCount - 16, 2}, {kCount, 0x1234}}));
    }
}

}  // namespace
