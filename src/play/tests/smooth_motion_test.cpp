// Smooth motion's clock, blend choice and display rate under a fake clock and fake drawing: the
// clock's jump and pull, the display period, the half-rate control and its holds, which 3D each
// picture draws with what 2D shift, and the log lines.
#include "play/smooth_motion.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "m3/smoothing/tests/motion_gen.hpp"

namespace {

constexpr double T = SmoothMotion::kFramePeriod;

// Stands in for the clock, the drawing and the log, so a test decides what time it is and reads
// back what was drawn. With step at 0 the time stands still through a whole picture, which is what
// lets the tests expect exact clock values.
struct FakeIo : SmoothPictureIo {
    int64_t time = 1'000'000'000'000;
    int64_t step = 0;  // added after every reading
    int held_draws = 0;
    // Addresses, not copies: the tests compare them with &sm.between or &sm.result->frame_b to
    // tell which scene was chosen, so they mean something just as long as that scene stays in
    // place.
    std::vector<const m3::Real3dScene*> drawn;
    // Both start at -1, a shift no test expects, so a checked 0 must have come from
    // compose_and_present.
    float shift_x = -1, shift_y = -1;
    std::vector<FrameMark> mark_list;
    std::string logged;

    int64_t now() override {
        const int64_t t = time;
        time += step;
        return t;
    }
    void draw_held_3d() override { ++held_draws; }
    void draw_3d(const m3::Real3dScene& s) override { drawn.push_back(&s); }
    void compose_and_present(float x, float y) override { shift_x = x, shift_y = y; }
    // Stamps the mark with the time without advancing it; now() alone adds the step.
    void mark(const char* label) override { mark_list.push_back({label, uint64_t(time)}); }
    const std::vector<FrameMark>& marks() override { return mark_list; }
    void log(const std::string& line) override { logged += line; }
    void add_split(uint64_t, uint64_t, uint64_t) override {}
};

// Makes the next picture's clock come out at `clock` frames with frame `taken` held.
void place_clock(SmoothMotion& sm, SmoothFrame& f, FakeIo& io, double clock) {
    sm.last_picture_time = io.time - 1'000'000'000;  // a second ago: no interval update
    // The clock is pulled towards (taken - 1) plus the frames elapsed since the take. Solved for
    // the take time: with taken 2 and a clock of 1.25, the take lies a quarter of a frame period
    // before now.
    f.take_time = io.time - int64_t((clock - (double(f.taken) - 1)) * T * 1e9);
    // Drawing first advances the clock by the smoothed interval, so that much is taken off
    // beforehand. The clock then meets its target exactly, and neither the jump nor the pull moves
    // it.
    sm.clock = clock - sm.smoothed_interval / T;
}

// More than two frames off, the clock jumps to the target: 10 becomes 12.5. Within two it moves a
// tenth of the distance: 1.5 off gives 10.15. Exactly 2.0 still counts as near and gives 10.2.
TEST(SmoothClock, JumpsWhenFarOffAndMovesATenthWhenNear) {
    const struct { double off, want; } cases[] = {{2.5, 12.5}, {1.5, 10.15}, {-2.5, 7.5}, {2.0, 10.2}};
    for (const auto& c : cases) {
        SmoothMotion sm(SmoothEnv{});
        FakeIo io;
        SmoothFrame f;
        f.taken = 12;
        f.previous = 11;
        // No advance for the picture itself, so the whole change from 10 is the jump or the pull.
        sm.smoothed_interval = 0;
        sm.clock = 10;
        sm.last_picture_time = io.time - 1'000'000'000;
        // Puts the target at 10 + off: frame 12's take stands for clock 11, hence the 11
        // subtracted. For -2.5 the take time falls 3.5 frames after now, and the clock must jump
        // backwards to 7.5.
        f.take_time = io.time - int64_t((10 + c.off - 11) * T * 1e9);
        int64_t pass = 0;
        sm.draw_picture(true, false, f, m3::Real3dScene{}, pass, io);
        EXPECT_NEAR(sm.clock, c.want, 1e-6) << c.off;
        EXPECT_EQ(sm.stats.pictures, 1u);
    }
}

// A rate set in the environment settings wins over the display's. Either way the rate is held to
// at least 30 Hz, and the set one to at most 1000: 10 gives 1/30 and 5000 gives 1/1000. A display
// rate of 0 or none at all counts as 60 Hz.
TEST(SmoothClock, TheDisplayPeriod) {
    const struct {
        double hz;
        std::optional<int> display;
        double want;
    } cases[] = {
        {10, 144, 1.0 / 30}, {5000, std::nullopt, 1.0 / 1000}, {0, 144, 1.0 / 144}, {0, 0, 1.0 / 60},
        {0, 24, 1.0 / 30},   {0, std::nullopt, 1.0 / 60},
    };
    for (const auto& c : cases) {
        SmoothMotion sm(SmoothEnv{.hz = c.hz});
        sm.update_period(c.display);
        EXPECT_DOUBLE_EQ(sm.smooth_period, c.want) << c.hz;
    }
}

TEST(SmoothClock, TheEnvironmentAndARealDummyDisplay) {
    // This style runs the test binary again for each death test, so the child passes through the
    // setenv below by itself, and neither SDL nor the child's own environment changes reach the
    // other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("QUARREND_SMOOTH_HZ", "10", 1);
    EXPECT_EXIT(
        {
            SmoothMotion sm;
            sm.update_period(144);
            std::exit(sm.smooth_period == 1.0 / 30 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    ::unsetenv("QUARREND_SMOOTH_HZ");
    // Runs after the unsetenv, since a rate left in the environment would override the display's.
    // Exit code 2 sets a failed SDL start apart from a wrong period.
    EXPECT_EXIT(
        {
            ::setenv("SDL_VIDEODRIVER", "dummy", 1);
            if (SDL_Init(SDL_INIT_VIDEO) != 0) std::exit(2);
            SDL_Window* w = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
            SmoothMotion sm;
            sm.smooth_period = 0.5;
            sm.update_period(display_refresh_hz(w));
            std::exit(sm.smooth_period == 1.0 / 60 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Seconds of 100 pictures with 6 missed: at 144 Hz half rate comes on after two of them.
TEST(SmoothRate, HalfRateAndItsGrowingHolds) {
    SmoothMotion sm(SmoothEnv{});
    FakeIo io;
    sm.update_period(144);
    int64_t now = 0;
    // One call is one second of play. The counts are set before control_rate and cleared after it,
    // so 6 missed is 6 % of that second's 100 pictures, over the 5 % limit.
    auto second = [&](int missed) {
        now += 1'000'000'000;
        sm.stats.pictures = 100;
        sm.control_rate(now, true, missed, io);
        sm.reset_second();
    };
    second(6);
    EXPECT_FALSE(sm.half_rate);
    second(6);
    ASSERT_TRUE(sm.half_rate);
    EXPECT_EQ(sm.hold, 10);
    EXPECT_EQ(
        io.logged,
        "smooth motion: half the display's rate (72 pictures a second): 6 refreshes missed in a second; full again "
        "in 10 s\n");
    // The hold is counted in clean seconds: after nine of the ten the rate is still halved, and
    // the tenth brings the full rate back.
    for (int i = 0; i < 9; ++i) second(0);
    EXPECT_TRUE(sm.half_rate);
    second(0);
    EXPECT_FALSE(sm.half_rate);
    EXPECT_NE(io.logged.find("smooth motion: the display's full rate again (144 pictures a second)\n"),
              std::string::npos);
    // Falling back within a minute of the return doubles the hold, up to 160 s. Here that takes 28
    // clean seconds and two bad ones. The inner loop then sits out the hold, so the next round
    // starts from a fresh return.
    for (double want : {20, 40, 80, 160, 160}) {
        for (int i = 0; i < 28; ++i) second(0);
        second(6);
        second(6);  // 30 s after coming back
        ASSERT_TRUE(sm.half_rate);
        EXPECT_EQ(sm.hold, want);
        while (sm.half_rate) second(0);
    }
    // Back after a minute or more: 10 s again.
    for (int i = 0; i < 60; ++i) second(0);
    // With these two bad seconds the fall comes 62 s after the return, past the minute, so the
    // hold starts over at 10 instead of staying at 160.
    second(6);
    second(6);
    EXPECT_EQ(sm.hold, 10);
}

// Five seconds in a row, though two bad ones are enough at 144 Hz. The limit must be exceeded: 5
// missed of 100 is not too many.
TEST(SmoothRate, NeverOnSlowDisplaysOrWhenSmallOrSwitchedOff) {
    const struct {
        const char* what;
        int hz;
        int missed;
        SmoothEnv env;
        bool smooth_on;
    } cases[] = {
        {"60 Hz", 60, 50, {}, true},
        {"5 % exactly", 144, 5, {}, true},
        {"QUARREND_SMOOTH_FULL", 144, 50, {.full = true}, true},
        {"smooth motion off", 144, 50, {}, false},
    };
    for (const auto& c : cases) {
        SmoothMotion sm(c.env);
        FakeIo io;
        sm.update_period(c.hz);
        for (int s = 1; s <= 5; ++s) {
            sm.stats.pictures = 100;
            sm.control_rate(int64_t(s) * 1'000'000'000, c.smooth_on, c.missed, io);
        }
        EXPECT_FALSE(sm.half_rate) << c.what;
        EXPECT_EQ(io.logged, "") << c.what;
    }
}

TEST(SmoothPicture, TheHeldFrameIsDrawnOncePerNewFrame) {
    SmoothMotion sm(SmoothEnv{});
    FakeIo io;
    SmoothFrame f;
    f.taken = 5;
    int64_t pass = 0;
    // The first picture draws frame 5 and notes it in last_drawn; the next two find it already
    // drawn and just compose.
    for (int i = 0; i < 3; ++i) sm.draw_picture(false, false, f, m3::Real3dScene{}, pass, io);
    EXPECT_EQ(io.held_draws, 1);
    f.taken = 6;
    sm.draw_picture(false, false, f, m3::Real3dScene{}, pass, io);
    EXPECT_EQ(io.held_draws, 2);
    f.taken = 7;
    f.no_3d = true;
    sm.draw_picture(false, false, f, m3::Real3dScene{}, pass, io);
    EXPECT_EQ(io.held_draws, 2);
    // A frame without 3D is noted as drawn too, although draw_held_3d was not called for it.
    EXPECT_EQ(f.last_drawn, 7u);
    EXPECT_EQ(io.shift_x, 0.0f);
}

struct MatchedPair {
    m3::motion::MotionScene gen{m3::motion::MotionConfig{.scenery = 4, .movers = 4, .bodies = 1, .followers = 1}};
    m3::Real3dScene a, b;
    MatchedPair() {
        gen.make(0, a);
        gen.make(1, b);
    }
};

// Posts the frames and waits (at most 10 s) for the last one's result.
void post_and_wait(SmoothMotion& sm, const std::vector<std::pair<const m3::Real3dScene*, uint64_t>>& frames) {
    for (auto [scene, number] : frames) {
        // Each frame's result is awaited before the next is posted, so the second is never handed
        // over while the first is still being matched. The sub-count 3 is the one the frames in
        // the tests below carry as taken_sub.
        sm.after_take(*scene, number, 3);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(sm.result && sm.result->b_frame == int64_t(number)) && std::chrono::steady_clock::now() < until) {
            // The matcher works on its own thread, so its result is polled for.
            sm.matcher->take(sm.result);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(sm.result && sm.result->b_frame == int64_t(number));
    }
}

TEST(SmoothPicture, AReadyMatchBlendsAndShiftsThe2dByWhatIsLeft) {
    MatchedPair p;
    SmoothMotion sm(SmoothEnv{});
    post_and_wait(sm, {{&p.a, 1}, {&p.b, 2}});
    ASSERT_TRUE(sm.result->ready);
    FakeIo io;
    // last_drawn equals taken, so the held frame would not be due for drawing: a draw in this
    // picture has to come from the blend.
    SmoothFrame f{.taken = 2, .taken_sub = 3, .previous = 1, .shift_x = 8, .shift_y = -4, .last_drawn = 2};
    place_clock(sm, f, io, 1.25);
    int64_t pass = 0;
    sm.draw_picture(true, true, f, p.b, pass, io);
    ASSERT_EQ(io.drawn.size(), 1u);
    EXPECT_EQ(io.drawn[0], &sm.between);
    EXPECT_EQ(io.held_draws, 0);
    // The 2D belongs to frame 2, and the 3D is shown at 1.25, so three quarters of the frame's
    // shift is left: 8 * 0.75 = 6 and -4 * 0.75 = -3.
    EXPECT_NEAR(io.shift_x, 6.0f, 1e-3);
    EXPECT_NEAR(io.shift_y, -3.0f, 1e-3);
    EXPECT_EQ(sm.stats.between, 1u);
    EXPECT_EQ(sm.stats.frame_before, 0u);
    // The blend has replaced the held frame's 3D, so last_drawn is cleared. Without that the next
    // picture to need the held frame would take it as still drawn; the second half of this test
    // relies on the redraw.
    EXPECT_EQ(f.last_drawn, 0u);
    // The blend is the generator's scene a quarter of the way.
    m3::Real3dScene want;
    p.gen.make(0.25, want);
    EXPECT_NEAR(sm.between.vertices[5].x, want.vertices[5].x, 1e-2);

    // Another sub-count: the held record was made again, so no blend.
    f.taken_sub = 4;
    place_clock(sm, f, io, 1.5);
    sm.draw_picture(true, true, f, p.b, pass, io);
    EXPECT_EQ(io.drawn.size(), 1u);
    EXPECT_EQ(io.held_draws, 1);
    EXPECT_EQ(io.shift_x, 0.0f);
}

TEST(SmoothPicture, AResultEndingAtThePreviousFrameShowsItUnblended) {
    MatchedPair p;
    SmoothMotion sm(SmoothEnv{});
    // Just frame 1 is posted, so the newest result ends at the frame before the held one, as when
    // a match comes late.
    post_and_wait(sm, {{&p.a, 1}});
    FakeIo io;
    SmoothFrame f{.taken = 2, .taken_sub = 3, .previous = 1, .shift_x = 8, .shift_y = -4, .last_drawn = 2};
    place_clock(sm, f, io, 1.5);
    int64_t pass = 0;
    sm.draw_picture(true, true, f, p.b, pass, io);
    ASSERT_EQ(io.drawn.size(), 1u);
    EXPECT_EQ(io.drawn[0], &sm.result->frame_b);
    EXPECT_EQ(sm.stats.frame_before, 1u);
    // The frame before also counts as a picture between frames; the statistics line words it as
    // "of them".
    EXPECT_EQ(sm.stats.between, 1u);
    // The 3D stands at frame 1 itself, so the whole shift applies, not the half that a clock of
    // 1.5 would leave in a blend.
    EXPECT_EQ(io.shift_x, 8.0f);
    EXPECT_EQ(io.shift_y, -4.0f);
}

TEST(SmoothPicture, PastTheNewestFrameOrAfterASkipTheHeldFrameIsDrawn) {
    MatchedPair p;
    const struct {
        const char* what;
        uint64_t previous;
        double clock;
    } cases[] = {{"the clock past the newest frame", 1, 2.05}, {"a skipped frame", 0, 1.5}};
    // The match from frame 1 to 2 is ready in both cases, so it is the clock or the skip that
    // rules the blend out. The held frame is then drawn with its own 2D, unshifted.
    for (const auto& c : cases) {
        SmoothMotion sm(SmoothEnv{});
        post_and_wait(sm, {{&p.a, 1}, {&p.b, 2}});
        FakeIo io;
        SmoothFrame f{.taken = 2, .taken_sub = 3, .previous = c.previous, .shift_x = 8};
        place_clock(sm, f, io, c.clock);
        int64_t pass = 0;
        sm.draw_picture(true, false, f, p.b, pass, io);
        EXPECT_TRUE(io.drawn.empty()) << c.what;
        EXPECT_EQ(io.held_draws, 1) << c.what;
        EXPECT_EQ(io.shift_x, 0.0f) << c.what;
    }
}

TEST(SmoothPicture, TheGuessBuildsThePictureBetweenWithoutTheMatcher) {
    m3::motion::MotionScene gen{m3::motion::MotionConfig{.bodies = 0, .camera_still = true}};
    m3::Real3dScene a, b;
    gen.make(0, a);
    gen.make(1, b);
    SmoothMotion sm(SmoothEnv{.guess = true});
    // before_take gets the older scene and after_take the newer one, and the guess is built from
    // this pair. No matcher is made, so there is nothing to wait for.
    sm.before_take(a);
    sm.after_take(b, 2, 0);
    EXPECT_EQ(sm.matcher, nullptr);
    FakeIo io;
    SmoothFrame f{.taken = 2, .previous = 1, .shift_x = 10};
    place_clock(sm, f, io, 1.5);
    int64_t pass = 0;
    sm.draw_picture(true, false, f, b, pass, io);
    ASSERT_EQ(io.drawn.size(), 1u);
    EXPECT_EQ(io.drawn[0], &sm.between);
    // Half a frame is left at 1.5, hence half of the shift of 10.
    EXPECT_NEAR(io.shift_x, 5.0f, 1e-4);
}

TEST(SmoothLog, TheStatisticsAndSlowPassLines) {
    SmoothMotion sm(SmoothEnv{});
    FakeIo io;
    sm.update_period(144);
    sm.half_rate = true;
    // Sums over the second, in seconds and frames, which the line turns into figures per picture:
    // 57.6 / 144 = 0.4 frames, a spread of the root of (0.1604 - 0.16) = 0.02, and 0.144 s / 144 =
    // 1.00 ms of drawing.
    sm.stats = {.pictures = 144,
                .between = 140,
                .frame_before = 2,
                .steps = 144,
                .step_sum = 57.6,
                .step_squares = 144 * 0.16 + 144 * 0.0004,
                .longest_gap = 0.0123,
                .drawing = 0.144,
                .blending = 0.0288,
                .presenting = 0.288};
    sm.statistics_line(3, 58, 15000, 2, io);
    EXPECT_EQ(io.logged,
              "smooth motion: 144 pictures (140 between frames, 2 of them the frame before: their match not ready) a "
              "second (half rate); refreshes missed 3; the clock 0.400 frames a picture, spread 0.020; a picture 1.00 "
              "ms drawing the 3D (0.20 blending), 2.00 presenting, 12.3 apart at most; matching (its own thread) 0.00 "
              "ms a frame; the display 144.0 Hz; frames 58; 15000 polygons, render scale 2\n");
    io.logged.clear();
    // One step gives no spread worth telling, so the line is left out altogether, whatever the
    // other counts hold.
    sm.stats.steps = 1;
    sm.statistics_line(3, 58, 15000, 2, io);
    EXPECT_EQ(io.logged, "");

    SmoothMotion slow(SmoothEnv{.slow_ms = 100});
    SmoothFrame f{.taken = 7, .previous = 7, .last_drawn = 7};
    const uint64_t start = uint64_t(io.time) - 120'000'000;
    // The log gives each mark's distance from the one before it, not from the start: "new frame
    // taken" at 110 ms follows 50 ms and reads +60.0. Drawing adds the last two marks at 120 ms,
    // so they read +10.0 and +0.0.
    io.mark_list = {{"start", start}, {"nearby games", start + 50'000'000}, {"new frame taken", start + 110'000'000}};
    int64_t pass = 0;
    slow.draw_picture(true, true, f, m3::Real3dScene{}, pass, io);
    EXPECT_EQ(io.logged,
              "smooth motion: a slow pass (frame 7): nearby games +50.0 ms, new frame taken +60.0 ms, 3D drawn +10.0 "
              "ms, presented +0.0 ms\n");
    // now() adds the step after reading, so this is the last time it gave out: pass comes back
    // holding that reading.
    EXPECT_EQ(pass, io.time - io.step);
}

}  // namespace
