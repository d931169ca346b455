// The frame pace against the steady clock: paces frames of a few milliseconds' work for a while
// (60 s unless a number of seconds is given), with the adaptive wake margin and then with sleep
// pacing's fixed 2 ms, and prints the rate against the arcade's 57.52416, the lateness past each
// deadline (median, 99th percentile, worst) and the thread's CPU time beside its 4 ms a frame of work.
#include "run/frame_pace.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <time.h>

namespace {

int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void run(double seconds, bool sleep_pacing) {
    PaceShared shared;
    shared.sleep_pacing = sleep_pacing;
    StutterLog log;
    FramePacer pacer(shared, log);
    PaceClock& clock = steady_pace_clock();
    std::vector<int64_t> late;
    const uint64_t frames = static_cast<uint64_t>(seconds * kArcadeRate);
    late.reserve(frames);
    const int64_t cpu_start = thread_cpu_ns(), wall_start = clock.now_ns();
    for (uint64_t f = 0; f <= frames; ++f) {
        // 4 ms of work, as a board's frame without drawing might take.
        const int64_t until = clock.now_ns() + 4000000;
        while (clock.now_ns() < until) {
        }
        pacer.time_frame(f);
        if (f > 0) late.push_back(clock.now_ns() - shared.frame_deadline.load());
    }
    const double cpu_share = double(thread_cpu_ns() - cpu_start) / double(clock.now_ns() - wall_start);
    const double span = static_cast<double>(log.latest_mark - log.first_mark) / 1e9;
    const double rate = static_cast<double>(log.latest_frame - log.first_frame) / span;
    std::sort(late.begin(), late.end());
    auto at = [&](double q) { return late[static_cast<size_t>(q * static_cast<double>(late.size() - 1))] / 1e6; };
    std::printf("%s: %llu frames in %.2f s: %.5f a second (%+.4f %% of 57.52416); late past the deadline: median %.3f ms, "
                "99th percentile %.3f ms, worst %.3f ms; %llu stutters; the thread's CPU %.1f %% of the time "
                "(the work alone %.1f %%); the wake margin at the end %.0f us\n",
                sleep_pacing ? "sleep pacing (2 ms)" : "adaptive wake margin", static_cast<unsigned long long>(frames),
                span, rate, (rate / kArcadeRate - 1) * 100, at(0.5), at(0.99), late.back() / 1e6,
                static_cast<unsigned long long>(log.stutters), cpu_share * 100, 4e6 * kArcadeRate / 1e9 * 100,
                sleep_pacing ? 2000.0 : double(pacer.wake_margin_ns()) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    run(seconds, false);
    run(seconds, true);
    return 0;
}
