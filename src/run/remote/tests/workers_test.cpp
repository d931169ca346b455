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

}  // namespace
