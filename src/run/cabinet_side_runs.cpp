// The side runs of one-board mode over a board's Cabinets: see cabinet_side_runs.hpp.
#include "run/cabinet_side_runs.hpp"

#include "m3/link/net_board.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

// Steps a board's other cabinets through its frames and reports what that cost. run_to advances
// them to a cycle within a frame, frame_end completes the previous frame and then does link runs
// and net board ticks, and end_of_run copies the accumulated statistics into a report. The methods
// here share one mutex, held for the whole call, so a time query waits while a step is running.
void CabinetSideRuns::frame_end(uint64_t frame) {
    std::lock_guard<std::mutex> hold(lock_);
    tools::remote::Cabinets& c = cabinets_;
    c.wait_workers();
    const uint64_t end = frame * c.clock.cycles_per_frame();
    // Frame 0 has no predecessor, and frame - 1 would wrap. At frame 3, this runs frame 2 up to
    // cycle 3 * cycles_per_frame().
    if (frame > 0) c.frame_step(frame - 1, end);
    for (tools::remote::Remote& r : c.remotes) {
        if (r.step_limit < end) r.step_limit = 0;
        if (!r.linked) continue;
        if (frame > 0 && r.pending_link_frame == frame - 1) {
            // Cleared before the call, so a mark set during link_run would survive.
            r.pending_link_frame = ~0ull;
            c.link_run(r, frame - 1);
        }
        if (r.net_board) {
            const auto start = std::chrono::steady_clock::now();
            r.net_board->frame_tick();
            c.statistics.net_board_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    if (frame % 300 == 0 && std::getenv("ONEBOARD_STATE_BYTES"))
        std::fprintf(stderr, "board %zu frame %llu: the module's state %zu KB\n", board_, static_cast<unsigned long long>(frame),
                     size_t(c.kept_bytes() / 1024));
}

void CabinetSideRuns::run_to(uint64_t frame, uint64_t cycle) {
    std::lock_guard<std::mutex> hold(lock_);
    cabinets_.frame_step(frame, cycle);
}

double CabinetSideRuns::side_run_seconds() {
    std::lock_guard<std::mutex> hold(lock_);
    return cabinets_.statistics.side_seconds;
}

std::optional<SideRunReport> CabinetSideRuns::end_of_run(size_t) {
    std::lock_guard<std::mutex> hold(lock_);
    cabinets_.wait_workers();
    const tools::remote::SideStatistics& s = cabinets_.statistics;
    SideRunReport report;
    report.runs = s.side_runs;
    report.seconds = s.side_seconds;
    for (const auto& [address, t] : s.routine_times) {
        report.profile[address] = {t.calls, t.before_s, t.call_s, t.after_s};
        // Sums all three parts: 1 s before, 5 s in the call and 2 s after add 8 s.
        report.with_setups_s += t.before_s + t.call_s + t.after_s;
    }
    // The other cabinets' buttons are waited for by the one-board game, which isn't here yet.
    return report;
}
