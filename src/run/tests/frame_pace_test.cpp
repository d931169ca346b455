// The frame pace on a clock the test moves: the timeline, making up lateness, re-basing, the
// fast-forward key, sleep pacing, and the stutter log's gaps and speed line.
#include "run/frame_pace.hpp"

#include "tools/watchdog.hpp"
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
constexpr double kPeriodNs = 1e9 / kArcadeRate;

class FakeClock final : public PaceClock {
public:
    int64_t t = 1000 * kMs;
    std::vector<int64_t> sleeps;
    uint64_t yields = 0;
    std::function<int64_t(size_t)> wake_late;  // how late the nth sleep ends; none: on time
    int64_t now_ns() override { return t; }
    void sleep_until_ns(int64_t at) override {
        sleeps.push_back(at);
        if (at > t) t = at;
        if (wake_late) t += wake_late(sleeps.size() - 1);
    }
    void yield() override {
        ++yields;
        t += 20000;  // 20 us a yield
    }
    int64_t wall_ms() override { return 7200000 + 61234; }
};

struct Rig {
    FakeClock clock;
    PaceShared shared;
    StutterLog log{clock};
    FramePacer pacer{shared, log, clock};
    uint64_t frame = 0;
    // Runs one frame that works `work_ns`, paces it and gives the time the pace waited.
    int64_t run(int64_t work_ns) {
        clock.t += work_ns;
        int64_t before = clock.t;
        pacer.time_frame(frame++);
        return clock.t - before;
    }
};

}  // namespace

TEST(FramePace, HoldsTheTimelineAndMakesUpLateness) {
    struct Case {
        const char* what;
        int64_t late_ns;     // extra work of frame 10
        int rushed;          // frames after it that run without waiting
        bool rebased;        // frame 10 starts a new timeline
    };
    const Case cases[] = {
        {"on time", 0, 0, false},
        // 87.6 ms late at its end; each frame after it makes up 17.384 - 5 ms
        {"100 ms late", 100 * kMs, 7, false},
        {"300 ms late", 300 * kMs, 0, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.run(5 * kMs);  // the first paced frame starts the timeline
        const int64_t origin = rig.pacer.origin_ns;
        for (int i = 1; i < 10; ++i) {
            EXPECT_NEAR(rig.run(5 * kMs), kPeriodNs - 5 * kMs, 25000) << c.what;
            EXPECT_NEAR(static_cast<double>(rig.clock.t - origin), i * kPeriodNs, 25000) << c.what;
        }
        const int64_t waited = rig.run(5 * kMs + c.late_ns);
        if (c.late_ns) {
            EXPECT_EQ(waited, 0) << c.what;
        } else {
            EXPECT_NEAR(waited, kPeriodNs - 5 * kMs, 25000) << c.what;
        }
        EXPECT_EQ(rig.pacer.origin_ns != origin, c.rebased) << c.what;
        int rushed = 0;
        int64_t w;
        while ((w = rig.run(5 * kMs)) == 0) ++rushed;
        if (c.rushed) {
            EXPECT_LT(w, 12 * kMs) << c.what;  // the first wait is only the part not made up
        }
        EXPECT_EQ(rushed, c.rushed) << c.what;
        // Back on a timeline: the old one, or one that starts at the late frame's end.
        const int64_t base = c.rebased ? rig.pacer.origin_ns : origin;
        const uint64_t from = c.rebased ? 10 : 0;
        EXPECT_NEAR(static_cast<double>(rig.clock.t - base), (rig.frame - 1 - from) * kPeriodNs, 25000)
            << c.what;
        EXPECT_EQ(rig.shared.frame_deadline.load(), rig.pacer.deadline(rig.frame - 1)) << c.what;
    }
}

TEST(FramePace, FastForwardRunsUnpacedAndResumesWithoutABurst) {
    Rig rig;
    for (int i = 0; i < 5; ++i) rig.run(5 * kMs);
    rig.shared.fast_forward = true;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(rig.run(2 * kMs), 0);
    rig.shared.fast_forward = false;
    EXPECT_EQ(rig.run(2 * kMs), 0);  // the release re-bases on this frame
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(rig.run(5 * kMs), kPeriodNs - 5 * kMs, 25000) << i;
    EXPECT_EQ(rig.log.stutters, 0u);
}

TEST(FramePace, OnlyThePacingBoardPacesAndComingBackStartsAFreshTimeline) {
    Rig rig;
    rig.pacer.this_board = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.run(5 * kMs), 0);
    EXPECT_EQ(rig.shared.frame_now.load(), 0u);
    rig.pacer.this_board = 0;
    rig.run(5 * kMs);
    rig.run(5 * kMs);
    rig.pacer.this_board = 1;
    rig.run(500 * kMs);  // away for a long time
    rig.pacer.this_board = 0;
    EXPECT_EQ(rig.run(5 * kMs), 0);  // a new timeline from here, nothing to make up
    EXPECT_EQ(rig.pacer.origin_frame, rig.frame - 1);
    EXPECT_NEAR(rig.run(5 * kMs), kPeriodNs - 5 * kMs, 25000);
}

TEST(FramePace, SleepPacingSleepsAllButTheLastTwoMilliseconds) {
    Rig rig;
    rig.shared.sleep_pacing = true;
    rig.run(5 * kMs);
    rig.run(5 * kMs);
    ASSERT_EQ(rig.clock.sleeps.size(), 1u);
    EXPECT_EQ(rig.clock.sleeps[0], rig.pacer.deadline(1) - 2 * kMs);
    rig.run(16 * kMs);  // under 2 ms left: only yields
    EXPECT_EQ(rig.clock.sleeps.size(), 1u);
}

