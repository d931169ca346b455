// The frame-skip controller over sequences of frames: each frame's work depends on whether its
// drawing was skipped, as on a PC whose drawing is a part of its work.
#include "run/frame_skip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sim {
    FrameSkip skip;
    bool skip_drawing = false;
    bool measure_due = false;
    std::atomic<bool> published{false};
    tools::history::FrameCounters history;
    std::vector<std::string> lines;
    uint64_t frame = 600;
    uint64_t skipped_frames = 0;
    bool watching = false;

    Sim() {
        skip.print = [this](const std::string& s) { lines.push_back(s); };
    }
    // n frames: drawn ones take draw_ms of work (drawing_ms of it drawing), skipped ones skip_ms.
    void run(uint64_t n, double draw_ms, double skip_ms, double drawing_ms) {
        for (uint64_t i = 0; i < n; ++i) {
            const bool was = skip_drawing;
            skipped_frames += was;
            FrameSkipFrame f;
            f.frame = frame++;
            f.network = true;
            f.watching = watching;
            f.work_ms = was ? skip_ms : draw_ms;
            f.drawing_ms = was ? 0 : drawing_ms;
            measure_due = true;
            skip.step(f, skip_drawing, measure_due, published, history);
            EXPECT_FALSE(measure_due);
        }
    }
    std::vector<std::string> starting(const char* prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

// The number after "for " / "in " at the end of a message.
uint64_t frames_in(const std::string& line, const char* before) {
    auto at = line.rfind(before);
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + std::string(before).size()));
}

}  // namespace

TEST(FrameSkip, TheMeasuresThreeOutcomes) {
    struct Case {
        const char* what;
        double draw_ms, skip_ms, drawing_ms;  // after skipping went on
        const char* verdict;                  // the message that ends the measure, or "" when it stays on
    };
    const Case cases[] = {
        {"helped", 20, 12, 8, ""},
        {"keeps up", 10, 6, 8, "quarrend: frame skip off at frame 689 (this PC's work"},
        {"didn't help", 20, 20, 8,
         "quarrend: frame skip off at frame 689: it didn't help (0.0 ms a frame saved, 4.0 ms of drawing "
         "left out a frame; the time goes elsewhere); not tried again for 600 frames\n"},
    };
    for (const Case& c : cases) {
        Sim sim;
        sim.run(30, 20, 20, 8);  // 30 averaged frames over one frame of work: on
        ASSERT_EQ(sim.lines.size(), 1u) << c.what;
        EXPECT_EQ(sim.lines[0],
                  "quarrend: frame skip on at frame 629 (this PC's work 20.0 ms a frame on average, 8.0 of it "
                  "drawing; 0 frames skipped so far; tried without again in 1200 frames)\n");
        EXPECT_TRUE(sim.skip_drawing);
        EXPECT_TRUE(sim.published);
        sim.run(60, c.draw_ms, c.skip_ms, c.drawing_ms);  // the measure
        if (*c.verdict) {
            ASSERT_EQ(sim.lines.size(), 2u) << c.what;
            EXPECT_EQ(sim.lines[1].substr(0, std::string(c.verdict).size()), c.verdict) << c.what;
            EXPECT_FALSE(sim.skip.on) << c.what;
            EXPECT_FALSE(sim.skip_drawing) << c.what;
        } else {
            EXPECT_EQ(sim.lines.size(), 1u) << c.what;
            EXPECT_TRUE(sim.skip.on) << c.what;
        }
        // While on, drawn and skipped frames alternate.
        EXPECT_EQ(sim.skipped_frames, 30u) << c.what;
    }
}

TEST(FrameSkip, BackOffAfterNoHelpDoublesTo9600) {
    Sim sim;
    sim.run(40000, 20, 20, 8);
    std::vector<uint64_t> backoffs;
    for (const auto& l : sim.starting("quarrend: frame skip off at frame"))
        backoffs.push_back(frames_in(l, "not tried again for "));
    ASSERT_GE(backoffs.size(), 6u);
    EXPECT_EQ(std::vector<uint64_t>(backoffs.begin(), backoffs.begin() + 6),
              (std::vector<uint64_t>{600, 1200, 2400, 4800, 9600, 9600}));
    EXPECT_EQ(sim.skip.failed_tries, backoffs.size());
}

