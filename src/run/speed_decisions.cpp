// The shown board's speed decisions: see speed_decisions.hpp.
#include "run/speed_decisions.hpp"

#include "tools/reach_seat.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using ull = unsigned long long;

// Turns the boards' measured run times into decisions: run one board, go back to every board, give
// up the seat for a while, or ask for it back. The windowed measures add up frame times and decide
// only when a window closes, while a slow catch-up decides at once from its speed. The steps share
// their state through `Shared` and `BoardTimes`: the one-board measure leaves its answer in
// `every_board_ms`, and the room check holds back until that answer is there. Stepping aside and
// taking the seat again go through `SpeedRoom`, which can refuse either.
constexpr uint64_t kMeasureAfter = 600;   // frames after the measure began before any decision
constexpr uint64_t kWindowFrames = 300;   // the one-board measure's window
// A room window closes only when both its bounds are met. At 17.384 ms a frame, 5 s is about 288
// frames, so the time normally rules; the 60 frames matter only below 12 frames a second.
constexpr uint64_t kRoomWindowFrames = 60;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kRoomWindowNs = 5 * kSecond;
constexpr int64_t kFirstMeasureNs = 20 * kSecond;  // the room's speed settles after the start
constexpr int64_t kCalmNs = 5 * kSecond;           // after the seats changed or a run-on
constexpr uint64_t kLeastStepAside = 30;           // frames from the decision to the last input
constexpr uint64_t kGuessesFrom = 3;               // real inputs first after the catch-up

// The result is cut at 511 characters. The arguments must match the format exactly, which is why a
// `uint64_t` goes through `ull` for `%llu`.
std::string format(const char* f, ...) {
    char line[512];
    va_list a;
    va_start(a, f);
    std::vsnprintf(line, sizeof line, f, a);
    va_end(a);
    return line;
}

double seconds_between(int64_t from, int64_t to) { return static_cast<double>(to - from) / 1e9; }

}  // namespace

// Takes the variable only when its whole text is a number above zero: "12.5" gives 12.5, while
// "12ms" and "0" fall back to `kOneBoardMs`.
double one_board_limit_from_environment() {
    if (const char* v = std::getenv("QUARREND_TEST_AUTO_MS")) {
        char* end = nullptr;
        const double ms = std::strtod(v, &end);
        if (end != v && *end == '\0' && ms > 0) return ms;
    }
    return SpeedDecisions::kOneBoardMs;
}

// `limit_ms_` reads `l_`, not `links`, which has been moved from by then; this works because `l_`
// is declared before `limit_ms_`. The static in the lambda keeps the first reading of the
// environment for the whole process.
SpeedDecisions::SpeedDecisions(SpeedLinks links)
    : l_(std::move(links)), limit_ms_(l_.one_board_limit_ms > 0 ? l_.one_board_limit_ms : [] {
          static const double ms = one_board_limit_from_environment();
          return ms;
      }()) {
    c_.print = l_.print;
    // A new game measures afresh.
    BoardTimes& t = l_.times;
    // `total_us` is not cleared here: it runs on, and `restart` in `one_board_step` takes its
    // value as the base of a new window.
    t.window_frames = t.window_start = 0;
    t.every_board_ms = 0;
    t.measure_started = t.measure_decided = false;
}