TEST(WakeMargin, FollowsTheLatestRecentWakeUpWithinItsBounds) {
    constexpr int64_t kUs = 1000;
    struct Case {
        const char* what;
        std::function<int64_t(size_t)> late;  // the nth of 300 wake-ups' lateness
        int64_t margin;
    };
    const Case cases[] = {
        {"prompt wake-ups keep the least margin", [](size_t) { return 30 * kUs; }, 200 * kUs},
        {"late ones add 100 us", [](size_t) { return 450 * kUs; }, 550 * kUs},
        {"one very late among the last 256 holds it up", [](size_t n) { return n == 200 ? 1200 * kUs : 150 * kUs; },
         1300 * kUs},
        {"one that has left the window doesn't", [](size_t n) { return n == 10 ? 1200 * kUs : 150 * kUs; },
         250 * kUs},
        {"the most is 2 ms", [](size_t) { return 8 * kMs; }, 2 * kMs},
    };
    for (const Case& c : cases) {
        WakeMargin m;
        for (size_t n = 0; n < 300; n++) {
            if (n < WakeMargin::kKnown) EXPECT_EQ(m.margin(), 2 * kMs) << c.what << ": too few wake-ups yet";
            m.woke(1000 * kMs, 1000 * kMs + c.late(n));
        }
        EXPECT_EQ(m.margin(), c.margin) << c.what;
    }
}

TEST(FramePace, SleepsToTheWakeMarginAndYieldsToTheDeadline) {
    // Sleeps end 400 us late: after the first wake-ups the pace asks to wake 500 us early, and every
    // paced frame still ends at its deadline, on the first yield past it.
    Rig rig;
    rig.clock.wake_late = [](size_t) { return int64_t(400000); };
    for (int i = 0; i < 60; ++i) {
        rig.run(5 * kMs);
        EXPECT_GE(rig.clock.t, rig.pacer.deadline(rig.frame - 1)) << i;
        EXPECT_LT(rig.clock.t, rig.pacer.deadline(rig.frame - 1) + 20000) << i;
    }
    ASSERT_EQ(rig.clock.sleeps.size(), 59u);  // the first frame starts the timeline
    EXPECT_EQ(rig.clock.sleeps.front(), rig.pacer.deadline(1) - 2 * kMs);
    EXPECT_EQ(rig.clock.sleeps.back(), rig.pacer.deadline(59) - 500000);
}

TEST(FramePace, WorkTimeLeavesOutTheInputWaitAndTheWatchdogBeats) {
    Rig rig;
    tools::problems::Watchdog beat;
    rig.shared.watchdog = &beat;
    rig.pacer.frame_split = true;
    rig.run(5 * kMs);
    rig.pacer.excluded_ms = 1.5;
    const int64_t waited = rig.run(6 * kMs);
    EXPECT_DOUBLE_EQ(rig.pacer.work_ms, 4.5);
    EXPECT_EQ(rig.pacer.excluded_ms, 0);
    EXPECT_NEAR(rig.pacer.wait_ms, waited / 1e6, 1e-9);
    EXPECT_EQ(beat.progress.load(), 2u);
}

TEST(StutterLog, GapsStuttersAndTheSpeedLine) {
    FakeClock clock;
    StutterLog log(clock);
    std::vector<std::string> lines;
    std::vector<double> gaps;
    std::vector<uint64_t> long_frames;
    log.print = [&](const std::string& s) { lines.push_back(s); };
    log.print_speed = true;
    log.log_stutters = true;
    log.on_gap = [&](double g) { gaps.push_back(g); };
    log.long_gap_ms = 20;
    log.on_long_gap = [&](uint64_t f, double) { long_frames.push_back(f); };

    log.mark_frame(100, false);
    for (uint64_t f = 101; f <= 110; ++f) {
        clock.t += 17 * kMs;
        log.mark_frame(f, false);
    }
    EXPECT_EQ(log.stutters, 0u);
    clock.t += 27 * kMs;
    log.mark_frame(111, false);
    EXPECT_EQ(log.stutters, 1u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "stutter: frame 111, 27.0 ms\n");
    EXPECT_EQ(long_frames, std::vector<uint64_t>{111});
    log.log_wall_time = true;
    clock.t += 30 * kMs;
    log.mark_frame(112, false);
    EXPECT_EQ(lines.back(), "stutter: frame 112, 30.0 ms [at 61.234 s]\n");

    clock.t += 5000 * kMs;  // a pause: no gap, a new window
    log.mark_frame(113, true);
    EXPECT_EQ(log.stutters, 2u);
    EXPECT_EQ(gaps.size(), 12u);
    EXPECT_NEAR(log.run_longest_ms, 30.0, 1e-9);

    lines.clear();
    log.log_stutters = false;
    for (uint64_t f = 114; f <= 113 + 58; ++f) {  // 58 frames in exactly one second
        clock.t += 1000 * kMs / 58 + (f == 113 + 58 ? 1000 * kMs % 58 : 0);
        log.mark_frame(f, false);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "speed: frames 113-171: 58.0 a second, 0 stutters, the longest gap 17 ms\n");
}
