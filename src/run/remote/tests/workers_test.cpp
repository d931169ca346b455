// The side-run workers: their count from the switches and the machine, the lost frames noted for
// a remote, the device state a worker gets, and their batches (threaded or run here) held against
// the same counts run on the game thread, the jobs' deal, a job that fails, the code a worker
// follows across a tier switch and the workers stopped with a batch under way.
#include "run/remote/cabinets.hpp"

#include "jit/loader.hpp"
#include "remote_board.hpp"
#include "run/remote/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

using tools::remote::Cabinets;
using tools::remote::Remote;
namespace ram = tools::remote::ram;

namespace {

TEST(SideRunWorkers, HowManyByTable) {
    struct Case {
        const char *thread, *workers;
        unsigned hardware;
        size_t remotes;
        int want;
    } cases[] = {
        {"0", "3", 16, 3, 0},  {"0x", nullptr, 16, 3, 0}, {"1", nullptr, 16, 3, 3}, {nullptr, "3", 16, 2, 2},
        {nullptr, "2", 16, 3, 2}, {nullptr, "x2", 16, 3, 0}, {nullptr, nullptr, 2, 3, 1}, {nullptr, nullptr, 1, 3, 0},
        {nullptr, nullptr, 4, 3, 2}, {nullptr, nullptr, 0, 3, 0}, {nullptr, nullptr, 8, 0, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Cabinets::choose_worker_count(k.thread, k.workers, k.hardware, k.remotes), k.want)
            << (k.thread ? k.thread : "-") << " " << (k.workers ? k.workers : "-") << " " << k.hardware << " " << k.remotes;
}

TEST(SideRunWorkers, LostFramesFollowTheRemotesLinkState) {
    remote_test::RemoteBoard b;
    Cabinets& c = b.cabinets;
    b.timing.frames = 300;
    Remote r;
    r.lag = 4;
    c.mark_lost(r, 10, 2);  // not linked: from this frame less its lag
    EXPECT_EQ(r.lost_frames, (std::vector<uint64_t>{297, 298}));

    Remote l;
    l.linked = true;
    l.link_count = 100;
    l.link_frame = 500;
    l.lost_frames = {502};
    c.mark_lost(l, 102, 2);  // 101 at 501, 102 at 503 (502 lost): 504 and 505
    EXPECT_EQ(l.lost_frames, (std::vector<uint64_t>{502, 504, 505}));
    l.count_frames[110] = 600;
    testing::internal::CaptureStdout();
    c.mark_lost(l, 110, 1);
    c.mark_lost(l, 110, 1);  // already there: nothing added
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(l.lost_frames, (std::vector<uint64_t>{502, 504, 505, 601}));
}

// Each register a side run reads, changed on the own bus, reaches the worker's.
TEST(SideRunWorkers, TheDeviceStateAWorkerGets) {
    struct Field {
        const char* name;
        std::function<void(m3::Bus&)> change;
        std::function<bool(const m3::Bus&, const m3::Bus&)> same;
    } fields[] = {
        {"interrupts pending", [](m3::Bus& b) { b.pending = 0x42; }, [](auto& a, auto& b) { return a.pending == b.pending; }},
        {"interrupts enabled", [](m3::Bus& b) { b.enabled = 0x0F; }, [](auto& a, auto& b) { return a.enabled == b.enabled; }},
        {"CROM bank", [](m3::Bus& b) { b.crom_bank = 7; }, [](auto& a, auto& b) { return a.crom_bank == b.crom_bank; }},
        {"bank register", [](m3::Bus& b) { b.bank_register = 0x38; },
         [](auto& a, auto& b) { return a.bank_register == b.bank_register; }},
        {"I/O control", [](m3::Bus& b) { b.io_control = 0x81; }, [](auto& a, auto& b) { return a.io_control == b.io_control; }},
        {"tile registers", [](m3::Bus& b) { b.tile_regs[63] = 0xDEADBEEF; },
         [](auto& a, auto& b) { return a.tile_regs[63] == b.tile_regs[63]; }},
        {"DMA source", [](m3::Bus& b) { b.dma_source = 0x1000; }, [](auto& a, auto& b) { return a.dma_source == b.dma_source; }},
        {"DMA destination", [](m3::Bus& b) { b.dma_dest = 0x2000; }, [](auto& a, auto& b) { return a.dma_dest == b.dma_dest; }},
        {"DMA data", [](m3::Bus& b) { b.dma_data = 5; }, [](auto& a, auto& b) { return a.dma_data == b.dma_data; }},
        {"DMA status", [](m3::Bus& b) { b.dma_status = 1; }, [](auto& a, auto& b) { return a.dma_status == b.dma_status; }},
        {"DMA control", [](m3::Bus& b) { b.dma_control = 2; }, [](auto& a, auto& b) { return a.dma_control == b.dma_control; }},
        {"DMA busy", [](m3::Bus& b) { b.dma_busy = true; }, [](auto& a, auto& b) { return a.dma_busy == b.dma_busy; }},
        {"DMA done", [](m3::Bus& b) { b.dma_done_at = 99; }, [](auto& a, auto& b) { return a.dma_done_at == b.dma_done_at; }},
        {"clock chip", [](m3::Bus& b) { b.rtc.set_time(1234567, 10); },
         [](auto& a, auto& b) { return a.rtc.seconds_at(10) == b.rtc.seconds_at(10); }},
        {"Real3D status", [](m3::Bus& b) { b.real3d_status_bit = true; },
         [](auto& a, auto& b) { return a.real3d_status_bit == b.real3d_status_bit; }},
    };
    for (const Field& f : fields) {
        m3::Bus own(remote_test::empty_roms()), worker(remote_test::empty_roms());
        f.change(own);
        EXPECT_FALSE(f.same(own, worker)) << f.name;  // the change shows
        Cabinets::copy_device_state(own, worker);
        EXPECT_TRUE(f.same(own, worker)) << f.name;
    }
}

}  // namespace

namespace {

// What the game's routines do here: a count's own variables from this board's RAM, its net board
// and what earlier counts left in scratch RAM (which the put-back must undo), the slot from the
// inputs. The seats below fail on purpose.
std::atomic<int> tier_two_steps{0};
std::atomic<int> throwing_seat{0}, straying_seat{0};
struct Boom {};

template <bool TierTwo>
void world_step(recomp::Context* c) {
    m3::Bus& bus = *c->bus;
    if (TierTwo) ++tier_two_steps;
    bus.write8(0x104000, uint8_t(bus.read8(0x104000) + 1));
    bus.write8(0x104001, uint8_t(bus.read8(0x150000)));
    bus.write8(0x104002, uint8_t(bus.read8(0x300003)));
    bus.write32(0x300000, bus.read32(0x300000) + 1);
    bus.write8(0x104003, bus.net_device().read8(0xC0000010));
    bus.write32(0x140200, bus.read32(0x100100));
    const int seat = bus.read8(0x10065B);
    if (seat == straying_seat) bus.net_device().read8(0xC0004000);
    if (seat == throwing_seat) {
        bus.write8(0x310000, 1);  // a page no other job writes
        throw Boom{};
    }
    c->cycles += 10;
}
void step_nothing(recomp::Context* c) { c->cycles += 1; }
// The count's one task: seat 4's takes more than a frame, a lost frame and a long world step.
constexpr uint32_t kTask = 0x50000;
void task(recomp::Context* c) { c->cycles += c->bus->read8(0x10065B) == 4 ? 2000000 : 100; }

const jit::EntryRow kTierOne[] = {
    {0x32578, step_nothing, 0}, {0x33A6C, step_nothing, 0}, {0x492AC, world_step<false>, 0}, {kTask, task, 0}};
const jit::EntryRow kTierTwo[] = {
    {0x32578, step_nothing, 0}, {0x33A6C, step_nothing, 0}, {0x492AC, world_step<true>, 0}, {kTask, task, 0}};

struct NumberedNetBoard final : remote_test::StubNetBoard {
    uint8_t read8(uint32_t a) override { return uint8_t((a & 0x3FFFF) * 5 + 1); }
};

// An own board with remotes 1 to `remotes`, each two counts behind.
struct SideBoard {
    explicit SideBoard(size_t remotes, int workers) {
        b.bus->net_board = std::make_unique<NumberedNetBoard>();
        for (uint32_t a = 0x100000; a < 0x230000; a += 4) b.put32(a, a * 2654435761u);
        b.put32(0x8CF64, 1);
        b.put32(0x110000, 1);
        b.put32(0x110008, 0x20);
        b.put32(0x11000C, kTask);
        b.timing.frames = 300;
        b.put32(0x100018, 0);           // no input interrupt
        b.put32(ram::seat_pointer, 0);  // the view word always made
        b.put32(ram::count, 40);
        for (uint64_t board = 1; board <= remotes; ++board) {
            c.add_remote(board, 0, {});
            Remote& r = *c.find_remote(board);
            r.camera.assign(ram::camera_size, uint8_t(board));
            r.own_values.assign(c.own_addresses.size(), uint8_t(0x20 + board));
            r.last_count = 38;
        }
        c.side_runs = true;
        c.worker_count = workers;
    }
    // The dispatcher of `count`, this board's RAM changed before it as the game would.
    void dispatch(uint32_t count) {
        b.put32(ram::count, count);
        b.ram()[0x150000] = uint8_t(count * 3);
        b.ram()[0x151000 + count] = 1;
        c.hook(0x492AC);
    }

