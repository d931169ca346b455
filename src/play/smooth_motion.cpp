/*
 * Draws pictures between the game's frames, so that motion can follow the display's rate instead
 * of the game's. A clock counted in game frames runs about one frame behind the newest scene, and
 * its fraction says how far to blend from the previous scene to the held one. The scene before
 * comes from a copy made in before_take or from the matcher fed in after_take, depending on the
 * settings. draw_picture advances the clock, chooses a blended, earlier or held scene and presents
 * it, counting missed refreshes on the way. control_rate halves the rate for a while when too many
 * are missed.
 */
#include "play/smooth_motion.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "m3/smoothing/frame_match.hpp"

const SmoothEnv& smooth_env() {
    // Read once, at the first call; later changes to the environment have no effect.
    static const SmoothEnv env = [] {
        SmoothEnv e;
        if (const char* hz = std::getenv("QUARREND_SMOOTH_HZ")) e.hz = std::atof(hz);
        // atof accepts "inf" and "nan". They become 0, which update_period takes as no rate set.
        if (!std::isfinite(e.hz)) e.hz = 0;
        e.full = std::getenv("QUARREND_SMOOTH_FULL") != nullptr;
        if (const char* ms = std::getenv("QUARREND_SMOOTH_SLOW_MS")) e.slow_ms = std::atof(ms);
        e.guess = std::getenv("QUARREND_SMOOTH_GUESS") != nullptr;
        e.camera_only = std::getenv("QUARREND_SMOOTH_CAMERA_ONLY") != nullptr;
        e.frame_split = std::getenv("QUARREND_FRAME_SPLIT") != nullptr;
        return e;
    }();
    return env;
}

std::optional<int> display_refresh_hz(SDL_Window* window) {
    // Without a window the first display is asked. SDL reports a failed lookup as a negative
    // index, and a refresh rate of 0 when it doesn't know it.
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return std::nullopt;
    return mode.refresh_rate;
}

SmoothMotion::SmoothMotion(const SmoothEnv& env) : env_(env) {}
// Stands here because deleting the matcher needs its complete type, which this file includes.
SmoothMotion::~SmoothMotion() = default;

void SmoothMotion::before_take(const m3::Real3dScene& held) {
    // Must run before the held scene is replaced, as the guess works from this copy and the new
    // scene. Other modes skip the cost of copying.
    if (env_.guess) guess_previous = held;
}

void SmoothMotion::after_take(const m3::Real3dScene& held, uint64_t frame, uint64_t sub) {
    if (env_.guess) return;
    // Made at the first scene that needs it, so the guessing mode goes without one.
    if (!matcher) matcher = std::make_unique<m3::SmoothMatcher>();
    matcher->post(held, frame, sub, !env_.camera_only);
}

