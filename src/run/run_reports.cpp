// End-of-run reports: see run_reports.hpp.
#include "run/run_reports.hpp"

#include "m3/switches.hpp"
#include "run/frame_pace.hpp"

#include <cstdio>

// Builds the text in two parts: the side runs' account for any board that has one, then, for the
// shown board only, rollback, speed, node check and faults. Each part is left out when its input
// is null or has nothing to tell.
std::string end_of_run_text(const RunReportInput& in) {
    std::string out;
    char buf[512];
    if (const SideRunReport* s = in.side_runs) {
        std::string profile;
        for (const auto& [key, f] : s->profile) {
            char line[160];
            // The key's low bit marks the tasks and the rest is the routine's address: 0x492AD
            // prints as "0492ac (its tasks)".
            std::snprintf(line, sizeof line, "  %06x%s: %llu runs, %.0f ms set up, %.0f ms game code, %.0f ms put back\n",
                          key & ~1u, key & 1 ? " (its tasks)" : "", static_cast<unsigned long long>(f.runs),
                          f.setup_s * 1000, f.game_s * 1000, f.put_back_s * 1000);
            profile += line;
        }
        std::snprintf(buf, sizeof buf,
                      "quarrend: other cabinets: %llu side runs, %.2f s in them (%.2f s with their set-ups); their "
                      "buttons waited for %llu times, %.2f s\n",
                      static_cast<unsigned long long>(s->runs), s->seconds, s->with_setups_s,
                      static_cast<unsigned long long>(s->button_waits), s->button_wait_s);
        out += buf + profile;
    }
    if (!in.shown) return out;
    if (in.net && in.net->has_rollback) {
        std::snprintf(buf, sizeof buf, "quarrend: rollback: %s; time sync: %llu frames slowed, %llu sooner, %llu run unpaced\n",
                      in.net->rollback_summary.c_str(), static_cast<unsigned long long>(in.net->slowed),
                      static_cast<unsigned long long>(in.net->sooner), static_cast<unsigned long long>(in.net->unpaced));
        out += buf;
    }
    // Needs at least two different frames, as the rate is taken over the gaps between them.
    if (const StutterLog* p = in.pace; p && p->started && p->first_frame < p->latest_frame) {
        const double seconds = static_cast<double>(p->latest_mark - p->first_mark) / 1e9;
        // Frames 100 to 700 in 10 s are 600 / 10 = 60.00 a second. Two equal marks give 0 instead
        // of a division by zero.
        const double rate = seconds > 0 ? static_cast<double>(p->latest_frame - p->first_frame) / seconds : 0;
        char line[200];
        std::snprintf(line, sizeof line,
                      "speed: in all, frames %llu-%llu in %.1f s: %.2f a second (the arcade's %.2f), %llu stutters, the "
                      "longest gap %.0f ms",
                      static_cast<unsigned long long>(p->first_frame), static_cast<unsigned long long>(p->latest_frame),
                      seconds, rate, kArcadeRate, static_cast<unsigned long long>(p->stutters), p->run_longest_ms);
        out += line;
        out += '\n';
    }
    // The node check comes with the backups; a game without them has none to report.
    if (in.net && !in.net->node_check.empty()) out += "net: node check: " + in.net->node_check + "\n";
    // Without a record of its own the report falls back on the process's general one.
    out += in.faults ? in.faults->summary() : m3::fault_record().summary();
    return out;
}

std::string end_of_run(size_t board, SideRuns* side_runs, RunReportInput in) {
    std::optional<SideRunReport> side;
    // Asked for even when the board isn't shown, since this call also stops the waits and workers.
    // `side` must live until the text is built: `in` only points to it.
    if (side_runs) side = side_runs->end_of_run(board);
    if (side) in.side_runs = &*side;
    return end_of_run_text(in);
}
