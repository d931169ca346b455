// The frame pace on a clock the test moves: the timeline, making up lateness, re-basing, the
// fast-forward key, sleep pacing, and the stutter log's gaps and speed line; in a network game
// the catch-up test, the time sync, the spectator's timeline, the paced mark and the test stops;
// over an arcade link, two PCs' timelines coming together.
#include "run/frame_pace.hpp"

#include "tools/watchdog.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// The room as the pace sees it.
struct FakeNet final : PaceNet {
    bool waiting = false;
    uint64_t catch_up = 0;
    std::pair<int64_t, int64_t> seat_lead{0, 0};
    std::optional<uint64_t> inputs_to;
    std::vector<std::pair<uint64_t, int64_t>> marks;
    struct Sync {
        uint64_t frame, ahead, behind;
        std::string text;
        bool operator==(const Sync&) const = default;
    };
    std::vector<Sync> syncs;
    uint64_t frame = 0;  // the frame last asked about
    bool waiting_for_state() override { return waiting; }
    uint64_t catch_up_frame() override { return catch_up; }
    std::pair<int64_t, int64_t> lead(uint64_t, uint64_t f) override {
        frame = f;
        return seat_lead;
    }
    std::optional<uint64_t> inputs_in_to() override { return inputs_to; }
    void paced(uint64_t f, int64_t deadline) override { marks.push_back({f, deadline}); }
    void sync_event(uint64_t ahead, uint64_t behind, std::string text) override {
        syncs.push_back({frame, ahead, behind, std::move(text)});
    }
};