TEST(FrameSkip, TrialsGrowTo9600AndAPassedTrialStartsAgainAt1200) {
    Sim sim;
    sim.run(40000, 20, 12, 8);  // skipping helps but never lets every frame be drawn
    std::vector<uint64_t> intervals;
    for (const auto& l : sim.starting("quarrend: frame skip on at frame"))
        intervals.push_back(frames_in(l, "tried without again in "));
    ASSERT_GE(intervals.size(), 6u);
    EXPECT_EQ(std::vector<uint64_t>(intervals.begin(), intervals.begin() + 6),
              (std::vector<uint64_t>{1200, 2400, 4800, 9600, 9600, 9600}));
    EXPECT_EQ(sim.starting("quarrend: frame skip off at frame").size(), intervals.size() - (sim.skip.on ? 1 : 0));

    // The PC keeps up during the trial: it passes after 60 averaged frames.
    while (sim.skip.on) sim.run(1, 20, 12, 8);
    sim.lines.clear();
    sim.run(200, 10, 6, 8);
    ASSERT_EQ(sim.lines.size(), 1u);
    EXPECT_EQ(sim.lines[0].rfind("quarrend: frame skip stays off at frame", 0), 0u) << sim.lines[0];
    EXPECT_EQ(sim.skip.trial_interval, 1200u);
}

TEST(FrameSkip, FramesOverBudgetChangeNoAverage) {
    Sim sim;
    sim.run(30, 20, 20, 8);
    ASSERT_TRUE(sim.skip.on && sim.skip_drawing);
    const double avg = sim.skip.avg_work;
    sim.run(1, 60, 60, 8);  // skipped and over budget: the next is drawn
    EXPECT_FALSE(sim.skip_drawing);
    sim.run(1, 60, 60, 8);  // drawn and over budget: the next is skipped
    EXPECT_TRUE(sim.skip_drawing);
    EXPECT_EQ(sim.skip.avg_work, avg);
    EXPECT_EQ(sim.skip.over_budget, 2u);
    EXPECT_EQ(sim.skip.measure_frames, 0u);
}

TEST(FrameSkip, NeverInTheFirst600FramesNorWhileWatching) {
    Sim early;
    early.frame = 0;
    early.run(600, 40, 40, 8);
    EXPECT_TRUE(early.lines.empty());
    EXPECT_EQ(early.skipped_frames, 0u);
    early.run(30, 40, 40, 8);  // from frame 600 on the controller counts
    EXPECT_EQ(early.lines.size(), 1u);

    Sim watching;
    watching.watching = true;
    watching.run(1000, 40, 40, 8);
    EXPECT_TRUE(watching.lines.empty());
    EXPECT_EQ(watching.skip.frames, 0u);
    EXPECT_EQ(watching.history.frames, 1000u);  // the history still counts
}

TEST(FrameSkip, TheSwitchKeepsEveryFrameDrawnButTheControllerTalks) {
    Sim sim;
    sim.skip.no_frame_skip = true;
    sim.run(50, 20, 20, 8);
    EXPECT_EQ(sim.skipped_frames, 0u);
    EXPECT_EQ(sim.starting("quarrend: frame skip on at frame").size(), 1u);
    EXPECT_TRUE(sim.published);
}

TEST(FrameSkip, OutOfNetworkPlayItGoesOffOnce) {
    Sim sim;
    sim.run(30, 20, 20, 8);
    ASSERT_TRUE(sim.skip_drawing);
    FrameSkipFrame f;
    f.frame = 700;
    for (int i = 0; i < 3; ++i) sim.skip.step(f, sim.skip_drawing, sim.measure_due, sim.published, sim.history);
    ASSERT_EQ(sim.lines.size(), 2u);
    EXPECT_EQ(sim.lines[1], "quarrend: frame skip off at frame 700: out of network play (every frame drawn)\n");
    EXPECT_FALSE(sim.skip_drawing);
    EXPECT_FALSE(sim.published);
    EXPECT_EQ(sim.skip.trial_interval, 1200u);
}

TEST(FrameSkip, HistoryCountsWorkAndDrawing) {
    Sim sim;
    FrameSkipFrame f;
    f.frame = 10;
    f.network = true;
    f.work_ms = 12.5;
    f.run_ms = 10;
    f.history_own_ms = 3.25;
    f.drawing_ms = 4.0005;
    bool due = false;
    sim.skip.step(f, sim.skip_drawing, due, sim.published, sim.history);  // nothing due, no seat kept
    EXPECT_EQ(sim.history.frames, 0u);
    f.seat_kept = true;
    sim.skip.step(f, sim.skip_drawing, due, sim.published, sim.history);
    f.rerun = true;
    sim.skip.step(f, sim.skip_drawing, due, sim.published, sim.history);  // a re-run is not counted
    EXPECT_EQ(sim.history.frames, 1u);
    EXPECT_EQ(sim.history.work_us, 5750u);
    EXPECT_EQ(sim.history.draw_us, 4000u);
}
