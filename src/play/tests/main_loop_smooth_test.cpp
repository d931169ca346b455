// The main loop with smooth motion on, the 3D drawn by the GPU renderer on the windowless device
// and the loop on a test clock: the pictures between two frames are the newer frame blended back
// to the loop's clock (checked against motion known in closed form), the wait follows the
// display's period and half rate, a fast display that keeps missing refreshes drops to half rate,
// and the smooth-motion log gets its statistics line once a second.
#include "play/main_pass.hpp"

#include "m3/rom/rom_set.hpp"
#include "m3/smoothing/tests/motion_gen.hpp"
#include "play/game_wiring.hpp"
#include "play/main_loop.hpp"
#include "play/tests/support/sdl_video_suite.hpp"
#include "play/tests/support/test_pace_clock.hpp"
#include "render/picture_presenter.hpp"
#include "render/tests/gpu_test_support.hpp"
#include "start/start_options.hpp"
#include "support/run_program.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

constexpr double kFrame = 1.0 / 57.52416;

using TestClock = testsupport::TestPaceClock;

struct SmoothLoop {
    gpu_test::ValidatedDevice dev;
    PicturePresenter presenter;
    StartOptions options;
    StartEnv env;
    tools::Settings settings;
    std::string path, saved, data = testsupport::fresh_folder("main-loop-smooth") + "/", crash;
    tools::problems::Watchdog watchdog;
    m3::RomSet rom;
    GameStart start{.options = options, .env = env, .settings = settings, .settings_path = path,
                    .settings_saved = saved, .data = data, .last_crash = crash, .watchdog = watchdog, .rom = rom,
                    .after_pass = {}};
    GameShared shared;
    std::unique_ptr<DisplaySetUp> display;
    ui::PadList pads;
    TestClock clock;
    std::unique_ptr<MainLoop> loop;
    uint64_t frame = 0;

