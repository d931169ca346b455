// The frame pace and the stutter log: see frame_pace.hpp.
#include "run/frame_pace.hpp"

#include "tools/watchdog.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <time.h>

namespace {

class SteadyPaceClock final : public PaceClock {
public:
    int64_t now_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleep_until_ns(int64_t t) override {
        // steady_clock is CLOCK_MONOTONIC here; an absolute sleep restarts cleanly after a signal.
        timespec at{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
    }
    void yield() override { std::this_thread::yield(); }
    int64_t wall_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

void WakeMargin::woke(int64_t asked, int64_t woke) {
    late_[next_] = std::max<int64_t>(0, woke - asked);
    next_ = (next_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
    if (count_ < kKnown) return;
    // The latest of them: with the 99th percentile, about one wake-up in a hundred came past the
    // margin, and so about one frame in a hundred past its deadline.
    const int64_t latest = *std::max_element(late_.begin(), late_.begin() + ptrdiff_t(count_));
    margin_ = std::clamp(latest + kExtra, kLeast, kMost);
}

void WakeMargin::sleep_before(PaceClock& clock, int64_t deadline) {
    const int64_t wake = deadline - margin_;
    if (wake <= clock.now_ns()) return;
    clock.sleep_until_ns(wake);
    woke(wake, clock.now_ns());
}

void WakeMargin::wait_until(PaceClock& clock, int64_t deadline) {
    sleep_before(clock, deadline);
    while (clock.now_ns() < deadline) clock.yield();
}

PaceClock& steady_pace_clock() {
    static SteadyPaceClock clock;
    return clock;
}

StutterLog::StutterLog(PaceClock& clock)
    : log_stutters(std::getenv("QUARREND_STUTTER_LOG") != nullptr),
      log_wall_time(std::getenv("VUZADUR_NET_TIMES") != nullptr),
      clock_(clock) {}

void StutterLog::say(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (print)
        print(text);
    else
        std::fputs(text, stdout);
}

void StutterLog::mark_frame(uint64_t frame, bool restart) {
    const int64_t now = clock_.now_ns();
    if (!running_ || restart) {
        running_ = true;
        last_mark_ = second_start_ = now;
        second_frame_ = frame;
        // A new window: the stutters before a pause are not this second's.
        second_stutters_ = 0;
        longest_ms = 0;
        if (!started) {
            started = true;
            first_mark = now;
            first_frame = frame;
        }
        return;
    }
    const double gap = static_cast<double>(now - last_mark_) / 1e6;
    last_mark_ = now;
    if (gap > kStutterMs) {
        ++second_stutters_;
        ++stutters;
        if (log_stutters) {
            if (log_wall_time)
                say("stutter: frame %llu, %.1f ms [at %.3f s]\n", static_cast<unsigned long long>(frame), gap,
                    static_cast<double>(clock_.wall_ms() % 3600000) / 1000);
            else
                say("stutter: frame %llu, %.1f ms\n", static_cast<unsigned long long>(frame), gap);
        }
    }
    if (gap > longest_ms) longest_ms = gap;
    if (gap > run_longest_ms) run_longest_ms = gap;
    if (on_gap) on_gap(gap);
    if (on_long_gap && gap > long_gap_ms) on_long_gap(frame, gap);
    latest_mark = now;
    latest_frame = frame;
    const double seconds = static_cast<double>(now - second_start_) / 1e9;
    if (seconds >= 1.0) {
        if (print_speed)
            say("speed: frames %llu-%llu: %.1f a second, %llu stutters, the longest gap %.0f ms\n",
                static_cast<unsigned long long>(second_frame_), static_cast<unsigned long long>(frame),
                static_cast<double>(frame - second_frame_) / seconds,
                static_cast<unsigned long long>(second_stutters_), longest_ms);
        second_start_ = now;
        second_frame_ = frame;
        second_stutters_ = 0;
        longest_ms = 0;
    }
}

FramePacer::FramePacer(PaceShared& shared, StutterLog& log, PaceClock& clock)
    : shared_(shared), log_(log), clock_(clock) {
    last_end = clock_.now_ns();
}

int64_t FramePacer::deadline(uint64_t frame) const {
    // From the origin and the count, never from the previous deadline: no drift accumulates.
    return origin_ns + static_cast<int64_t>(static_cast<double>(frame - origin_frame) / kArcadeRate * 1e9);
}

void FramePacer::beat_watchdog() {
    if (shared_.watchdog) shared_.watchdog->beat();
}

void FramePacer::pace_frame(uint64_t frame) {
    if (this_board != pacing_board) {
        was_pacing = false;
        return;
    }
    if (!was_pacing) {
        was_pacing = true;
        rebase = true;
    }
    shared_.frame_now.store(frame, std::memory_order_relaxed);
    beat_watchdog();
    shared_.catching_up.store(false, std::memory_order_relaxed);  // single play is never behind

    const bool unpaced = shared_.fast_forward.load(std::memory_order_relaxed);
    const bool joined = shared_.joined_in_progress.load(std::memory_order_relaxed);
    if (unpaced || joined || rebase) {
        origin_ns = clock_.now_ns();
        origin_frame = frame;
        // A pure re-base is done; while the key is held every frame re-bases, so its release
        // resumes from that moment without a burst.
        rebase = unpaced || joined;
        log_.mark_frame(frame, true);
        return;
    }

    int64_t target = deadline(frame);
    const int64_t start = clock_.now_ns();
    frame_timed = true;
    if (start - target > 250000000) {
        origin_ns = start;
        origin_frame = frame;
        log_.mark_frame(frame, false);
        return;
    }
    shared_.frame_deadline.store(target, std::memory_order_relaxed);
    if (shared_.sleep_pacing) {
        if (target - start > 2000000) clock_.sleep_until_ns(target - 2000000);
        while (clock_.now_ns() < target) clock_.yield();
    } else {
        wake_.wait_until(clock_, target);
    }
    log_.mark_frame(frame, false);
}

void FramePacer::time_frame(uint64_t frame) {
    const int64_t start = clock_.now_ns();
    work_ms = static_cast<double>(start - last_end) / 1e6 - excluded_ms;
    excluded_ms = 0;
    pace_frame(frame);
    last_end = clock_.now_ns();
    if (frame_split && this_board == pacing_board) wait_ms += static_cast<double>(last_end - start) / 1e6;
}