void SmoothMotion::draw_picture(bool smooth_on, bool log_on, SmoothFrame& f, const m3::Real3dScene& held,
                                int64_t& pass_time, SmoothPictureIo& io) {
    bool blended = false;
    float shift_x = 0, shift_y = 0;
    if (smooth_on) {
        const int64_t now = io.now();
        // Where the clock should be, in frames and one behind the newest: with frame 100 taken
        // half a frame period ago, 99.5.
        const double measured = double(f.taken) - 1 + double(now - f.take_time) / 1e9 / kFramePeriod;
        const double gap = double(now - last_picture_time) / 1e9;
        if (log_on && gap < 1) stats.longest_gap = std::max(stats.longest_gap, gap);
        const double step = smooth_period * (half_rate ? 2 : 1);
        // Moves a twentieth of the way to the latest gap: from 10 ms, a gap of 12 ms gives 10.1.
        // Gaps of three steps or more are left out, so a pause doesn't spoil the average.
        if (gap < 3 * step) smoothed_interval += (gap - smoothed_interval) * 0.05;
        // At 60 pictures a second this means gaps between 25 and 250 ms. A gap counts once,
        // however many refreshes it covered; longer ones are taken as pauses.
        if (gap > 1.5 * step && gap < 0.25) ++refreshes_missed;
        const double predicted = clock + smoothed_interval / kFramePeriod;
        // Advances by the smoothed interval and corrects a tenth of the error, which keeps uneven
        // pass times out of the motion: predicted 50.0 and measured 50.5 give 50.05. More than two
        // frames apart, it jumps to the measured time.
        clock = std::fabs(predicted - measured) <= 2 ? predicted + (measured - predicted) * 0.1 : measured;
        last_picture_time = now;
        if (log_on) {
            const double d = clock - clock_at_last_picture;
            // Steps backwards or of two frames and more come from a jump of the clock and would
            // distort the spread.
            if (d > 0 && d < 2) {
                ++stats.steps;
                stats.step_sum += d;
                stats.step_squares += d * d;
            }
            clock_at_last_picture = clock;
        }
        // The position between the two scenes: clock 99.25 with frame 100 taken gives 0.25. It can
        // fall below 0 when the clock lags, hence the max below.
        const double t = clock - (double(f.taken) - 1);
        // Blending needs two consecutive frames. From t = 1 on the clock has reached the newest
        // scene, and the held one is drawn as it is.
        if (f.taken == f.previous + 1 && t < 1 && !f.no_3d) {
            const float fraction = float(std::max(0.0, t));
            float used = fraction;
            const m3::Real3dScene* picture = nullptr;
            if (env_.guess) {
                if (m3::guess_between_frames(guess_previous, held, fraction, between)) picture = &between;
            } else if (matcher) {
                matcher->take(result);
                pass_time = io.now();
                if (result && result->blends(f.taken, f.taken_sub)) {
                    m3::blend_frames(result->match, fraction, between);
                    picture = &between;
                } else if (result && result->b_frame == int64_t(f.previous)) {
                    // The pair ending here isn't matched yet: the frame before, as it was.
                    ++stats.frame_before;
                    picture = &result->frame_b;
                    // The picture is the earlier frame itself, so the shift below must apply in
                    // full.
                    used = 0;
                }
                if (log_on) stats.blending += double(io.now() - pass_time) / 1e9;
            }
            if (picture) {
                io.draw_3d(*picture);
                ++stats.between;
                // Marks the held scene as not drawn, so that it is drawn again once blending
                // stops, even if no new frame has come.
                f.last_drawn = 0;
                blended = true;
                // The shift fades out as the newer scene takes over: 8 at a quarter of the way
                // gives 6.
                shift_x = float(f.shift_x) * (1 - used);
                shift_y = float(f.shift_y) * (1 - used);
            }
        }
        ++stats.pictures;
    }
    bool drew_held = false;
    // With no blend and no new frame the 3D from the last picture is still good, and the pass just
    // composes and presents it.
    if (!blended && f.taken != f.last_drawn) {
        if (!f.no_3d) io.draw_held_3d();
        f.last_drawn = f.taken;
        drew_held = true;
        if (env_.frame_split) io.add_split(uint64_t(std::max<int64_t>(0, io.now() - pass_time)) / 1000, 1, 0);
    }
    io.mark("3D drawn");
    const int64_t drawn_at = io.now();
    io.compose_and_present(shift_x, shift_y);
    if (env_.frame_split && drew_held) io.add_split(0, 0, uint64_t(std::max<int64_t>(0, io.now() - drawn_at)) / 1000);
    if (log_on && smooth_on) {
        pass_time = io.now();
        io.mark("presented");
        const auto& marks = io.marks();
        if (!marks.empty() && double(int64_t(uint64_t(pass_time) - marks.front().time_ns)) / 1e6 > env_.slow_ms) {
            std::string steps;
            // Starts at 1, as each entry shows the time since the mark before it.
            for (size_t i = 1; i < marks.size(); ++i) {
                char part[96];
                std::snprintf(part, sizeof part, "%s%s +%.1f ms", i > 1 ? ", " : "", marks[i].label,
                              double(int64_t(marks[i].time_ns - marks[i - 1].time_ns)) / 1e6);
                steps += part;
            }
            char head[64];
            std::snprintf(head, sizeof head,
                          "smooth motion: a slow pass (frame %llu): ", static_cast<unsigned long long>(f.taken));
            io.log(head + steps + "\n");
        }
        stats.drawing += double(drawn_at - last_picture_time) / 1e9;
        stats.presenting += double(pass_time - drawn_at) / 1e9;
    }
}

int SmoothMotion::take_missed() { return std::exchange(refreshes_missed, 0); }

