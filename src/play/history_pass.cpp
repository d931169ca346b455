// The game history in the main loop: see history_pass.hpp.
#include "play/history_pass.hpp"

#include "play/history_status.hpp"
#include "tools/reports/problem.hpp"

#include <cstdio>

namespace {

constexpr int64_t kSecond = 1'000'000'000;

}  // namespace

void HistoryPass::report(const char* kind, const std::string& text) {
    tools::problems::report_to_saver(in_.shared.problems, kind, text, in_.shared.frame_now.load());
}

void HistoryPass::pass(int64_t now, bool started, const tools::NetPlay* play) {
    tools::history::History& history = in_.history ? *in_.history : tools::history::History::instance();
    if (!started) {
        ticked_ = false;
        minute_on_ = false;
        return;
    }
    if (!ticked_ || now - last_tick_ >= kSecond) {
        // Once a second on the second, so that the rows keep 10 s apart; a pass late by more
        // than a second starts the count again.
        last_tick_ = ticked_ && now - last_tick_ < 2 * kSecond ? last_tick_ + kSecond : now;
        ticked_ = true;
        const tools::history::Status status =
            in_.status ? in_.status() : build_history_status(in_.shared, play, history.battery());
        const uint16_t bits = history.tick(status, now);
        if (bits & tools::history::kWatchingBegan)
            report("watching", "this PC couldn't keep up with the room: watching, its seat kept (" +
                                   history.speed_verdict(6) + ")");
        if (bits & tools::history::kStillWatching)
            report("watching-stuck",
                   "still watching after 30 s, its seat not back (" + history.speed_verdict(3) + ")");
    }

    // The slow minute, without rollback (which keeps the room's pace whatever this PC's is) and
    // within one network start.
    const uint64_t frame = in_.shared.frame_now.load();
    const uint64_t game = history.games_begun();
    if (in_.shared.rollback_asked != 0 || !minute_on_ || game != minute_game_) {
        minute_on_ = true;
        minute_start_ = now;
        minute_frame_ = frame;
        minute_game_ = game;
        return;
    }
    if (now - minute_start_ < 60 * kSecond) return;
    const double seconds = double(now - minute_start_) / 1e9;
    const double rate = frame >= minute_frame_ ? double(frame - minute_frame_) / seconds : 0;
    if (rate < kSlowFramesASecond) {
        char head[160];
        std::snprintf(head, sizeof head,
                      "the game ran slow: %.1f frames a second over the last minute (the arcade's %.2f): ", rate,
                      kArcadeFramesASecond);
        const std::string text = head + history.speed_verdict(6);
        print_line(in_.print, "problem: " + text + "\n");
        report("slow", text);
    }
    minute_start_ = now;
    minute_frame_ = frame;
}
