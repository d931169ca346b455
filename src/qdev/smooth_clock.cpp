// qdev smooth-clock: smooth motion's picture clock and rate control on a simulated display: the
// arcade's frames finish every 17.384 ms, pictures come at the display's rate (a refresh missed now
// and then, each a little early or late), each picture is guessed between the last two frames, and
// once a second the rate control and the statistics line run as in the main loop. Prints the
// smooth-motion log.
#include <cstdio>
#include <random>

#include "m3/smoothing/tests/motion_gen.hpp"
#include "play/smooth_motion.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

struct SimulatedIo : SmoothPictureIo {
    int64_t time = 0;
    std::vector<FrameMark> none;
    int64_t now() override { return time; }
    void draw_held_3d() override {}
    void draw_3d(const m3::Real3dScene&) override {}
    void compose_and_present(float, float) override {}
    void mark(const char*) override {}
    const std::vector<FrameMark>& marks() override { return none; }
    void log(const std::string& line) override {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    void add_split(uint64_t, uint64_t, uint64_t) override {}
};

struct Options {
    double hz = 0, miss = 0, jitter = 0, seconds = 10;
};

void table(qdev::OptionTable& t, Options& o) {
    const char* hz = "--hz takes the display's rate, 1 to 1000";
    t.value("--hz", "H", "the display's rate, 1 to 1000", qdev::number(o.hz, 1, 1000, hz)).required(hz);
    t.value("--miss", "P", "the percentage of refreshes missed",
            qdev::number(o.miss, 0, 100, "--miss takes a percentage of refreshes missed"));
    t.value("--jitter", "MS", "how early or late a refresh comes, below a refresh period",
            qdev::number(o.jitter, 0, 1e9, "--jitter takes milliseconds below a refresh period"));
    t.value("--seconds", "N", "how long the display runs (10 without it), up to 3600",
            qdev::number(o.seconds, 0, 3600, "--seconds takes 1 to 3600"));
    t.check([&o] {
        if (!(o.jitter < 1000 / o.hz)) throw qdev::Refusal("--jitter takes milliseconds below a refresh period");
        if (!(o.seconds > 0)) throw qdev::Refusal("--seconds takes 1 to 3600");
    });
}

int smooth_clock(Options& o) {
    const double hz = o.hz, miss = o.miss, jitter = o.jitter, seconds = o.seconds;

    // A small scene the guess can blend, so that pictures between frames are counted as in the game.
    const m3::motion::MotionScene gen(
        m3::motion::MotionConfig{.scenery = 4, .movers = 8, .bodies = 0, .followers = 0, .camera_still = true});
    SmoothMotion sm(SmoothEnv{.hz = hz, .guess = true});
    SimulatedIo io;
    SmoothFrame frame;
    m3::Real3dScene held;
    gen.make(0, held);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0, 1);
    const double refresh_ns = 1e9 / hz;
    const double frame_ns = SmoothMotion::kFramePeriod * 1e9;
    int64_t refresh = 0, last_second = 0;
    uint64_t frames_run = 0;
    std::printf("smooth clock: a %.0f Hz display, %.1f %% refreshes missed, %.2f ms jitter, %.0f s\n", hz, miss, jitter,
                seconds);
    while (double(refresh) * refresh_ns < seconds * 1e9) {
        // The wait steps two refreshes at half rate; a missed refresh adds one more.
        refresh += sm.half_rate ? 2 : 1;
        if (unit(random) * 100 < miss) ++refresh;
        const double jitter_ns = (unit(random) * 2 - 1) * jitter * 1e6;
        io.time = int64_t(double(refresh) * refresh_ns + jitter_ns);
        int64_t pass_time = io.time;
        const uint64_t finished = uint64_t(double(io.time) / frame_ns);
        if (finished > frame.taken) {
            sm.before_take(held);
            frame.previous = frame.taken;
            frame.take_time = pass_time;
            frames_run += finished - frame.taken;
            frame.taken = finished;
            gen.make(double(finished), held);
            sm.after_take(held, finished, 0);
        }
        if (pass_time - last_second >= 1'000'000'000) {
            const int missed = sm.take_missed();
            sm.update_period(int(hz));
            sm.control_rate(pass_time, true, missed, io);
            sm.statistics_line(missed, frames_run, held.polygons.size(), 1, io);
            sm.reset_second();
            frames_run = 0;
            last_second = pass_time;
        }
        sm.draw_picture(true, true, frame, held, pass_time, io);
    }
    return 0;
}

QDEV_COMMAND("smooth-clock",
             "smooth motion's picture clock and rate control on a simulated display, with its log lines", Options, table,
             smooth_clock);

}  // namespace
