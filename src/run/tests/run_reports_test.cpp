// The end-of-run lines byte for byte: single play, a failure on another board, a board that is
// not shown, and what one-board mode and a network game add; the side runs stopped first.
#include "run/run_reports.hpp"

#include "m3/switches.hpp"
#include "run/frame_pace.hpp"
#include "run/side_runs.hpp"

#include <gtest/gtest.h>

namespace {

// Time moves only when the test adds to t; sleeping and yielding leave it alone, so the gaps
// between marked frames are exact and the test never really waits.
struct StepClock final : PaceClock {
    int64_t t = 0;
    int64_t now_ns() override { return t; }
    void sleep_until_ns(int64_t) override {}
    void yield() override {}
    int64_t wall_ms() override { return 0; }
};

}  // namespace

// One pace log, two fault records and the side and network reports are built once, then combined
// by the cases, so a difference in the text comes from which pointers are set and whether the
// board is shown.
TEST(RunReports, TheLinesOfEachKindOfEnd) {
    StepClock clock;
    StutterLog pace(clock);
    // Frame 2 is marked at time 0 and only starts the first gap, so the loop's 575 marks give 575
    // gaps.
    pace.mark_frame(2, false);
    for (uint64_t f = 3; f <= 577; ++f) {
        // The clock steps before the mark, so the 40 ms lies between frames 299 and 300 and is the
        // one stutter counted.
        clock.t += f == 300 ? 40000000 : 17384000;
        pace.mark_frame(f, false);
    }
    m3::FaultRecord none, one;
    one.record("board 1 failed: fff00104: invalid instruction 00000000");
    SideRunReport side;
    side.runs = 1200;
    side.seconds = 1.5;
    side.with_setups_s = 2.25;
    side.button_waits = 3;
    // Exactly halfway between two printed values: with two decimals it comes out as 0.12, not
    // 0.13.
    side.button_wait_s = 0.125;
    // The two keys differ in the lowest bit alone. The odd one is printed under the even address
    // as "(its tasks)", and the times given in seconds come out as milliseconds.
    side.profile[0x10a2c0] = {600, 0.1, 0.9, 0.05};
    side.profile[0x10a2c1] = {600, 0.2, 0.3, 0.0};
    NetRunReport net;
    net.has_rollback = true;
    net.rollback_summary = "12 rollbacks, 30 frames again";
    net.slowed = 4;
    net.sooner = 5;
    net.unpaced = 6;
    net.node_check = "every node agrees";
    const NetRunReport plain_net;

    const std::string speed =
        // 574 gaps of 17.384 ms and one of 40: 575 frames in 10.018 s.
        "speed: in all, frames 2-577 in 10.0 s: 57.39 a second (the arcade's 57.52), 1 stutters, the longest gap 40 ms\n";
    struct Case {
        const char* what;
        RunReportInput in;
        std::string want;
    };
    // A board that isn't shown leaves out the speed, network and fault lines, even with a fault
    // recorded, but still gives the side runs' account. When shown, the rollback line comes before
    // the speed, the node check after it and the faults last.
    const Case cases[] = {
        {"single play", {true, nullptr, nullptr, &pace, &none}, speed + "Faults: 0\n"},
        {"another board failed", {true, nullptr, nullptr, &pace, &one},
         speed + "Faults: 1 (the first: board 1 failed: fff00104: invalid instruction 00000000)\n"},
        {"not shown", {false, nullptr, nullptr, &pace, &one}, ""},
        {"nothing paced", {true, nullptr, nullptr, nullptr, &none}, "Faults: 0\n"},
        {"one board, network, not shown", {false, &side, &net, &pace, &none},
         "quarrend: other cabinets: 1200 side runs, 1.50 s in them (2.25 s with their set-ups); their buttons waited "
         "for 3 times, 0.12 s\n"
         "  10a2c0: 600 runs, 100 ms set up, 900 ms game code, 50 ms put back\n"
         "  10a2c0 (its tasks): 600 runs, 200 ms set up, 300 ms game code, 0 ms put back\n"},
        {"network, shown", {true, nullptr, &net, &pace, &none},
         "quarrend: rollback: 12 rollbacks, 30 frames again; time sync: 4 frames slowed, 5 sooner, 6 run unpaced\n" +
             speed + "net: node check: every node agrees\nFaults: 0\n"},
        {"network without a rollback or a node check", {true, nullptr, &plain_net, &pace, &none}, speed + "Faults: 0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(end_of_run_text(c.in), c.want) << c.what;
}

namespace {

// Notes the board of each end_of_run call and hands back whatever report the test has set, so the
// test can see that the stop was asked for even when no text comes of it.
struct EndingSideRuns final : SideRuns {
    std::vector<size_t> ended;
    std::optional<SideRunReport> report;
    void frame_end(uint64_t) override {}
    bool has_cabinets() override { return report.has_value(); }
    std::vector<uint64_t> shadow_seats() override { return {}; }
    bool waits_for_shadow(uint64_t) override { return false; }
    bool shadow_ready(uint64_t) override { return true; }
    bool shadows_stopped() override { return false; }
    void run_to(uint64_t, uint64_t) override {}
    double side_run_seconds() override { return 0; }
    std::optional<SideRunReport> end_of_run(size_t board) override {
        ended.push_back(board);
        return report;
    }
};

}  // namespace

// The same input is reused with shown turned off, so any text after the first check can only come
// from the side runs' report.
TEST(RunReports, TheSideRunsStopBeforeTheirAccount) {
    m3::FaultRecord none;
    RunReportInput in;
    in.faults = &none;
    in.shown = true;
    EXPECT_EQ(end_of_run(0, nullptr, in), "Faults: 0\n");  // none run here
    in.shown = false;
    EndingSideRuns without;  // shadow workers, but no other cabinets: stopped, nothing to say
    EXPECT_EQ(end_of_run(2, &without, in), "");
    // One entry, 2: the stop is asked for once, with the board's own number, though there is no
    // report to print.
    EXPECT_EQ(without.ended, std::vector<size_t>{2});
    EndingSideRuns with;
    with.report = SideRunReport{};
    with.report->runs = 7;
    // The account comes from the report that end_of_run returns, as the test puts none in the
    // input; an empty profile adds no address lines.
    EXPECT_EQ(end_of_run(1, &with, in),
              "quarrend: other cabinets: 7 side runs, 0.00 s in them (0.00 s with their set-ups); their buttons waited "
              "for 0 times, 0.00 s\n");
    EXPECT_EQ(with.ended, std::vector<size_t>{1});
}
