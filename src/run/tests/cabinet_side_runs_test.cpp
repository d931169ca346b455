// One-board mode's side runs as the frame steps reach them: a frame end makes the link run still
// due from the frame before and gives each linked net board its frame step; the run's end reports
// the side runs' totals and profile.
#include "run/cabinet_side_runs.hpp"

#include "run/remote/tests/remote_board.hpp"

#include <gtest/gtest.h>

namespace ram = tools::remote::ram;

namespace {

struct TickedNetBoard final : remote_test::StubNetBoard {
    int ticks = 0;
    std::vector<uint64_t> steps;
    void frame_tick() override { ++ticks; }
    void run_until(uint64_t cycle) override { steps.push_back(cycle); }
};

struct CabinetSideRunsTest : ::testing::Test {
    remote_test::RemoteBoard b;
    tools::remote::Cabinets& c = b.cabinets;
    CabinetSideRuns side{c, 0};
    TickedNetBoard linked_board, unlinked_board;
    void SetUp() override {
        c.add_remote(1, 0, {});
        c.add_remote(2, 0, {});
        c.remotes[0].linked = true;
        c.remotes[0].net_board = &linked_board;
        c.remotes[1].net_board = &unlinked_board;
    }
};

TEST_F(CabinetSideRunsTest, AFrameEndMakesTheLinkRunStillDueAndStepsLinkedNetBoards) {
    const uint64_t per_frame = c.clock.cycles_per_frame();
    tools::remote::Remote& r = c.remotes[0];
    r.step_limit = 5;
    // Frame 9 runs to frame 10's start, where its link run waits for a view that isn't there: the
    // frame end makes it all the same.
    side.frame_end(10);
    EXPECT_EQ(c.statistics.link_runs, 1u);
    EXPECT_EQ(r.pending_link_frame, ~0ull);
    EXPECT_EQ(r.stepped_frame, 9u);
    EXPECT_EQ(r.step_limit, 0u) << "a step limit behind the frame's start is let go";
    EXPECT_EQ(linked_board.ticks, 1);
    EXPECT_EQ(unlinked_board.ticks, 0);
    ASSERT_FALSE(linked_board.steps.empty());
    EXPECT_EQ(linked_board.steps.back(), 10 * per_frame);

    // A remote that lost frame 10 has no link run due from it.
    r.lost_frames = {10};
    side.frame_end(11);
    EXPECT_EQ(c.statistics.link_runs, 1u);
    EXPECT_EQ(linked_board.ticks, 2);

    side.run_to(11, 12 * per_frame + 3);
    EXPECT_EQ(linked_board.steps.back(), 12 * per_frame + 3);
}

TEST_F(CabinetSideRunsTest, TheRunsEndReportsTheSideRunsAndTheirProfile) {
    c.statistics.side_runs = 12;
    c.statistics.side_seconds = 1.5;
    c.statistics.routine_times[0x492AD] = {10, 0.25, 1.0, 0.125};
    c.statistics.routine_times[0x6D758] = {2, 0.0, 0.5, 0.0};
    const std::optional<SideRunReport> report = side.end_of_run(0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->runs, 12u);
    EXPECT_DOUBLE_EQ(report->seconds, 1.5);
    EXPECT_DOUBLE_EQ(report->with_setups_s, 1.875);
    EXPECT_DOUBLE_EQ(side.side_run_seconds(), 1.5);
    ASSERT_EQ(report->profile.size(), 2u);
    EXPECT_EQ(report->profile.at(0x492AD).runs, 10u);
    EXPECT_DOUBLE_EQ(report->profile.at(0x492AD).put_back_s, 0.125);
    EXPECT_EQ(report->button_waits, 0u);
}

}  // namespace
