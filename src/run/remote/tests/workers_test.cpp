// The workers' count from the switches and the machine, and the lost frames noted for a remote.
#include "run/remote/cabinets.hpp"

#include "remote_board.hpp"

#include <gtest/gtest.h>

using tools::remote::Cabinets;
using tools::remote::Remote;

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