    remote_test::RemoteBoard b{kTierOne};
    Cabinets& c = b.cabinets;
};

// What a batch leaves that a worker's run must match.
struct Outcome {
    std::vector<Remote> remotes;
    std::vector<uint32_t> record;
    std::vector<uint8_t> ram;
    std::string problem;
    uint64_t side_runs = 0, long_steps = 0, first_long = 0;
};

Outcome counts_of(int workers, bool here, bool checked, std::string* printed = nullptr) {
    SideBoard s(3, workers);
    s.c.side_check = checked;
    if (here) setenv("QUARREND_SIDE_INLINE", "1", 1);
    testing::internal::CaptureStdout();
    for (uint32_t count : {40u, 41u, 44u, 45u}) s.dispatch(count);
    s.c.wait_workers();
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    unsetenv("QUARREND_SIDE_INLINE");
    return {s.c.remotes,          s.c.record,
            {s.b.ram(), s.b.ram() + m3::Bus::ram_size},
            s.c.problem,          s.c.statistics.side_runs,
            s.c.statistics.long_world_steps, s.c.statistics.first_long_frame};
}

TEST(SideRunBatches, AWorkersCountsAreTheGameThreads) {
    const Outcome want = counts_of(0, false, false);
    ASSERT_TRUE(want.problem.empty()) << want.problem;
    ASSERT_EQ(want.remotes.size(), 3u);
    ASSERT_EQ(want.remotes[0].sent_slots.count(45), 1u);
    ASSERT_FALSE(want.remotes[2].lost_frames.empty());
    ASSERT_GT(want.long_steps, 0u);
    struct Case {
        const char* name;
        int workers;
        bool here, checked;
    } cases[] = {
        {"one worker", 1, false, false}, {"three workers", 3, false, false}, {"two workers run here", 2, true, false},
        {"three workers under the side check", 3, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string printed;
        const Outcome got = counts_of(k.workers, k.here, k.checked, &printed);
        EXPECT_EQ(got.problem, "");
        EXPECT_EQ(printed, "") << "the side check finds nothing";
        EXPECT_EQ(got.side_runs, want.side_runs * (k.checked ? 2 : 1));
        EXPECT_EQ(got.long_steps, want.long_steps * (k.checked ? 2 : 1));
        EXPECT_EQ(got.first_long, want.first_long);
        EXPECT_EQ(got.record, want.record);
        EXPECT_TRUE(got.ram == want.ram) << "this board's RAM as the game left it";
        for (size_t i = 0; i < want.remotes.size(); ++i) {
            const Remote &w = want.remotes[i], &g = got.remotes[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(g.last_count, w.last_count);
            EXPECT_EQ(g.own_values, w.own_values);
            EXPECT_EQ(g.camera, w.camera);
            EXPECT_EQ(g.sent_slots, w.sent_slots);
            EXPECT_EQ(g.own_changes, w.own_changes);
            EXPECT_EQ(g.views, w.views);
            EXPECT_EQ(g.headings, w.headings);
            EXPECT_EQ(g.input_frame, w.input_frame);
            EXPECT_EQ(g.lost_frames, w.lost_frames);
        }
    }
}

TEST(SideRunBatches, JobsAreDealtRoundRobinAndAnEmptyBatchStillWakesTheWorkers) {
    SideBoard s(7, 3);
    std::vector<Cabinets::Job> jobs;
    for (Remote& r : s.c.remotes) jobs.push_back({&r, 40, 1, 0, 0, 0, 0});
    const double first = s.c.start_workers(jobs);
    EXPECT_GT(first, 0.0);
    s.c.wait_workers();
    ASSERT_EQ(s.c.workers.size(), 3u);
    auto boards = [&](size_t w) {
        std::vector<uint64_t> out;
        for (const Cabinets::Job& j : s.c.workers[w]->jobs) out.push_back(j.remote->board);
        return out;
    };
    EXPECT_EQ(boards(0), (std::vector<uint64_t>{1, 4, 7}));
    EXPECT_EQ(boards(1), (std::vector<uint64_t>{2, 5}));
    EXPECT_EQ(boards(2), (std::vector<uint64_t>{3, 6}));
    EXPECT_EQ(s.c.last_job_worker, 0);
    EXPECT_EQ(s.c.record, s.c.workers[0]->runner.record);

    s.b.ram()[0x19FFFF] = 0x5C;  // a byte at a page's end
    EXPECT_GT(s.c.start_workers({}), first);
    s.c.wait_workers();
    EXPECT_EQ(s.c.last_job_worker, -1);
    for (const auto& w : s.c.workers) {
        EXPECT_TRUE(w->jobs.empty());
        EXPECT_EQ(w->board.bus().ram[0x19FFFF], 0x5C) << "woken all the same: its RAM brought up";
    }

    setenv("QUARREND_SIDE_INLINE", "", 1);
    const double before = s.c.statistics.hand_out_seconds;
    EXPECT_EQ(s.c.start_workers(jobs), 0.0);
    unsetenv("QUARREND_SIDE_INLINE");
    EXPECT_EQ(s.c.statistics.hand_out_seconds, before);
}

TEST(SideRunBatches, AJobThatFailsLeavesTheBatchsOtherJobsRun) {
    struct Case {
        const char* name;
        int throwing, straying;
        const char* problem;
    } cases[] = {
        {"a job left by what it doesn't catch", 2, 0, "seat 2: a side-run worker stopped"},
        {"a read outside the net board's copy", 0, 3, "a side run on a worker read the network board outside its copy (2 reads)"},
    };
    // Board 2's counts 39 and 40 on the game thread.
    SideBoard alone(3, 0);
    alone.dispatch(40);
    const std::vector<uint8_t> want = alone.c.remotes[1].own_values;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SideBoard s(3, 1);
        throwing_seat = k.throwing;
        straying_seat = k.straying;
        s.dispatch(40);
        s.c.wait_workers();
        throwing_seat = straying_seat = 0;
        EXPECT_EQ(s.c.problem, k.problem);
        // Board 2's job, after the one that failed on the same worker, is as the game thread's.
        const Remote& r = s.c.remotes[1];
        EXPECT_EQ(r.board, 2u);
        EXPECT_EQ(r.own_values, want);
        Cabinets::Worker& w = *s.c.workers[0];
        EXPECT_EQ(0, std::memcmp(w.board.bus().ram, s.c.snapshot.data(), m3::Bus::ram_size)) << "the worker put back";
        EXPECT_EQ(w.board.bus().quiet, 0);
        EXPECT_EQ(w.board.context().cycle_limit, s.b.context.cycle_limit) << "its context as handed out";
        EXPECT_FALSE(w.runner.active);
    }
}

TEST(SideRunBatches, TheSideCheckSeesAWorkerRamThatMissedAPage) {
    SideBoard s(1, 1);
    s.c.side_check = true;
    testing::internal::CaptureStdout();
    s.dispatch(40);
    s.c.wait_workers();
    s.c.workers[0]->board.bus().ram[0x19FFFF] ^= 1;  // a page its copy missed
    s.dispatch(41);
    s.c.wait_workers();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "side check: a worker's RAM differs from this board's\n");
}

// A worker holds the code it runs, follows the own board onto another tier at the next hand-out,
// and lets the old code go on its own thread.
TEST(SideRunBatches, AWorkerFollowsTheOwnBoardsTierSwitch) {
    auto first = std::make_shared<const jit::LoadedCode>();
    std::weak_ptr<const jit::LoadedCode> first_seen = first;
    std::shared_ptr<const jit::LoadedCode> own = first;
    {
        SideBoard s(2, 2);
        s.c.own_board_code = [&] { return own; };
        tier_two_steps = 0;
        s.dispatch(40);
        s.c.wait_workers();
        EXPECT_EQ(tier_two_steps, 0);
        for (const auto& w : s.c.workers) EXPECT_EQ(w->code, first);

        s.b.context.switch_code(kTierTwo, {});
        own = std::make_shared<const jit::LoadedCode>();
        first.reset();
        EXPECT_FALSE(first_seen.expired()) << "the workers still hold it";
        s.dispatch(41);
        s.c.wait_workers();
        EXPECT_EQ(tier_two_steps, 2) << "each remote's one count on the new code";
        for (const auto& w : s.c.workers) {
            EXPECT_EQ(w->code, own);
            EXPECT_EQ(w->board.context().function_rows, s.b.context.function_rows);
        }
        EXPECT_TRUE(first_seen.expired()) << "let go by the workers";
        EXPECT_EQ(s.c.problem, "");
    }
}

// The switches are read at the first dispatcher that makes jobs.
TEST(SideRunBatches, TheWorkersTheSwitchesAskFor) {
    struct Case {
        const char *thread, *workers;
        size_t made;
    } cases[] = {{nullptr, "3", 2}, {"0", "3", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.workers);
        if (k.thread) setenv("QUARREND_SIDE_THREAD", k.thread, 1);
        setenv("QUARREND_SIDE_WORKERS", k.workers, 1);
        SideBoard s(2, -1);
        s.dispatch(40);
        s.c.wait_workers();  // the workers read the environment too
        unsetenv("QUARREND_SIDE_THREAD");
        unsetenv("QUARREND_SIDE_WORKERS");
        EXPECT_EQ(s.c.workers.size(), k.made);
        EXPECT_EQ(s.c.worker_count, int(k.made));
        EXPECT_EQ(s.c.remotes[1].last_count, 40u);
        EXPECT_EQ(s.c.remotes[1].sent_slots.count(40), 1u) << "run either way";
    }
}

// The Cabinets destroyed while its workers run a batch: they finish it and are joined.
TEST(SideRunBatches, StoppedWithABatchUnderWay) {
    for (int workers : {1, 3}) {
        SideBoard s(3, workers);
        s.dispatch(40);
        s.dispatch(44);
        EXPECT_TRUE(s.c.workers_busy);
    }
}

}  // namespace
