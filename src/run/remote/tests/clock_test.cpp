// The frame clock over the board's frame timing, and the frame at which a remote reached a count:
// checked against the walk written out literally (a frame a count, again past each lost frame).
#include "run/remote/clock.hpp"

#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using tools::remote::Remote;

namespace {

// One frame a count from the link state, again while the frame is a lost one.
uint64_t walked(const Remote& r, uint32_t count) {
    if (auto it = r.count_frames.find(count); it != r.count_frames.end()) return it->second;
    uint64_t frame = r.link_frame;
    auto lost = [&](uint64_t f) { return std::find(r.lost_frames.begin(), r.lost_frames.end(), f) != r.lost_frames.end(); };
    for (uint32_t c = r.link_count; c < count; ++c) {
        ++frame;
        while (lost(frame)) ++frame;
    }
    return frame;
}

TEST(RemoteClock, ReadsAndMovesTheBoardsFrameTiming) {
    remote_test::RemoteBoard b;
    b.timing.frames = 40;
    b.timing.frame_start = 40 * b.timing.cycles_per_frame + 7;
    EXPECT_EQ(b.clock.frame(), 40u);
    EXPECT_EQ(b.clock.cycles_per_frame(), recomp::FrameTiming::frame_cycles(66000000));
    EXPECT_EQ(b.clock.cycles_per_line(), b.timing.cycles_per_line);
    EXPECT_EQ(b.clock.cycle_mark(), 40 * b.timing.cycles_per_frame + 7);
    b.clock.move_ahead(3);
    EXPECT_EQ(b.timing.frames, 43u);
    EXPECT_EQ(b.clock.cycle_mark(), 43 * b.timing.cycles_per_frame + 7);
}

TEST(RemoteClock, AnUnlinkedRemoteIsItsLagBehind) {
    remote_test::RemoteBoard b;
    b.timing.frames = 100;
    struct Case {
        bool linked;
        uint64_t link_frame;
        int lag;
        uint64_t want;
    } cases[] = {{false, 0, 3, 97}, {false, 50, -2, 102}, {true, 0, 5, 95}, {false, 0, 0, 100}};
    for (const Case& c : cases) {
        Remote r;
        r.linked = c.linked;
        r.link_frame = c.link_frame;
        r.link_count = 10;
        r.lag = c.lag;
        EXPECT_EQ(b.clock.frame_of(r, 20), c.want) << c.linked << " " << c.link_frame << " " << c.lag;
    }
}

TEST(RemoteClock, ALinkedRemoteWalksFromItsLinkCount) {
    remote_test::RemoteBoard b;
    Remote r;
    r.linked = true;
    r.link_count = 500;
    r.link_frame = 1000;
    r.count_frames[503] = 2000;  // a frame kept for a count wins
    r.lost_frames = {1002, 1003, 999, 1003, 1010};
    struct Case {
        uint32_t count;
        uint64_t want;
    } cases[] = {{500, 1000}, {499, 1000}, {501, 1001}, {502, 1004}, {503, 2000}, {504, 1006}, {509, 1012}};
    for (const Case& c : cases) EXPECT_EQ(b.clock.frame_of(r, c.count), c.want) << c.count;

    // A count far ahead costs no walk of billions of steps.
    EXPECT_EQ(b.clock.frame_of(r, 0xFFFFFFFF), 1000 + (0xFFFFFFFFull - 500) + 3);  // 1002, 1003, 1010 passed over

    std::mt19937 rng(7);
    for (int n = 0; n < 300; ++n) {
        Remote s;
        s.linked = true;
        s.link_count = rng() % 100;
        s.link_frame = 1 + rng() % 100;
        for (int k = rng() % 12; k > 0; --k) s.lost_frames.push_back(rng() % 160);
        if (rng() % 3 == 0) s.count_frames[s.link_count + rng() % 20] = rng() % 1000;
        const uint32_t count = rng() % 140;
        EXPECT_EQ(b.clock.frame_of(s, count), walked(s, count)) << "case " << n;
    }
}

}  // namespace