// Windows are differences of two readings, so a steady clock is needed: a wall clock set back
// would spoil them. A given `now_ns` must count nanoseconds too.
int64_t SpeedDecisions::now() const {
    if (l_.now_ns) return l_.now_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SpeedDecisions::say(const std::string& text) const { print_line(l_.print, text); }

bool SpeedDecisions::one_board_mode(uint64_t F) const {
    // The mode begins at a frame, not at the wish for it: after `one_board_wanted` is set this
    // stays false until `one_board_from` is reached.
    const uint64_t from = l_.shared.one_board_from;
    return from != ~0ull && F >= from;
}

double SpeedDecisions::own_ms(uint64_t F) const {
    if (!one_board_mode(F)) return l_.times.busiest_ms();
    const uint64_t b = l_.shared.own_board;
    // A seat outside the four boards gives 0 ms, which the measures count as a fast frame.
    return b < 4 ? l_.times.last_ms[b].load(std::memory_order_relaxed) : 0.0;
}

void SpeedDecisions::one_board_step(uint64_t F) {
    Shared& sh = l_.shared;
    BoardTimes& t = l_.times;
    OneBoardGame* game = sh.one_board;
    if (!game) return;
    const bool one_board = one_board_mode(F);

    // A switch to another seat runs every cabinet whole first.
    if (sh.seat_switch != -1 && !sh.switching && one_board) {
        // Marks the switch as begun, so the boards are asked for once and not again on the next
        // frames.
        sh.switching = true;
        sh.switch_started = now();
        say(format("quarrend: switching to seat %zu: every cabinet whole here first (from their backups)\n",
                   static_cast<size_t>(sh.seat_switch + 1)));
        game->want_every_board_whole();
        sh.every_board_wanted = true;
    }

    if (sh.no_auto_board) return;
    // Between the wish for one board and its first frame neither mode counts as running. The
    // window then restarts, so no time from every-board play gets into the one-board measure.
    const bool running = one_board ? game->runs_here(sh.own_board) : !sh.one_board_wanted;
    if (t.measure_decided) return;
    if (!t.measure_started) {
        t.measure_started = true;
        t.window_start = F;
    }
    const auto restart = [&] {
        t.window_frames = 0;
        for (size_t b = 0; b < 4; ++b) t.window_base[b] = t.total_us[b].load(std::memory_order_relaxed);
    };
    // One frame of fast forward, watching or catching up throws the whole window away, since it
    // doesn't show the normal pace. The base is also renewed through the first 600 frames, so the
    // earliest window covers frames 600 to 899 after the start.
    if (!running || sh.fast_forward || sh.watching || sh.catching_up || F < t.window_start + kMeasureAfter) {
        restart();
        return;
    }
    if (++t.window_frames < kWindowFrames) return;
    double ms = 0;
    for (size_t b = 0; b < 4; ++b) {
        const uint64_t total = t.total_us[b].load(std::memory_order_relaxed);
        // A total below its base counts as 0; the unsigned subtraction would otherwise wrap to a
        // huge time.
        const uint64_t used = total > t.window_base[b] ? total - t.window_base[b] : 0;
        // Each board is averaged apart and the slowest one counts: 5,400,000 and 4,500,000 us over
        // 300 frames are 18.0 and 15.0 ms, so `ms` becomes 18.0.
        ms = std::max(ms, static_cast<double>(used) / 1000.0 / kWindowFrames);
    }
    restart();

    if (one_board) {
        t.measure_decided = true;
        // One board stays if it is within the limit or at least clearly faster than before. With
        // every board at 20.0 ms the second bound is 19.0: 18.5 ms is kept, 19.5 is not. While
        // `every_board_ms` is 0 only the limit counts.
        const bool kept = limit_ms_ >= ms || kRoomSpeedFloor * t.every_board_ms > ms;
        say(format("%s: one board takes %.2f ms a frame here (every board %.2f): %s\n", "quarrend", ms,
                   t.every_board_ms, kept ? "kept" : "every board again, for the rest of the game"));
        if (kept) {
            l_.room.note(format("one board kept: %.1f ms a frame (every board %.1f)", ms, t.every_board_ms));
        } else {
            l_.room.note(format("every board wanted again: one board takes %.1f ms a frame (every board %.1f)", ms,
                                t.every_board_ms));
            game->want_every_board_whole();
            sh.every_board_wanted = true;
        }
    } else if (ms > limit_ms_) {
        // Kept for the comparison once one board runs. `measure_decided` stays false, so that
        // second measure can happen; at or under the limit nothing is set and the next window
        // measures again.
        t.every_board_ms = ms;
        say(format("%s: every board takes %.2f ms a frame here (a frame is %.2f): one board from now\n", "quarrend", ms,
                   kFrameMs));
        l_.room.note(format("one board wanted: every board takes %.1f ms a frame", ms));
        sh.one_board_wanted = true;
    }
}

void SpeedDecisions::too_slow_for_room(uint64_t F) {
    Shared& sh = l_.shared;
    if (sh.step_aside_at != 0) return;
    TooSlow& s = slow_;
    // 1. Taking part.
    if (sh.shown_board_free || sh.watching || sh.catching_up || !l_.room.join_complete() || l_.room.stepping_aside()) {
        s.count = 0;
        s.strikes = 0;
        // Zero means not started, so the full 20 s of settling are waited out again after coming
        // back.
        s.measured_since = 0;
        return;
    }
    // 2. Before one-board mode, while the one-board measure has not answered, that measure decides.
    const BoardTimes& t = l_.times;
    // Stepping aside waits while one board might still cure the slowness. The wait ends once one
    // board is wanted or running, or when the automatic choice is off.
    const bool fresh = sh.one_board != nullptr && !one_board_mode(F) && !sh.no_auto_board && !sh.one_board_wanted &&
                       !t.measure_decided && t.every_board_ms == 0;
    const tools::Estimate room = l_.room.room_frame(sh.own_board);
    // 3.
    const int64_t n = now();
    if (s.measured_since == 0) s.measured_since = n;
    const uint64_t seats = l_.room.seat_flags();
    if (!s.room_known || seats != s.room) {
        s.room_known = true;
        s.room = seats;
        s.count = 0;
        s.strikes = 0;
        s.calm_since = n;
    }
    if (sh.runs_on_from_backups > 0) {
        s.count = 0;
        s.strikes = 0;
        s.calm_since = n;
    }
    // 4.
    if (fresh || !room.valid || n - s.measured_since < kFirstMeasureNs || n - s.calm_since < kCalmNs) {
        // Drops the open window but not a strike already counted; only the resets above clear that
        // here.
        s.count = 0;
        return;
    }
    const double own = own_ms(F);
    // 5.
    if (s.count == 0) {
        // The room's frame and the clock are read together, so their growth up to the window's end
        // gives the room's speed.
        s.room_frame = room.room_now;
        s.window_start = n;
        s.count = 1;
        s.hitch = own > kHitchMs;
        s.sum_ms = own;
        return;
    }
    // 6.
    s.sum_ms += own;
    s.hitch = s.hitch || own > kHitchMs;
    if (++s.count < kRoomWindowFrames || n - s.window_start < kRoomWindowNs) return;
    const double avg = s.sum_ms / static_cast<double>(s.count);
    const double seconds = seconds_between(s.window_start, n);
    s.count = 0;
    // `strikes` is left alone, so a slow window before the hitch still counts.
    if (s.hitch) return;  // a hitch says nothing of this PC's pace
    const bool keeps = avg <= kKeepsUpMs;
    double speed = 0;
    bool strike;
    // A slow PC is no strike while the room holds its speed: 19.0 ms a frame passes with the room
    // at 0.97x and strikes at 0.90x. If the room's estimate has not moved on, there is no speed to
    // work out and our own time decides alone.
    if (room.room_now > s.room_frame) {
        speed = static_cast<double>(room.room_now - s.room_frame) / seconds / tools::kGameFramesPerSecond;
        strike = !(keeps || speed >= kRoomSpeedFloor);
    } else {
        strike = !keeps;
    }
    if (!strike) {
        s.strikes = 0;
        return;
    }
    // 7. Two slow windows in a row.
    if (s.strikes == 0) {
        s.strikes = 1;
        return;
    }
    // Cleared before the room is asked, so after a refusal two more slow windows must pass before
    // the next try.
    s.strikes = 0;
    say(format("%s: this PC takes %.1f ms a frame (a frame is %.1f) and the room ran at %.2fx the game's speed, %d "
               "measures of %.1f s in a row, at frame %llu: too slow for the room, stepping aside\n",
               "quarrend", avg, kFrameMs, speed, 2, seconds, ull(F)));
    l_.room.note(format("too slow for the room: %.1f ms a frame, the room at %.2fx: stepping aside", avg, speed));
    // The last input lies far enough ahead to clear the input delay: with a delay of 4 the larger
    // value is 30, with a delay of 40 it is 42.
    const uint64_t E = F + std::max<uint64_t>(sh.input_delay + 2, kLeastStepAside);
    if (l_.room.step_aside(E)) {
        // Set only when the room accepts; from then on the first test of this method ends it.
        sh.step_aside_at = E;
        say(format("quarrend: stepping aside after frame %llu\n", ull(E)));
    }
}

// Works over many calls, with its progress kept in `c_`: measure the pace, let the catch-up run,
// then ask for the seat. Once asked, `watching` is off and the calls only look for a refusal,
// which puts the watching state back.
void SpeedDecisions::watching(uint64_t F) {
    Shared& sh = l_.shared;
    if (!sh.watching) {
        // Not taken after all: our ask for the seat came to nothing, so we watch again.
        if (keeps_up_asked_ && !sh.shown_board_free && l_.room.not_taken(F)) {
            // The answer can be read only once, so the test asks for it last, and only after an
            // ask of ours. As `seat_asked` was cleared with that ask, the restored `seat_kept`
            // makes the next call measure afresh.
            keeps_up_asked_ = false;
            sh.watching = true;
            sh.seat_kept = true;
            sh.rollback_from = ~0ull;
        }
        return;
    }
    // 1. Watching with the seat kept: measure whether this PC keeps up now.
    const bool catch_up_under_way = sh.catching_up || sh.joined_in_progress;
    if (sh.seat_kept && !c_.seat_asked && !catch_up_under_way) {
        c_.start_frame = 0;  // the catch-up starts afresh
        c_.seat_asked = true;
        c_.watching = true;
        c_.keeps_up = false;
        c_.ms_a_frame = 0;
        c_.measure_frames = 0;
        c_.waiting = "watching: this PC's pace being measured";
    }
    if (!c_.seat_asked) return;
    // 2.
    const double own = own_ms(F);
    if (c_.watching && !c_.keeps_up) {
        const int64_t n = now();
        if (c_.measure_frames == 0) {
            c_.measure_start = static_cast<uint64_t>(n);
            c_.measure_frames = 1;
            c_.measure_slow = own > kHitchMs;
            c_.measure_ms = own;
        } else {
            c_.measure_ms += own;
            c_.measure_slow = c_.measure_slow || own > kHitchMs;
            ++c_.measure_frames;
            const int64_t start = static_cast<int64_t>(c_.measure_start);
            if (c_.measure_frames >= kRoomWindowFrames && n - start >= kRoomWindowNs) {
                const uint64_t frames = c_.measure_frames;
                // Zero makes the next frame open a new window, so a slow or hitching one is simply
                // followed by another try.
                c_.measure_frames = 0;
                if (!c_.measure_slow) {
                    const double avg = c_.measure_ms / static_cast<double>(frames);
                    c_.ms_a_frame = avg;
                    // Stricter than the 18.25 ms that `too_slow_for_room` allows: a PC at 17.8 ms
                    // doesn't lose its seat but doesn't get it back either, which keeps it from
                    // going to and fro.
                    if (avg <= kFrameMs) {
                        c_.keeps_up = true;
                        say(format("%s: watching, this PC keeps up now: %.1f ms a frame over %llu frames (%.1f s; a "
                                   "frame is %.1f): our seat asked for by the catch-up's rules\n",
                                   "quarrend", avg, ull(frames), seconds_between(start, n), kFrameMs));
                        l_.room.note(format("watching: this PC keeps up now, %.1f ms a frame", avg));
                    }
                }
            }
        }
    }
    // 3. The catch-up's rules; its start clears the seat's ask, which is ours here.
    const bool over = l_.room.catch_up_step(c_, F);
    c_.seat_asked = true;
    sh.catch_up_percent = over ? -1 : tools::catch_up_percent(c_);
    sh.catch_up_watching = !over && c_.watching;
    if (!over) return;
    // 4.
    sh.rollback_from = F + kGuessesFrom;
    sh.watching = false;
    sh.seat_kept = false;
    too_slow_for_every_board(F);
    if (c_.ask_frame != 0)
        l_.room.ask_for_cabinet(c_.ask_at, c_.ask_frame, c_.ask_speed);
    else
        l_.room.ask_for_cabinet(F, 0, 0);
    keeps_up_asked_ = true;
    c_.seat_asked = false;
    c_.watching = false;
    c_.keeps_up = false;
}

void SpeedDecisions::too_slow_for_every_board(uint64_t F) {
    Shared& sh = l_.shared;
    BoardTimes& t = l_.times;
    OneBoardGame* game = sh.one_board;
    if (sh.no_auto_board || sh.shown_board_free || sh.one_board_wanted || t.measure_decided || !game ||
        t.every_board_ms > 0)
        return;
    if (one_board_mode(F) && !game->all_others_shadows()) return;
    const double speed = c_.caught_speed;
    // A speed of 0 gives no decision, and the test also guards the division below.
    if (!(speed > 0 && speed < kCatchUpSpeedFloor)) return;
    // Turns the speed into an estimated time a frame: at 1.2x, 26.076 / 1.2 is about 21.7 ms.
    // `one_board_step` later holds the one-board time against 0.95 of it, about 20.6 ms.
    t.every_board_ms = kStutterMs / speed;
    say(format("%s: caught up at %.2fx the game's speed here (under %.1fx): too slow to play every board (about %.1f ms "
               "a frame); one board from now\n",
               "quarrend", speed, kCatchUpSpeedFloor, t.every_board_ms));
    sh.one_board_wanted = true;
    l_.room.notice("THIS PC IS SLOW FOR EVERY BOARD: ONE BOARD FROM NOW ON");
}
