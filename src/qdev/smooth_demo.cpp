// qdev smooth-demo: motion known in closed form through the real matcher thread and the blender (or
// the guess): per pair of frames, whether it could be blended, what was paired, how many draws got
// each placement kind, the largest vertex error of the pictures between against the true scene,
// and how long the match took.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "m3/smoothing/smooth_matcher.hpp"
#include "m3/smoothing/tests/motion_gen.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

// Vertices are paired by index. The error is the largest difference along one axis, not the
// straight-line distance: offsets of 3, 4 and 0 count as 4, not 5.
double largest_error(const m3::Real3dScene& got, const m3::Real3dScene& want) {
    double e = 0;
    for (size_t i = 0; i < got.vertices.size() && i < want.vertices.size(); ++i) {
        const auto &p = got.vertices[i], &q = want.vertices[i];
        const double d = std::fmax(std::fabs(p.x - q.x), std::fmax(std::fabs(p.y - q.y), std::fabs(p.z - q.z)));
        e = std::isnan(d) ? INFINITY : std::fmax(e, d);
    }
    return e;
}

struct Options {
    uint64_t frames = 10, steps = 4, seed = 1;
    bool camera_only = false, guess = false;
};

void table(qdev::OptionTable& t, Options& o) {
    // Two frames are the least that make a pair, so N frames give N - 1 lines of results.
    t.value("--frames", "N", "frames made, 2 to 100000 (10 without it)",
            qdev::count(o.frames, 2, 100000, "--frames takes a count from 2 to 100000"));
    t.value("--steps", "K", "pictures between two frames, 1 to 1000 (4 without it)",
            qdev::count(o.steps, 1, 1000, "--steps takes a count from 1 to 1000"));
    // This only reaches the matcher through post, so it changes nothing together with --guess.
    t.flag("--camera-only", "the matcher pairs the camera alone", o.camera_only);
    t.flag("--guess", "the guess between frames instead of the matcher", o.guess);
    // The upper bound keeps the later cast to uint32_t from dropping bits.
    t.value("--seed", "S", "the motion's seed, a 32-bit count",
            qdev::count(o.seed, 0, 0xFFFFFFFF, "--seed takes a 32-bit count"));
}

// The exit status is 1 only when the matcher gives no result in time. A large vertex error or a
// pair that isn't ready is printed and still ends in 0.
int smooth_demo(Options& o) {
    const uint64_t frames = o.frames, steps = o.steps, seed = o.seed;
    const bool camera_only = o.camera_only, guess = o.guess;
    m3::motion::MotionConfig config;
    config.seed = uint32_t(seed);
    // The guess has no camera or body logic: its motion is a still camera and models.
    if (guess) config.camera_still = true, config.bodies = 0;
    const m3::motion::MotionScene gen(config);
    m3::SmoothMatcher matcher;
    std::unique_ptr<m3::MatchResult> result;
    m3::Real3dScene scene, before, want, between;
    double worst = 0;
    // Frame f shows the motion at time f - 1, so frame 1 is the scene at time 0.
    for (uint64_t f = 1; f <= frames; ++f) {
        gen.make(double(f - 1), scene);
        const auto start = std::chrono::steady_clock::now();
        double match_ms = 0;
        bool ready = false;
        if (guess) {
            ready = f > 1;
        } else {
            // The frame number goes along with the scene and comes back as b_frame, which tells
            // this frame's result from an earlier one. The first frame is posted and waited for as
            // well, though it closes no pair.
            matcher.post(scene, f, 0, !camera_only);
            const auto until = start + std::chrono::seconds(10);
            // The result of the frame before may still be held here, so a non-null pointer isn't
            // enough to stop on.
            while (!(result && result->b_frame == int64_t(f)) && std::chrono::steady_clock::now() < until) {
                matcher.take(result);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            // This tests the result and not the clock, so one that arrives with the last take
            // still counts.
            if (!result || result->b_frame != int64_t(f)) {
                std::fprintf(stderr, "qdev smooth-demo: no result for frame %llu in 10 s\n", (unsigned long long)f);
                return 1;
            }
            ready = result->ready;
            match_ms = result->seconds * 1000;
        }
        if (f > 1) {
            double error = 0;
            bool made = true;
            for (uint64_t k = 0; k < steps; ++k) {
                // t starts at 0 and stays below 1: with 4 steps it is 0, 0.25, 0.5 and 0.75. The
                // later frame itself is measured as t = 0 of the next pair.
                const float t = float(k) / float(steps);
                // The guess stands before "&& made" so that it still runs after an earlier picture
                // failed. Swapped, the short circuit would leave an old picture in between to be
                // measured.
                if (guess)
                    made = m3::guess_between_frames(before, scene, t, between) && made;
                else
                    m3::blend_frames(result->match, t, between);
                // The pair's earlier frame lies at time f - 2: for f = 3 and t = 0.25 the true
                // scene is the one at 1.25.
                gen.make(double(f - 2) + t, want);
                error = std::fmax(error, largest_error(between, want));
            }
            if (guess) {
                std::printf("pair %llu-%llu: %s, largest vertex error %.6f\n", (unsigned long long)(f - 1),
                            (unsigned long long)f, made ? "guessed" : "not guessed", error);
            } else {
                const auto n = m3::placement_counts(result->match);
                std::printf(
                    "pair %llu-%llu: ready %s, viewports %llu, bodies %zu; as_view %u, blend %u, like_model %u, slide "
                    "%u, on_bone %u, effect %u; largest vertex error %.6f; matched in %.3f ms\n",
                    (unsigned long long)(f - 1), (unsigned long long)f, ready ? "yes" : "no",
                    (unsigned long long)result->match.paired_viewports, result->match.body_pairs.size(), n[0], n[1],
                    n[2], n[3], n[4], n[5], error, match_ms);
            }
            worst = std::fmax(worst, error);
        }
        // The next pass makes its frame in the same scene object, so the guess needs this copy as
        // its earlier frame.
        before = scene;
    }
    std::printf("largest vertex error over %llu pairs: %.6f (the scene is %.0f across)\n",
                (unsigned long long)(frames - 1), worst, 2 * gen.size());
    return 0;
}

QDEV_COMMAND("smooth-demo",
             "motion known in closed form through the smoothing matcher and the blender (or the guess), with the error "
             "against the true scene",
             Options, table, smooth_demo);

}  // namespace