    explicit SmoothLoop(bool smooth = true) {
        EXPECT_TRUE(setup_presenter(presenter, dev.gpu)) << dev.gpu.error;
        gpu::set_offscreen_swapchain_size(dev.get(), 496, 384);
        options.boards = 1;
        finish_options(options);
        settings.smooth_motion = smooth;
        settings.render_scale = 1;
        start.gpu = &dev.gpu;
        start.presenter = &presenter;
        shared.seats = 1;
        shared.screenshots_folder = data;
        display = std::make_unique<DisplaySetUp>(&dev.gpu, nullptr, settings, shared);
        testing::internal::CaptureStdout();
        (*display)();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(display->renderer(), nullptr);
        loop = std::make_unique<MainLoop>(start, shared, *display, pads, clock);
    }
    ~SmoothLoop() {
        loop.reset();
        display.reset();
        destroy_presenter(presenter);
    }
    // The game's next frame record: this scene with empty 2D planes (the first with a texture row).
    void publish(const m3::Real3dScene& scene) {
        std::lock_guard<std::mutex> g(shared.lock);
        GpuPicture& p = shared.picture;
        p.scene = scene;
        p.frame = ++frame;
        p.tiles.below.assign(size_t(kPictureWidth) * kPictureHeight, 0);
        p.tiles.above = p.tiles.below;
        if (frame == 1) shared.texture_rows.push_back({0, 1, std::vector<uint8_t>(kTextureRowBytes, 0)});
        shared.boards[0].window.frame = frame;
        ++shared.pictures_made;
    }
    // Waits (bounded) until the matcher has the pair ending at the newest frame, then leaves it for
    // the loop's next pass to take.
    bool match_ready() {
        SmoothMotion& s = loop->smooth;
        for (int i = 0; i < 2000 && s.matcher; ++i) {
            s.matcher->take(s.result);
            if (s.result && s.result->ready && s.result->b_frame == int64_t(frame)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

class MainLoopSmooth : public testsupport::SdlVideoSuite {};

double largest_gap(const m3::Real3dScene& got, const m3::Real3dScene& want) {
    EXPECT_EQ(got.vertices.size(), want.vertices.size());
    double gap = 0;
    for (size_t i = 0; i < got.vertices.size() && i < want.vertices.size(); ++i) {
        const auto &p = got.vertices[i], &q = want.vertices[i];
        gap = std::max({gap, double(std::fabs(p.x - q.x)), double(std::fabs(p.y - q.y)), double(std::fabs(p.z - q.z))});
        if (!std::isfinite(p.x)) gap = INFINITY;
    }
    return gap;
}

}  // namespace

TEST_F(MainLoopSmooth, PicturesBetweenTwoFramesAreTheSceneAtTheLoopsClock) {
    SmoothLoop l;
    l.loop->marks.on = true;
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    l.loop->smooth_log = log;
    // About four pictures a frame, the clock's interval settled on it.
    l.loop->smooth.smooth_period = l.loop->smooth.smoothed_interval = 1.0 / 240;
    const m3::motion::MotionScene gen(m3::motion::MotionConfig{.seed = 5});
    const double tolerance = 1e-4 * gen.size();
    // Frame F shows the motion at tau = F - 1, a new one every arcade frame of the test clock.
    m3::Real3dScene scene, want;
    const int64_t first = l.clock.t;
    int between = 0, inside = 0;  // blended pictures, and those well inside their pair
    while (l.frame < 8) {
        const bool due = double(l.clock.t - first) / 1e9 >= double(l.frame) * kFrame;
        if (due) {
            gen.make(double(l.frame), scene);
            l.publish(scene);
        }
        const uint64_t count = l.loop->smooth.stats.between, old = l.loop->smooth.stats.frame_before;
        l.loop->pass();
        const uint64_t f = l.frame;
        const double t = l.loop->smooth.clock - double(f - 1);
        // Once settled, the clock follows the game's time (frame 1 at clock 0), a take lagging a pass.
        if (f >= 3) {
            EXPECT_NEAR(l.loop->smooth.clock, double(l.clock.t - first) / 1e9 / kFrame, 0.5) << "frame " << f;
        }
        if (l.loop->smooth.stats.between != count && l.loop->smooth.stats.frame_before == old) {
            ++between;
            if (t > 0.1 && t < 0.9) ++inside;
            gen.make(double(f) - 2 + std::max(0.0, t), want);
            EXPECT_LT(largest_gap(l.loop->smooth.between, want), tolerance) << "frame " << f << " at t " << t;
        }
        if (due && l.frame >= 2) {
            ASSERT_TRUE(l.match_ready()) << "frame " << l.frame;
        }
    }
    EXPECT_GE(between, 10);
    EXPECT_GE(inside, 5);

    // A second after the loop began, the statistics line; the second's counts start anew.
    const uint64_t frames = l.frame;
    while (l.clock.t < 2'000'000'000) l.loop->pass();
    EXPECT_EQ(l.frame, frames);
    std::rewind(log);
    char line[1024] = "";
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    std::fclose(log);
    unsigned long long pictures = 0, blended = 0, frame_before = 0;
    double display_hz = 0;
    ASSERT_EQ(std::sscanf(line, "smooth motion: %llu pictures (%llu between frames, %llu of them the frame before",
                          &pictures, &blended, &frame_before),
              3)
        << line;
    EXPECT_GT(pictures, 200u) << line;
    EXPECT_GE(blended, uint64_t(between)) << line;
    const char* hz = std::strstr(line, "; the display ");
    ASSERT_NE(hz, nullptr) << line;
    ASSERT_EQ(std::sscanf(hz, "; the display %lf Hz", &display_hz), 1);
    EXPECT_EQ(display_hz, 60.0) << line;  // read again once a second: the dummy display counts as 60 Hz
    EXPECT_NE(std::strstr(line, "render scale 1\n"), nullptr) << line;
    EXPECT_LT(l.loop->smooth.stats.pictures, pictures);
}

TEST_F(MainLoopSmooth, TheWaitFollowsTheDisplaysPeriod) {
    const struct {
        double period;
        bool half;
        bool smooth;
        int64_t step_ns;  // between the ends of two passes' waits (0: the frame wait, which doesn't sleep)
    } cases[] = {
        {1.0 / 60, false, true, 16'666'666},
        {1.0 / 144, false, true, 6'944'444},
        {1.0 / 144, true, true, 13'888'888},
        {1.0 / 144, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << 1 / c.period << " Hz, half " << c.half << ", smooth " << c.smooth);
        SmoothLoop l(c.smooth);
        l.loop->smooth.smooth_period = c.period;
        l.loop->smooth.half_rate = c.half;
        l.loop->pass();
        EXPECT_EQ(l.loop->smooth_paced, c.smooth);
        int64_t last = l.clock.t;
        for (int i = 0; i < 3; ++i) {
            l.loop->pass();
            // The deadline moves by whole steps; the yields overshoot it by at most a microsecond.
            EXPECT_NEAR(double(l.clock.t - last), double(c.step_ns), 1000.0) << "pass " << i;
            last = l.clock.t;
        }
        if (!c.smooth) continue;
        // Lateness is dropped: after a long stall the next picture is due at once, then a step on.
        l.clock.t += 100'000'000;
        last = l.clock.t;
        l.loop->pass();
        EXPECT_LE(l.clock.t - last, 1000);
        last = l.clock.t;
        l.loop->pass();
        EXPECT_NEAR(double(l.clock.t - last), double(c.step_ns), 1000.0);
    }
}

// QUARREND_SMOOTH_HZ is read once, so the 144 Hz display runs in a child.
TEST_F(MainLoopSmooth, AFastDisplayMissingRefreshesDropsToHalfRateForItsHold) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QUARREND_SMOOTH_HZ", "144", 1);
    EXPECT_EXIT(
        {
            SmoothLoop l;
            gpu::set_offscreen_swapchain_size(l.dev.get(), 64, 48);  // the passes' presents kept cheap
            l.loop->smooth.smooth_period = 1.0 / 144;  // from the first second on
            FILE* log = std::tmpfile();
            l.loop->smooth_log = log;
            m3::Real3dScene scene;
            m3::motion::MotionScene(m3::motion::MotionConfig{.seed = 2}).make(0, scene);
            l.publish(scene);
            const int64_t t0 = l.clock.t;
            auto run_until = [&](int64_t at, int stall_every) {
                for (int i = 1; l.clock.t < at; ++i) {
                    if (stall_every && i % stall_every == 0) l.clock.t += 12'000'000;  // a refresh missed
                    l.loop->pass();
                }
            };
            // About 7 % of the refreshes missed for two seconds: half rate, held for 10 s.
            run_until(t0 + 2'010'000'000, 14);
            bool ok = l.loop->smooth.half_rate;
            run_until(t0 + 11'500'000'000, 0);
            ok = ok && l.loop->smooth.half_rate;
            run_until(t0 + 13'000'000'000, 0);
            ok = ok && !l.loop->smooth.half_rate;
            std::rewind(log);
            char line[512];
            std::string text;
            while (std::fgets(line, sizeof line, log)) text += line;
            std::fputs(text.c_str(), stderr);
            std::exit(ok && text.find("smooth motion: half the display's rate (72 pictures a second): ") == 0 &&
                              text.find(" refreshes missed in a second; full again in 10 s\n"
                                        "smooth motion: the display's full rate again (144 pictures a second)\n") !=
                                  std::string::npos
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "full rate again");
    unsetenv("QUARREND_SMOOTH_HZ");
}