struct Rig {
    FakeClock clock;
    PaceShared shared;
    StutterLog log{clock};
    NetPaceMemory memory;  // the process's, for this test alone
    FramePacer pacer{shared, log, clock, memory};
    FakeNet net;
    uint64_t frame = 0;
    // Runs one frame that works `work_ns`, paces it and gives the time the pace waited.
    int64_t run(int64_t work_ns) {
        clock.t += work_ns;
        int64_t before = clock.t;
        pacer.time_frame(frame++);
        return clock.t - before;
    }
    // A network game's pacing board, the switches none unless given.
    void network(NetPaceSwitches switches = {}) {
        shared.net_pace = &net;
        memory.switches = switches;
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

TEST(FramePace, TheStutterLogNamesFramesOverTwoMillisecondsPastTheirPace) {
    Rig rig;
    std::vector<std::string> lines;
    rig.log.print = [&](const std::string& s) { lines.push_back(s); };
    rig.log.log_stutters = true;
    for (int i = 0; i < 10; ++i) rig.run(5 * kMs);
    const auto period = static_cast<int64_t>(kPeriodNs);
    rig.run(period + kMs + kMs / 2);  // 1.5 ms past: not named
    rig.run(5 * kMs);
    rig.run(period + 5 * kMs);  // frame 12
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("stutter: frame 12 came ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" ms past its pace"), std::string::npos) << lines[0];
    const double ms = std::stod(lines[0].substr(std::string("stutter: frame 12 came ").size()));
    EXPECT_NEAR(ms, 5.0, 0.1);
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

TEST(FramePaceNet, TimeSyncMovesTheTimelineByTheLead) {
    struct Case {
        const char* what;
        int64_t ahead, behind;
        std::optional<double> smooth;  // the smoothed lead before; none: this is the first
        bool loose, state_asked;
        double frames;  // how much later the timeline runs
        bool slowed, sooner;
    };
    const Case cases[] = {
        {"level", 0, 0, {}, false, false, 0, false, false},
        {"ahead 5", 5, 0, {}, false, false, 0.1, true, false},
        {"ahead 20: at most half a frame", 20, 0, {}, false, false, 0.5, true, false},
        {"behind 9", 0, -9, {}, false, false, -0.02, false, true},
        {"behind 13: at most a tenth", 0, -13, {}, false, false, -0.1, false, true},
        {"behind 60", 0, -60, {}, false, false, -0.1, false, true},
        {"both ways at once", 5, -9, {}, false, false, 0.08, true, true},
        {"a smoothed lead of 3", 3, 0, {}, false, false, 0.04, true, false},
        {"ahead 4 after a smoothed 3: 3.1", 4, 0, 3.0, false, false, 0.042, true, false},
        {"the smoothed lead kept loose", 3, 0, {}, true, false, 0, false, false},
        {"ahead 5 while loose", 5, 0, {}, true, false, 0.1, true, false},
        {"a state asked: 0.3 of a frame more", 0, 0, {}, false, true, 0.3, false, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        NetPaceSwitches switches;
        switches.sync_loose = c.loose;
        rig.network(switches);
        rig.shared.time_sync = true;
        rig.run(5 * kMs);  // the timeline starts
        if (c.smooth) {
            rig.memory.smooth = *c.smooth;
            rig.memory.smoothed = true;
        }
        rig.net.seat_lead = {c.ahead, c.behind};
        rig.shared.state_asked = c.state_asked;
        const int64_t origin = rig.pacer.origin_ns;
        const int64_t waited = rig.run(5 * kMs);
        const int64_t moved = rig.pacer.origin_ns - origin;
        // The nudge and the state's 0.3 frame are truncated apart.
        const int64_t want = c.state_asked ? 5215200 : static_cast<int64_t>(c.frames / kArcadeRate * 1e9);
        EXPECT_EQ(moved, want) << c.what;
        EXPECT_NEAR(waited, kPeriodNs - 5 * kMs + static_cast<double>(want), 25000) << c.what;
        EXPECT_EQ(rig.shared.time_sync_slowed.load(), c.slowed ? 1u : 0u) << c.what;
        EXPECT_EQ(rig.shared.time_sync_sooner.load(), c.sooner ? 1u : 0u) << c.what;
        EXPECT_EQ(rig.shared.time_sync_unpaced.load(), 0u) << c.what;
    }
}

TEST(FramePaceNet, FarBehindRunsTheFrameUnpacedAndCountsIt) {
    Rig rig;
    rig.network();
    rig.shared.time_sync = true;
    rig.run(5 * kMs);
    rig.run(5 * kMs);
    rig.net.seat_lead = {0, -61};
    rig.pacer.frame_timed = false;
    EXPECT_EQ(rig.run(5 * kMs), 0);
    EXPECT_TRUE(rig.pacer.frame_timed);
    EXPECT_EQ(rig.pacer.origin_frame, 2u);
    EXPECT_EQ(rig.shared.time_sync_unpaced.load(), 1u);
    EXPECT_EQ(rig.net.marks.size(), 1u);  // the unpaced frame leaves no mark
    // Level again: paced on the timeline that started at the unpaced frame.
    rig.net.seat_lead = {0, 0};
    EXPECT_NEAR(rig.run(5 * kMs), kPeriodNs - 5 * kMs, 25000);
    EXPECT_EQ(rig.net.marks.back(), (std::pair<uint64_t, int64_t>{3, rig.pacer.deadline(3)}));
}

TEST(FramePaceNet, SyncLinesCarryTheCountersGrowthSinceTheLastOne) {
    Rig rig;
    NetPaceSwitches loose;
    loose.sync_loose = true;
    rig.network(loose);
    rig.shared.time_sync = true;
    rig.shared.time_sync_slowed = 1000;  // an earlier game's, already reported
    rig.memory.slowed_at = 1000;
    rig.run(5 * kMs);  // frame 0 starts the timeline: no line
    rig.net.seat_lead = {6, 2};
    while (rig.frame <= 57) rig.run(5 * kMs);
    rig.net.seat_lead = {-1, -9};
    while (rig.frame <= 114) rig.run(5 * kMs);
    EXPECT_EQ(rig.net.syncs, (std::vector<FakeNet::Sync>{{57, 6, 2, "slowed 56 sooner 0 unpaced 0"},
                                                        {114, 0, 0, "slowed 1 sooner 56 unpaced 0"}}));
}

TEST(FramePaceNet, BehindTheRoomRunsUnpacedUntilLevel) {
    struct Case {
        const char* what;
        bool waiting;
        uint64_t catch_up_ahead;  // frames from this one to the catch-up frame; 0: none
        bool behind;
    };
    const Case cases[] = {
        {"level", false, 0, false},
        {"waiting for every board's state", true, 0, true},
        {"three frames short of our cabinet", false, 3, true},
        {"two frames short: close enough", false, 2, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.network();
        for (int i = 0; i < 3; ++i) rig.run(5 * kMs);
        rig.net.waiting = c.waiting;
        rig.net.catch_up = c.catch_up_ahead ? rig.frame + c.catch_up_ahead : 0;
        const int64_t waited = rig.run(5 * kMs);
        EXPECT_EQ(rig.shared.catching_up.load(), c.behind) << c.what;
        EXPECT_EQ(waited == 0, c.behind) << c.what;
        EXPECT_EQ(rig.pacer.rebase, c.behind) << c.what;  // behind, the next frame re-bases too
        rig.net.waiting = false;
        rig.net.catch_up = 0;
        rig.run(5 * kMs);
        EXPECT_FALSE(rig.shared.catching_up.load()) << c.what;
        // Level again: a fresh timeline, no burst.
        EXPECT_NEAR(rig.run(5 * kMs), kPeriodNs - 5 * kMs, 25000) << c.what;
    }
}

TEST(FramePaceNet, TheSpectatorsTimelineSlidesAndDriftsForward) {
    struct Case {
        const char* what;
        int64_t late_ns;                   // extra work of frame 10
        std::optional<uint64_t> inputs_past;  // inputs in up to frame + this
        int64_t moved;                     // how far frame 10 moved the timeline, when on time
    };
    const Case cases[] = {
        {"on time, inputs near", 0, 61, 0},
        {"on time, no seat known", 0, {}, 0},
        {"on time, more than 60 frames of inputs waiting", 0, 62, -347680},
        {"100 ms late: slides, nothing rushed", 100 * kMs, 200, 0},
        {"300 ms late: slides too, never re-bases", 300 * kMs, {}, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.network();
        rig.shared.spectator = true;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.run(5 * kMs), 0) << c.what;  // frames 0-2 re-base
        EXPECT_EQ(rig.pacer.origin_frame, 2u) << c.what;
        for (int i = 3; i < 10; ++i) EXPECT_NEAR(rig.run(5 * kMs), kPeriodNs - 5 * kMs, 25000) << c.what;
        rig.net.inputs_to = c.inputs_past ? std::optional<uint64_t>(rig.frame + *c.inputs_past) : std::nullopt;
        const int64_t origin = rig.pacer.origin_ns;
        const int64_t target = rig.pacer.deadline(10);
        const int64_t waited = rig.run(5 * kMs + c.late_ns);
        if (c.late_ns == 0) {
            EXPECT_EQ(rig.pacer.origin_ns - origin, c.moved) << c.what;
        } else {
            EXPECT_EQ(waited, 0) << c.what;
            // Moved by how late it came: the deadline is the frame's end.
            EXPECT_EQ(rig.shared.frame_deadline.load(), target + (rig.pacer.origin_ns - origin)) << c.what;
            EXPECT_NEAR(static_cast<double>(rig.pacer.origin_ns - origin), static_cast<double>(c.late_ns) - (kPeriodNs - 5 * kMs), 1) << c.what;
        }
        EXPECT_EQ(rig.pacer.origin_frame, 2u) << c.what;
        EXPECT_EQ(rig.net.marks.back(), (std::pair<uint64_t, int64_t>{10, rig.shared.frame_deadline.load()})) << c.what;
        rig.net.inputs_to.reset();
        // The next frame waits a whole frame less its work: nothing is made up.
        EXPECT_NEAR(rig.run(5 * kMs), kPeriodNs - 5 * kMs, 25000) << c.what;
    }
}

TEST(FramePaceNet, TheTestStopsSleepOnceAtTheirFrames) {
    struct Case {
        const char* hang;
        const char* stall;
        std::optional<std::pair<uint64_t, int64_t>> hang_is, stall_is;
    };
    const Case reads[] = {
        {"120:3", "7:250", std::pair<uint64_t, int64_t>{120, 3'000'000'000}, std::pair<uint64_t, int64_t>{7, 250'000'000}},
        {"120", "7:", std::pair<uint64_t, int64_t>{120, 0}, std::pair<uint64_t, int64_t>{7, 0}},
        {"120:-4", "7:x", std::pair<uint64_t, int64_t>{120, 0}, std::pair<uint64_t, int64_t>{7, 0}},
        {"x", "12a", std::nullopt, std::nullopt},
        {nullptr, "", std::nullopt, std::nullopt},
    };
    for (const Case& c : reads) {
        const NetPaceSwitches s = NetPaceSwitches::from(c.hang, c.stall, nullptr, "1");
        EXPECT_EQ(s.hang, c.hang_is) << (c.hang ? c.hang : "unset");
        EXPECT_EQ(s.stall, c.stall_is) << c.stall;
        EXPECT_TRUE(s.debug);
        EXPECT_FALSE(s.sync_loose);
    }

    Rig rig;
    rig.network(NetPaceSwitches::from("5:2", "7:300", nullptr, nullptr));
    rig.shared.sleep_pacing = true;  // so that every sleep is the pace's own or a stop's
    std::vector<std::pair<uint64_t, int64_t>> stops;  // frame, how long the stop slept
    for (int i = 0; i < 12; ++i) {
        const size_t sleeps = rig.clock.sleeps.size();
        const int64_t before = rig.clock.t + 5 * kMs;
        rig.run(5 * kMs);
        if (rig.clock.sleeps.size() > sleeps && rig.clock.sleeps[sleeps] - before >= 250 * kMs)
            stops.push_back({rig.frame - 1, rig.clock.sleeps[sleeps] - before});
    }
    EXPECT_EQ(stops, (std::vector<std::pair<uint64_t, int64_t>>{{5, 2'000'000'000}, {7, 300'000'000}}));
    // Each is a long hiccup (over 250 ms): its frame re-bases rather than racing.
    EXPECT_EQ(rig.pacer.origin_frame, 7u);
}

TEST(FramePaceNet, AJoinersStallWaitsForItsCabinet) {
    // Catching up to frame 6, then its cabinet agreed from frame `taking` (0: not yet): the stall
    // due at frame 3 comes at the cabinet's first frame, never while nobody waits for its inputs.
    struct Case {
        const char* name;
        uint64_t taking;
        std::optional<uint64_t> stalled_at;
    };
    const Case cases[] = {
        {"the cabinet from frame 9", 9, 9},
        {"caught up, the cabinet not agreed yet", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.network(NetPaceSwitches::from(nullptr, "3:300", nullptr, nullptr));
        rig.shared.sleep_pacing = true;
        std::optional<uint64_t> stalled_at;
        for (int i = 0; i < 14; ++i) {
            rig.shared.joined_in_progress = rig.frame < 6;
            rig.net.catch_up = rig.frame < 6 ? 0 : c.taking;
            const size_t sleeps = rig.clock.sleeps.size();
            const int64_t before = rig.clock.t + 5 * kMs;
            rig.run(5 * kMs);
            if (rig.clock.sleeps.size() > sleeps && rig.clock.sleeps[sleeps] - before >= 250 * kMs) stalled_at = rig.frame - 1;
        }
        EXPECT_EQ(stalled_at, c.stalled_at) << c.name;
    }
}

TEST(FramePaceNet, ALongWaitIsPrintedWithTheDebugSwitch) {
    Rig rig;
    NetPaceSwitches debug;
    debug.debug = true;
    rig.network(debug);
    std::vector<std::string> lines;
    rig.pacer.print = [&](const std::string& t) { lines.push_back(t); };
    rig.net.seat_lead = {3, -2};
    rig.run(5 * kMs);
    rig.run(5 * kMs);
    EXPECT_TRUE(lines.empty());
    rig.pacer.origin_ns += 300 * kMs;  // the timeline moved far ahead
    rig.run(5 * kMs);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "quarrend: frame 2 paced 312 ms (ahead 3, behind -2)\n");
}

TEST(FramePace, AFrameRunAgainBehindTheOriginDoesntWaitNorMoveTheTimeline) {
    // Frame 10 re-bases the timeline after a long hiccup; frames 8 and 9, run again after a going
    // back, come behind its origin: they don't wait, and frame 11 keeps frame 10's timeline.
    Rig rig;
    for (int i = 0; i < 10; ++i) rig.run(5 * kMs);
    rig.run(300 * kMs);
    ASSERT_EQ(rig.pacer.origin_frame, 10u);
    const int64_t origin = rig.pacer.origin_ns;
    rig.frame = 8;
    EXPECT_EQ(rig.run(1 * kMs), 0);
    EXPECT_EQ(rig.run(1 * kMs), 0);
    EXPECT_EQ(rig.pacer.origin_ns, origin);
    EXPECT_EQ(rig.pacer.origin_frame, 10u);
    rig.frame = 11;
    rig.run(1 * kMs);
    EXPECT_NEAR(static_cast<double>(rig.clock.t - origin), kPeriodNs, 25000);
}

namespace {

// Two PCs of an arcade link on one machine's clock: each frame exchanges as it starts (after the
// pace) and waits there until the other's piece came, the link's time (50 us unless given) after
// the other sent it; a link of a time of its own tells the pace so.
struct LinkedPair {
    static constexpr int64_t kWorkNs = 3 * kMs;
    int64_t link_ns;
    Rig pc[2];
    int64_t waited[2] = {0, 0};
    explicit LinkedPair(int64_t lead_ns, int64_t link = 50'000, bool told = false) : link_ns(link) {
        for (int k = 0; k < 2; ++k) {
            pc[k].pacer.link_waited = [this, k] { return waited[k]; };
            if (told) pc[k].pacer.link_time = [this] { return link_ns; };
        }
        frame();
        pc[1].pacer.origin_ns += lead_ns;  // PC 1's timeline started later: PC 0's frames come first
    }
    // One frame on both, PC k's exchange `late[k]` later than its pace; the waits.
    std::pair<int64_t, int64_t> frame(int64_t late0 = 0, int64_t late1 = 0) {
        pc[0].clock.t += late0;
        pc[1].clock.t += late1;
        const int64_t at[2] = {pc[0].clock.t, pc[1].clock.t};
        int64_t w[2];
        for (int k = 0; k < 2; ++k) {
            w[k] = std::max<int64_t>(at[1 - k] + link_ns - at[k], 0);
            pc[k].clock.t += w[k];
            waited[k] += w[k];
            pc[k].run(kWorkNs);
        }
        return {w[0], w[1]};
    }
};

}  // namespace

TEST(FramePaceLink, TheFirstPCsTimelineMovesToTheLastOnesAndTheRateHolds) {
    struct Case {
        int64_t lead_ns;
        int64_t link_ns;  // told the pace
        bool moves;
    };
    const Case cases[] = {
        {3 * kMs, 0, true}, {12 * kMs, 0, true}, {100'000, 0, false},
        // Through a relay every exchange waits the link's 3 ms: only a lead over it counts.
        {0, 3 * kMs, false}, {5 * kMs, 3 * kMs, true},
    };
    for (const Case& c : cases) {
        LinkedPair link(c.lead_ns, c.link_ns ? c.link_ns : 50'000, c.link_ns != 0);
        for (int i = 0; i < 120; ++i) link.frame();
        // Come together: neither waits over the link's time and the slack.
        const int64_t limit = link.link_ns + link.pc[0].pacer.link_align.slack_ns + 25'000;
        const auto [w0, w1] = link.frame();
        EXPECT_LE(w0, limit) << c.lead_ns;
        EXPECT_LE(w1, limit) << c.lead_ns;
        // Only the PC that waited moved, by about its lead less the slack; the last one's
        // timeline, and so the game's rate, is as it was.
        EXPECT_EQ(link.pc[1].pacer.link_moves, 0u) << c.lead_ns;
        EXPECT_EQ(link.pc[0].pacer.link_moves != 0, c.moves) << c.lead_ns;
        if (c.moves) {
            EXPECT_NEAR(static_cast<double>(link.pc[0].pacer.link_moved_ns),
                        static_cast<double>(c.lead_ns + link.link_ns - c.link_ns - link.pc[0].pacer.link_align.slack_ns),
                        100'000)
                << c.lead_ns;
        }
        const int64_t t0 = link.pc[0].clock.t, moved = link.pc[0].pacer.link_moved_ns;
        for (int i = 0; i < 100; ++i) link.frame();
        EXPECT_NEAR(static_cast<double>(link.pc[0].clock.t - t0), 100 * kPeriodNs, 50'000) << c.lead_ns;
        EXPECT_LT(link.pc[0].pacer.link_moved_ns - moved, 100'000) << c.lead_ns;
    }
}

TEST(FramePaceLink, AHiccupMovesNothingAndANewTimelineIsFollowed) {
    LinkedPair link(4 * kMs);
    for (int i = 0; i < 120; ++i) link.frame();
    const int64_t moved = link.pc[0].pacer.link_moved_ns;
    // PC 1's frame comes 10 ms late once: PC 0 waits for it then, but its timeline stays.
    EXPECT_GT(link.frame(0, 10 * kMs).first, 9 * kMs);
    for (int i = 0; i < 20; ++i) link.frame();
    EXPECT_EQ(link.pc[0].pacer.link_moved_ns, moved);
    EXPECT_EQ(link.pc[1].pacer.link_moves, 0u);
    // A 300 ms hiccup starts new timelines on both (PC 0 waited for it): they come together again.
    link.frame(0, 300 * kMs);
    for (int i = 0; i < 120; ++i) link.frame();
    const auto [w0, w1] = link.frame();
    EXPECT_LE(w0, 300'000);
    EXPECT_LE(w1, 300'000);
}
