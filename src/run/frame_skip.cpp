// The frame-skip controller: see frame_skip.hpp.
#include "run/frame_skip.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Decides at each frame end whether the shown board's next frame is drawn. The caller hands its
// measurements to step(), which either resets the controller or passes a measured frame to
// controller_step(). The skip_next left there becomes the caller's skip_drawing and comes back one
// step later as was_skipped. Intervals such as next_trial and no_retry_until are counted in
// `frames`, which advances with measured frames, not with the game's own frame number.
tools::history::FrameCounters& frame_history() { return tools::history::History::instance().counters(); }

bool no_frame_skip_switch() {
    static const bool set = std::getenv("QUARREND_NO_FRAME_SKIP") != nullptr;
    return set;
}

void FrameSkip::say(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (print) {
        print(text);
    } else {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

// The totals skipped, over_budget and failed_tries survive a reset. Since frames restarts at 0,
// next_trial and no_retry_until must restart with it, or they would lie far ahead of the count.
void FrameSkip::reset() {
    on = skip_next = averaged = on_trial = false;
    next_trial = 0;
    trial_interval = 1200;
    avg_work = avg_drawing = 0;
    measure_work_sum = measure_drawn_work_sum = 0;
    good_frames = samples = 0;
    measure_frames = measure_drawn = 0;
    frames = 0;
    no_retry_until = 0;
    retry_backoff = 600;
}

void FrameSkip::average(double work, double drawing) {
    if (!averaged) {
        avg_work = work;
        avg_drawing = drawing;
    } else {
        // Each sample moves the average a thirtieth of the way: from 15 ms, a frame of 18 ms gives
        // 15.1.
        avg_work += (work - avg_work) / 30;
        avg_drawing += (drawing - avg_drawing) / 30;
    }
    averaged = true;
    ++samples;
}

void FrameSkip::controller_step(const FrameSkipFrame& f, double work, double drawing, bool was_skipped) {
    const auto F = static_cast<unsigned long long>(f.frame);
    ++frames;
    // A frame over three frame times stays out of the averages and the 60-frame measure, so one
    // long stall can't switch skipping on.
    if (work > kOverBudgetMs) {
        ++over_budget;
        skip_next = on && !was_skipped;
        return;
    }
    if (on && measure_frames < 60) {
        measure_work_sum += work;
        ++measure_frames;
        if (!was_skipped) {
            ++measure_drawn;
            measure_drawn_work_sum += work;
        }
        if (measure_frames == 60) {
            // With 20 ms of work and 8 ms of drawing at the switch-on, a sum of 1020 means 17 ms a
            // frame, so 3 ms saved. The limit below is 0.25 * 8 = 2 ms, so skipping counts as a
            // help and stays on.
            saved_ms = work_at_on - measure_work_sum / 60;
            bool keeping_up = measure_drawn > 0 && measure_drawn_work_sum / measure_drawn < kKeepingUpMs;
            bool no_help = !keeping_up && saved_ms < 0.25 * drawing_at_on;
            if (keeping_up || no_help) {
                on = false;
                good_frames = 0;
                int64_t retry_in = 0;
                if (no_help) {
                    // Uses the backoff before it doubles: failures in a row wait 600, 1200, 2400,
                    // 4800, then 9600 frames.
                    no_retry_until = frames + retry_backoff;
                    ++failed_tries;
                    retry_backoff = std::min<uint64_t>(2 * retry_backoff, kMaxInterval);
                    retry_in = std::max<int64_t>(static_cast<int64_t>(no_retry_until - frames), 0);
                }
                // The return below bypasses the common bookkeeping further down, so this frame is
                // counted here.
                if (was_skipped)
                    ++skipped;
                else
                    average(work, drawing);
                skip_next = false;
                if (keeping_up)
                    say("quarrend: frame skip off at frame %llu (this PC's work %.1f ms a frame on average; %llu frames skipped so far)\n",
                        F, avg_work, static_cast<unsigned long long>(skipped));
                else
                    say("quarrend: frame skip off at frame %llu: it didn't help (%.1f ms a frame saved, %.1f ms of drawing left out a frame; the time goes elsewhere); not tried again for %llu frames\n",
                        F, saved_ms, 0.5 * avg_drawing, static_cast<unsigned long long>(retry_in));
                return;
            }
        }
    }
    // A frame without its drawing would pull the average down, so it isn't averaged. The next one
    // is drawn: no two frames in a row are left out.
    if (was_skipped) {
        ++skipped;
        skip_next = false;
        return;
    }
    average(work, drawing);
    if (on) {
        if (measure_frames < 60 || frames < next_trial) {
            if (avg_work < kKeepingUpMs) {
                // Only drawn frames reach this count, so 120 of them span about 240 frames.
                if (++good_frames > 119) {
                    trial_interval = 1200;
                    good_frames = 0;
                    retry_backoff = 600;
                    on = skip_next = false;
                    say("quarrend: frame skip off at frame %llu (this PC's work %.1f ms a frame on average; %llu frames skipped so far)\n",
                        F, avg_work, static_cast<unsigned long long>(skipped));
                } else {
                    skip_next = true;
                }
            } else {
                good_frames = 0;
                skip_next = true;
            }
        } else {
            // With averaged cleared, the trial's first frame starts a new average.
            on = skip_next = averaged = false;
            on_trial = true;
            good_frames = samples = 0;
            say("quarrend: frame skip off at frame %llu for a trial: every frame drawn again, to see if this PC keeps up now\n", F);
        }
        return;
    }
    // Switching on needs more than kFrameMs, switching off less than kKeepingUpMs, so an average
    // wavering between the two doesn't flip the state.
    if (frames >= no_retry_until && samples >= 30 && avg_work > kFrameMs) {
        on = skip_next = true;
        good_frames = 0;
        measure_work_sum = measure_drawn_work_sum = 0;
        measure_frames = measure_drawn = 0;
        work_at_on = avg_work;
        drawing_at_on = avg_drawing;
        if (on_trial) {
            on_trial = false;
            trial_interval = std::min<uint64_t>(2 * trial_interval, kMaxInterval);
        }
        next_trial = frames + trial_interval;
        say("quarrend: frame skip on at frame %llu (this PC's work %.1f ms a frame on average, %.1f of it drawing; %llu frames skipped so far; tried without again in %llu frames)\n",
            F, avg_work, avg_drawing, static_cast<unsigned long long>(skipped),
            static_cast<unsigned long long>(next_trial - frames));
    } else if (samples >= 60 && on_trial) {
        on_trial = false;
        trial_interval = 1200;
        skip_next = false;
        say("quarrend: frame skip stays off at frame %llu: every frame drawn keeps up (%.1f ms a frame on average)\n", F, avg_work);
    } else {
        skip_next = false;
    }
}

void FrameSkip::step(const FrameSkipFrame& f, bool& skip_drawing, bool& measure_due,
                     std::atomic<bool>& published, tools::history::FrameCounters& history) {
    if (!f.network) {
        if (on || skip_drawing || published.load(std::memory_order_relaxed)) {
            reset();
            skip_drawing = false;
            published.store(false, std::memory_order_relaxed);
            say("quarrend: frame skip off at frame %llu: out of network play (every frame drawn)\n",
                static_cast<unsigned long long>(f.frame));
        }
        return;
    }
    if (f.watching || f.catching_up || f.frame < 600) {
        reset();
    } else if (measure_due) {
        // Work outside this board's run plus the busiest board's time: 20 - 12 + 10 = 18 ms.
        double work = std::max(f.work_ms - f.run_ms, 0.0) + f.busiest_own_ms;
        controller_step(f, work, f.drawing_ms, skip_drawing);
    }
    if (measure_due || (f.seat_kept && !f.rerun)) {
        double own = f.history_own_ms + std::max(f.work_ms - f.run_ms, 0.0);
        history.count(own, f.drawing_ms);
    }
    measure_due = false;
    // This result, not skip_next, returns as was_skipped, so the controller learns what was really
    // drawn when the switch or an unshown frame overrules it.
    skip_drawing = skip_next && !f.unshown && !no_frame_skip;
    published.store(on, std::memory_order_relaxed);
}