void SmoothMotion::update_period(std::optional<int> display_hz) {
    // A rate set in the environment wins over the display's and is held between 30 and 1000. A
    // display that reports 0 counts as 60 Hz; with neither value the period stays as it was.
    if (env_.hz > 0) {
        smooth_period = 1 / std::min(1000.0, std::max(30.0, env_.hz));
    } else if (display_hz) {
        const double rate = *display_hz > 0 ? *display_hz : 60;
        smooth_period = 1 / std::max(30.0, rate);
    }
}

void SmoothMotion::control_rate(int64_t pass_time, bool smooth_on, int missed, SmoothPictureIo& io) {
    char line[200];
    // Ends half rate and the streak, but keeps the hold and the time of the last return, so
    // switching off and on doesn't reset the growing wait.
    if (!smooth_on) {
        half_rate = false;
        bad_streak = 0;
        return;
    }
    if (half_rate) {
        if (pass_time >= half_rate_until) {
            half_rate = false;
            full_again_known = true;
            full_again = pass_time;
            std::snprintf(line, sizeof line, "smooth motion: the display's full rate again (%.0f pictures a second)\n",
                          1 / smooth_period);
            io.log(line);
        }
        return;
    }
    // Half rate is for displays of about 120 Hz and up; the limit of 119 lets in those slightly
    // below 120. More than 5% must be missed: with 120 pictures, 7 or more.
    const bool missing =
        smooth_period <= 1.0 / 119 && !env_.full && uint64_t(missed) * 100 > std::max<uint64_t>(1, stats.pictures) * 5;
    if (!missing) {
        bad_streak = 0;
        return;
    }
    // One bad check may be chance, so a second in a row is needed.
    if (++bad_streak < 2) return;
    // Repeated trouble within a minute of returning to full rate doubles the wait: 10, 20, 40, 80,
    // then at most 160 seconds. After a calm minute it starts at 10 again.
    hold = !full_again_known || pass_time - full_again >= int64_t(60e9) ? 10 : std::min(160.0, hold * 2);
    bad_streak = 0;
    half_rate = true;
    half_rate_until = pass_time + int64_t(hold * 1e9);
    std::snprintf(line, sizeof line,
                  "smooth motion: half the display's rate (%.0f pictures a second): %d refreshes missed in a "
                  "second; full again in %.0f s\n",
                  0.5 / smooth_period, missed, hold);
    io.log(line);
}

void SmoothMotion::statistics_line(int missed, uint64_t frames_run, size_t polygons, int render_scale,
                                   SmoothPictureIo& io) {
    // A spread needs at least two steps.
    if (stats.steps <= 1) return;
    const double mean = stats.step_sum / double(stats.steps);
    // The standard deviation, from the sums of the steps and their squares. Rounding can push the
    // difference slightly below zero, where the root would give NaN.
    const double spread = std::sqrt(std::max(0.0, stats.step_squares / double(stats.steps) - mean * mean));
    double matching = 0;
    if (matcher) {
        double seconds = 0;
        uint64_t count = 0;
        matcher->take_statistics(seconds, count);
        if (count) matching = seconds * 1000 / double(count);
    }
    // At least 1, so that a period without pictures doesn't divide by zero.
    const double p = double(std::max<uint64_t>(1, stats.pictures));
    char line[640];
    std::snprintf(line, sizeof line,
                  "smooth motion: %llu pictures (%llu between frames, %llu of them the frame before: their match not "
                  "ready) a second%s; refreshes missed %d; the clock %.3f frames a picture, spread %.3f; a picture "
                  "%.2f ms drawing the 3D (%.2f blending), %.2f presenting, %.1f apart at most; matching (its own "
                  "thread) %.2f ms a frame; the display %.1f Hz; frames %llu; %zu polygons, render scale %d\n",
                  static_cast<unsigned long long>(stats.pictures), static_cast<unsigned long long>(stats.between),
                  static_cast<unsigned long long>(stats.frame_before), half_rate ? " (half rate)" : "", missed, mean,
                  spread, stats.drawing * 1000 / p, stats.blending * 1000 / p, stats.presenting * 1000 / p,
                  stats.longest_gap * 1000, matching, 1 / smooth_period, static_cast<unsigned long long>(frames_run),
                  polygons, render_scale);
    io.log(line);
}
