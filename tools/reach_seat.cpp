// Catching up and reaching the seat: see reach_seat.hpp.
#include "tools/reach_seat.hpp"

#include "net/session/session.hpp"
#include "tools/net_play.hpp"
#include "tools/reports/history.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tools {

namespace {

// Set against the game's rate: 1.04x against a room at 1.00x is no gain, 1.06x is one. The meeting
// times below divide by the gain after this test, which also keeps the divisor above zero.
constexpr double kGain = kGameFramesPerSecond * 0.05;  // the least gain that counts, frames a second
constexpr double kNs = 1e9;

template <typename... Values>
std::string format(const char* pattern, Values... values) {
    char line[400];  // a longer line is cut at 399 characters
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// For the "%llu" patterns: format passes its values to a variadic function, where the type has to
// match exactly, and uint64_t is unsigned long on some platforms.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The times are unsigned, so a then that lies after now has to give 0 here instead of wrapping to
// a huge span.
double seconds_since(uint64_t then, uint64_t now) { return now > then ? static_cast<double>(now - then) / kNs : 0; }

double speed_of(uint64_t frames, double seconds) {
    return seconds > 0 ? static_cast<double>(frames) / seconds / kGameFramesPerSecond : 0;
}

// The test knobs: a sleep of `ms` a call, or this PC held to `speed` times the game's.
struct SlowKnobs {
    long ms = 0;
    double speed = 0;
    int64_t deadline = 0;  // steady ns
};

// An unset variable, or text that isn't a number, leaves its knob at 0, which is off.
SlowKnobs read_knobs(const char* ms_name, const char* speed_name) {
    SlowKnobs k;
    if (const char* v = std::getenv(ms_name)) k.ms = std::strtol(v, nullptr, 10);
    if (const char* v = std::getenv(speed_name)) k.speed = std::strtod(v, nullptr);
    return k;
}

void slow_down(SlowKnobs& k) {
    using namespace std::chrono;
    if (k.ms > 0) std::this_thread::sleep_for(milliseconds(k.ms));
    if (k.speed <= 0) return;
    const int64_t now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    // The first call, or one that comes 250 ms or more late, starts the schedule afresh. Otherwise
    // a long stall would be followed by a burst of calls without any sleep.
    if (k.deadline == 0 || now - k.deadline >= 250'000'000) k.deadline = now;
    // One frame's time at the held speed: at 0.5 each call moves the deadline by two of the game's
    // frame times. Because the deadline moves and not the sleep, time spent working between calls
    // is part of the frame.
    k.deadline += static_cast<int64_t>(kNs / (kGameFramesPerSecond * k.speed));
    // sleep_until resumes a sleep a signal cut short.
    std::this_thread::sleep_until(steady_clock::time_point(nanoseconds(k.deadline)));
}

// Keeps the samples of the last 3 s or more, at least two.
void trim(std::deque<CatchUpSample>& samples, uint64_t now) {
    // The second oldest sample decides, so the front stays 3 s old or more once there is such a
    // sample. With samples at 0, 1, 2, 3.5 and 5 s and now at 5 s, those at 0 and 1 go and the
    // span is 3 s.
    while (samples.size() > 2 && now >= samples[1].time_ns && now - samples[1].time_ns >= 3'000'000'000ull)
        samples.pop_front();
}

}  // namespace

uint64_t PlayRoom::now_ns() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}
uint64_t PlayRoom::inputs_in_to(uint64_t seat) {
    // Without a session, or for a seat past the fourth, the answer is 0: no inputs in. The check
    // also keeps the cast from cutting the number.
    return play_.session && seat < 4 ? play_.session->inputs_end(static_cast<uint8_t>(seat)) : 0;
}
Estimate PlayRoom::estimate(uint64_t seat) { return play_.room_frame_estimate(seat); }
uint64_t PlayRoom::catch_up_frame() { return play_.session ? play_.session->catch_up_frame() : 0; }
bool PlayRoom::move_pending() { return play_.session && play_.session->cabinet_asked(); }
bool PlayRoom::take_not_taken() { return play_.session && play_.session->take_aside_notice(); }
bool PlayRoom::move_taking_frame(uint64_t target, uint64_t frame, double speed) {
    return play_.session && play_.session->move_taking_frame(target, frame, speed);
}
void PlayRoom::ask_boards_again() {
    if (play_.session) play_.session->ask_boards_again();
}
void PlayRoom::log(const std::string& line) {
    // Lines bring their own newline. The fallback flushes, so that a line shows at once even when
    // stdout is buffered.
    if (print_) {
        print_(line);
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}
void PlayRoom::note(const std::string& text) {
    if (play_.log) play_.log(text);
    // Passed through "%s", so that a percent sign in the text isn't read as a format.
    tools::history::note("%s", text.c_str());
}

// One step of catching up, called again with the same c until it returns true; by then
// end_catch_up has been told how it ended: "caught", "asked" or "anyway". It measures how far the
// inputs reach, keeps the times and the progress line, and then picks the judge: a player with a
// valid room estimate goes to player_catch_up, everyone else is compared with the furthest input.
bool catch_up_step(CatchUp& c, CatchUpRoom& room, uint64_t boards, uint64_t seat, bool spectator, uint64_t frame,
                   const std::string& prefix) {
    const char* p = prefix.c_str();
    // 1. Every seat's inputs: the least and the furthest.
    uint64_t least = 0, furthest = 0, least_seat = 0;
    bool any = false;
    for (uint64_t i = 0; i < boards; ++i) {
        // A player's own inputs say nothing about how far the others are. A spectator has none, so
        // the watched seat counts as well.
        if (i == seat && !spectator) continue;
        const uint64_t m = room.inputs_in_to(i);
        // The first seat counted seeds both figures. With no other seat both stay 0.
        if (!any || m < least) least = m, least_seat = i;
        if (!any || m > furthest) furthest = m;
        any = true;
    }
    if (spectator) {
        // A spectator aims 120 frames behind the inputs: in to 1000 means a goal of 880, and
        // anything up to 120 means 0.
        least = least > 120 ? least - 120 : 0;
        furthest = furthest > 120 ? furthest - 120 : 0;
    }
    // The distance to the furthest input; player_catch_up replaces it with the distance to the
    // estimated room.
    c.short_now = furthest > frame ? furthest - frame : 0;

    // 2.
    static SlowKnobs knobs = read_knobs("QUARREND_TEST_CATCHUP_MS", "QUARREND_TEST_CATCHUP_SPEED");
    // Before the clock is read, so that the delay counts in this call's times. The knobs are
    // static: read once, with the deadline carried from call to call.
    slow_down(knobs);

    // 3.
    const uint64_t now = room.now_ns();
    // A start_frame of 0 marks a catch-up that hasn't begun. The block clears what an earlier one
    // left behind, so the once-only lines and notices can come again.
    if (c.start_frame == 0) {
        c.start_frame = frame;
        c.start_time = c.last_time = c.progress_time = now;
        c.start_short = c.short_now;
        c.progress_frame = frame;
        c.no_inputs_logged = c.not_gaining = c.seat_asked = c.boards_asked = c.reset_pending = false;
        c.window_started = c.twenty_noticed = false;
        c.behind_seconds = 0;
        c.behind_count = 0;
        c.close_since = 0;
        c.samples.clear();
        c.behind = frame + 2 < least;
        c.waiting.clear();
        note_catch_up_start();
        room.log(format("%s: catching up from frame %llu, the others at %llu, as %s %llu\n", p, ull(frame), ull(furthest),
                        spectator ? "a spectator, watching seat" : "a player, seat", ull(seat + 1)));
    } else {
        // c.behind still holds the previous call's finding here, so the time since that call is
        // counted under it before it is judged anew below.
        if (c.last_time != 0 && c.behind) {
            ++c.behind_count;
            c.behind_seconds += seconds_since(c.last_time, now);
        }
        c.last_time = now;
        // Two frames of slack: with the least at 100, frame 97 is behind and frame 98 is not.
        c.behind = frame + 2 < least;
    }
    const double seconds = seconds_since(c.start_time, now);

    // 4. The progress line.
    if (now >= c.progress_time && now - c.progress_time >= 5'000'000'000ull) {
        // At least 5 s by the condition above, so the rate can be divided by it.
        const double span = seconds_since(c.progress_time, now);
        const double rate = frame > c.progress_frame ? static_cast<double>(frame - c.progress_frame) / span : 0;
        const std::string line = format(
            "after %.0f s, as a %s: frame %llu; every input in to %llu (seat %llu's the least), the furthest to %llu; "
            "%llu frames short of the furthest, %.1f frames a second over the last %.0f s (%.2fx); waiting: %s",
            seconds, spectator ? "spectator" : "player", ull(frame), ull(least), ull(least_seat + 1), ull(furthest),
            ull(c.short_now), rate, span, rate / kGameFramesPerSecond, c.waiting.empty() ? "nothing yet" : c.waiting.c_str());
        room.log(std::string(p) + ": still catching up " + line + "\n");
        // Goes out once a catch-up, with the first progress line at 20 s or later, and not after
        // player_catch_up has already reported that there is no gain.
        if (seconds >= 20 && !c.twenty_noticed && !c.not_gaining) {
            c.twenty_noticed = true;
            if (c.notice) c.notice("catching up " + line, frame);
        }
        c.progress_time = now;
        c.progress_frame = frame;
    }

    // 5. Nothing past the state yet.
    if (furthest < c.start_frame) {
        // Returns before the window below is started, so time spent waiting for inputs isn't held
        // against this PC's speed.
        c.waiting = "no inputs past the state yet";
        if (seconds >= 10 && !c.no_inputs_logged) {
            c.no_inputs_logged = true;
            room.log(format("%s: no inputs past the state yet after %.0f s (the others at %llu, the state at %llu): our "
                            "cabinet not taken until they come\n",
                            p, seconds, ull(furthest), ull(c.start_frame)));
        }
        return false;
    }

    // 6.
    c.ask_frame = c.ask_at = 0;
    // The ask values are cleared on each call that gets this far, so they stay 0 unless a branch
    // below asks for the cabinet.
    c.ask_speed = 0;
    // Starts at the first call with inputs to run on, which can be well after start_time. The 5 s
    // of grace and the speed in step 8 are measured from here.
    if (!c.window_started) {
        c.window_started = true;
        c.window_frame = frame;
        c.window_time = now;
        c.samples.clear();
    }

    // 7. A player whose room can be estimated.
    if (!spectator) {
        const Estimate e = room.estimate(seat);
        // A valid estimate settles the call: the rules on the furthest input below are not tried
        // as well.
        if (e.valid) return player_catch_up(c, room, e, least, frame, now, seconds, prefix);
        // Already found too slow against the room. Going on without an estimate could reach the
        // "anyway" end below and take the cabinet all the same.
        if (c.not_gaining) return false;
    }

    const uint64_t ran = frame - c.start_frame;
    // The average since the start, with any wait for inputs in it. It goes into the log lines; the
    // decisions use the window's speed.
    const double speed = speed_of(ran, seconds);
    // 8. More than 4 frames short of the furthest.
    if (frame + 4 < furthest) {
        const uint64_t frames = furthest - frame;
        // Covers one seat's inputs running ahead while another's hold us back. With the least at
        // 1000, the furthest at 1020 and our frame at 999, there is nothing more to run, and a
        // second of that counts as caught up. A call that fails the test starts the second again.
        if (frame + 1 < least || furthest - least > 30) {
            c.close_since = 0;
        } else {
            if (c.close_since == 0) c.close_since = now;
            if (now - c.close_since > 999'999'999) {
                room.log(format("%s: caught up at frame %llu, as far as every input is in (the furthest %llu frames on): "
                                "%llu frames in %.1f s (%.2fx the game's speed)\n",
                                p, ull(frame), ull(frames), ull(ran), seconds, speed));
                c.end_catch_up("caught", spectator, frame, seconds);
                return true;
            }
        }
        // Too short a run gives no fair speed. Past this point the window is over 5 s long, so it
        // can be divided by.
        if (now - c.window_time <= 5'000'000'000ull) {
            c.waiting = "caught up needs 4 frames of the furthest; its first 5 s of running";
            return false;
        }
        const char* reason = "watching from here";
        if (!spectator) {
            const double window = seconds_since(c.window_time, now);
            const double wspeed = static_cast<double>(frame - c.window_frame) / window;
            const double gain = wspeed - kGameFramesPerSecond;
            if (gain >= kGain) {
                // The others are taken to run at the game's own rate: 300 frames behind with a
                // gain of 30 a second meets them in 10 s.
                const double meet = static_cast<double>(frames) / gain;
                if (meet > 20) {
                    c.waiting = "gaining, but the meeting over 20 s off yet";
                    return false;
                }
                // A second of margin on the meeting. The frame asked for is where the furthest
                // input will be by then, at the game's rate.
                const double w = meet + 1;
                c.ask_speed = wspeed;
                c.ask_frame = furthest + static_cast<uint64_t>(w * kGameFramesPerSecond);
                c.ask_at = frame;
                room.log(format("%s: catching up at %.2fx, %llu frames behind after %.0f s: our cabinet asked for from "
                                "frame %llu, where we'll be in %.0f s (the others play on)\n",
                                p, wspeed / kGameFramesPerSecond, ull(frames), seconds, ull(c.ask_frame), w));
                room.note(format("seat asked for: catching up at %.2fx, %.0f s from it", wspeed / kGameFramesPerSecond, w));
                c.end_catch_up("asked", spectator, frame, seconds);
                return true;
            }
            reason = "the cabinet taken anyway";
        }
        // Not gaining by the measure above, or a spectator, but closer than at the start. From 500
        // frames short, 460 still waits, while 480 goes on to the "anyway" end.
        if (frames + 30 < c.start_short) {
            c.waiting = "caught up needs 4 frames of the furthest; closed 30+ frames of its start, so not taken anyway";
            return false;
        }
        room.log(format("%s: not gaining on the others (%llu frames behind after %.0f s): %s\n", p, ull(frames), seconds,
                        reason));
        room.log(format("%s: caught up at frame %llu: %llu frames in %.1f s (%.2fx the game's speed)\n", p, ull(frame),
                        ull(ran), seconds, speed));
        c.end_catch_up("anyway", spectator, frame, seconds);
        return true;
    }

    // 9. Within 4 frames.
    room.log(format("%s: caught up at frame %llu: %llu frames in %.1f s (%.2fx the game's speed)\n", p, ull(frame),
                    ull(ran), seconds, speed));
    c.end_catch_up("caught", spectator, frame, seconds);
    return true;
}

// The player's judge, which compares our frame with the estimated room instead of the inputs
// received. It returns true under the same terms as catch_up_step. Both speeds come from the
// samples of about the last 3 s, so a change of pace shows soon; a player found too slow keeps
// watching and is judged again on later calls.
bool player_catch_up(CatchUp& c, CatchUpRoom& room, const Estimate& e, uint64_t least, uint64_t frame, uint64_t now,
                     double seconds, const std::string& prefix) {
    const char* p = prefix.c_str();
    const uint64_t shortfall = e.target > frame ? e.target - frame : 0;
    // 1.
    c.short_now = shortfall;
    if (c.reset_pending) {
        // The base from which step 10 measures how much further we have fallen behind.
        c.short_at_reset = shortfall;
        c.reset_pending = false;
    }
    // 2. A fresh state loaded: the window starts again.
    if (!c.samples.empty() && (frame < c.samples.back().our_frame || frame > c.samples.back().our_frame + 60)) {
        // A step back, or more than 60 frames since the last sample, is a loaded state and not
        // running: after 1000, both 990 and 1061 count, 1060 doesn't. The old samples would give a
        // false speed, so the window starts again, and the boards may be asked for once more.
        room.log(format("%s: run on from frame %llu (a fresh state), the room at %llu\n", p, ull(frame), ull(e.target)));
        c.samples.clear();
        c.window_frame = frame;
        c.window_time = now;
        c.boards_asked = false;
        c.short_at_reset = shortfall;
    }
    // 3.
    const bool may_ask = !c.watching || c.keeps_up;
    const uint64_t ran = frame > c.start_frame ? frame - c.start_frame : 0;
    // While c.watching is set, neither this end nor the asking in step 6 is open until c.keeps_up
    // is set too. The distance to the room is no condition here, it is only logged: a small
    // backlog and a frame within 5 of the least input are enough.
    if (may_ask && e.backlog <= 4 && frame + 5 >= least) {
        room.log(format("%s: caught up at frame %llu, the room at %llu (%llu frames on the way): %llu frames in %.1f s "
                        "(%.2fx the game's speed)\n",
                        p, ull(frame), ull(e.target), ull(shortfall), ull(ran), seconds, speed_of(ran, seconds)));
        c.end_catch_up("caught", false, frame, seconds);
        return true;
    }
    // 4.
    c.samples.push_back({now, frame, e.target});
    trim(c.samples, now);
    const CatchUpSample oldest = c.samples.front();
    const double span = seconds_since(oldest.time_ns, now);
    // Speeds over less than 3 s would jump about, and the very first sample has a span of 0, which
    // can't be divided by.
    if (span < 3) {
        c.waiting = e.backlog > 4 ? "the backlog still coming; the speed's first 3 s" : "the speed's first 3 s";
        return false;
    }
    // 5.
    const double ours = static_cast<double>(frame > oldest.our_frame ? frame - oldest.our_frame : 0) / span;
    // Over the same span as ours, so the two can be compared. An estimate lower than the oldest
    // one counts as a speed of 0 instead of wrapping.
    const double room_speed = static_cast<double>(e.target > oldest.room_frame ? e.target - oldest.room_frame : 0) / span;
    // 6.
    if (may_ask && ours - room_speed >= kGain) {
        // 200 frames behind with a gain of 20 a second is a meeting in 10 s. Beyond 20 s nothing
        // is asked for yet, and the next call measures again.
        const double meet = static_cast<double>(shortfall) / (ours - room_speed);
        if (meet > 20) {
            c.waiting = "gaining on the room, but the meeting over 20 s off yet";
            return false;
        }
        const double w = meet + 1;
        c.ask_speed = ours;
        // Counted from the room's present frame at its measured speed: a meeting in 10 s makes w
        // 11 s, which at 50 frames a second is room_now + 550.
        c.ask_frame = static_cast<uint64_t>(w * room_speed) + e.room_now;
        c.ask_at = frame;
        room.log(format("%s: catching up at %.2fx (the room at %.2fx), %llu frames behind the room after %.0f s: our "
                        "cabinet asked for from frame %llu, where we'll be in %.0f s (the others play on)\n",
                        p, ours / kGameFramesPerSecond, room_speed / kGameFramesPerSecond, ull(shortfall), seconds,
                        ull(c.ask_frame), w));
        room.note(format("seat asked for: catching up at %.2fx (the room %.2fx), %.0f s from it",
                         ours / kGameFramesPerSecond, room_speed / kGameFramesPerSecond, w));
        c.end_catch_up("asked", false, frame, seconds);
        return true;
    }
    // 7.
    if (now - c.window_time <= 5'000'000'000ull) {
        // The window may have started later than the catch-up, since a fresh state moves it.
        c.waiting = "not gaining on the room yet; its first 5 s of running";
        return false;
    }
    // 8.
    if (!c.not_gaining) {
        // Stays set until the next catch-up starts, so the line and the note come once. It doesn't
        // end anything: later calls can still finish as caught or asked.
        c.not_gaining = true;
        room.log(format("%s: not gaining on the room (%llu frames behind it, %.2fx against its %.2fx over the last %.0f "
                        "s): watching until this PC keeps up (the seat kept, the room plays on)\n",
                        p, ull(shortfall), ours / kGameFramesPerSecond, room_speed / kGameFramesPerSecond, span));
        room.note(format("not gaining on the room: %.2fx against its %.2fx, %llu frames behind", ours / kGameFramesPerSecond,
                         room_speed / kGameFramesPerSecond, ull(shortfall)));
    }
    // 9.
    if (may_ask)
        c.waiting = "watching: not gaining on the room";
    else if (c.ms_a_frame > 0)
        c.waiting = "watching: this PC not keeping up yet (" + std::to_string(std::llround(c.ms_a_frame)) + " ms a frame)";
    else
        c.waiting = "watching: this PC's pace being measured";
    // 10. Falling much further behind: the boards asked for again, once a window.
    if (shortfall > c.short_at_reset + 575 && !c.boards_asked) {
        // From a base of 100 frames, 676 behind asks and 675 doesn't. The flag holds back repeats
        // until a fresh state clears it.
        c.boards_asked = true;
        room.log(format("%s: watching, %llu frames (%.0f s) behind the room: its boards asked for again\n", p,
                        ull(shortfall), static_cast<double>(shortfall) / kGameFramesPerSecond));
        room.note(format("watching, %llu frames behind: the boards asked for again", ull(shortfall)));
        room.ask_boards_again();
    }
    return false;
}

// Watches whether we can still be at the frame our cabinet is taken from, f, before the room gets
// there; b is our own frame. It returns true just when the cabinet turned out not to be taken, and
// catching up has to go on. Asking for a later frame, or giving the present one up, still returns
// false.
bool check_seat_reach(SeatReach& r, CatchUpRoom& room, uint64_t seat, uint64_t b, const std::string& prefix) {
    const char* p = prefix.c_str();
    // 1.
    if (room.take_not_taken()) {
        r.samples.clear();
        room.log(format("%s: our cabinet not taken after all: catching up, watching until this PC keeps up (the seat "
                        "kept)\n",
                        p));
        room.note("seat not taken after all: watching again");
        return true;
    }
    // 2.
    const uint64_t f = room.catch_up_frame();
    static SlowKnobs knobs = read_knobs("QUARREND_TEST_TOSEAT_MS", "QUARREND_TEST_TOSEAT_SPEED");
    // Slowed only on the way to the seat, by the same test that step 3 uses for having arrived.
    if (f != 0 && b + 2 < f) slow_down(knobs);
    // 3.
    if (f == 0 || b + 2 >= f) {
        r.samples.clear();
        return false;
    }
    // An earlier request is still open, so no second one is made and no sample is added.
    if (room.move_pending()) return false;
    // 4.
    const Estimate est = room.estimate(seat);
    if (!est.valid) return false;
    const uint64_t now = room.now_ns();
    r.samples.push_back({now, b, est.target});
    trim(r.samples, now);
    const CatchUpSample oldest = r.samples.front();
    const double span = seconds_since(oldest.time_ns, now);
    // 5.
    if (span < 3 || now < r.hold_until || oldest.room_frame >= est.target || est.target >= f) return false;
    // 6.
    const double room_speed = static_cast<double>(est.target - oldest.room_frame) / span;
    // Seconds until the room reaches f. Step 5 has made sure that the room moved within the span
    // and is still short of f, so neither the division nor the subtraction can go wrong.
    const double u = static_cast<double>(f - est.target) / room_speed;
    const double ours = static_cast<double>(b > oldest.our_frame ? b - oldest.our_frame : 0) / span;
    // Standing still has no arrival time; 1e9 s stands for out of reach.
    const double v = ours > 0 ? static_cast<double>(f - b) / ours : 1e9;
    // Nothing to do when we arrive at least a second before the room, and too late to change
    // anything with 2 s or less left. With the room 10 s away, our 8 s are fine and our 12 s go on
    // to a new request.
    if (u >= v + 1 || u <= 2) return false;
    // 7.
    uint64_t D = 0;
    std::string outcome = "not gaining, asked not to take it after all";
    if (ours - room_speed >= kGain) {
        const double behind = static_cast<double>(est.target > b ? est.target - b : 0);
        // The time to close the gap plus 2 s, turned into frames at the room's speed. 100 behind,
        // a gain of 10 and a room at 50 a second give (10 + 2) * 50 = 600 past room_now, and at
        // the least f + 1.
        D = std::max(f + 1, static_cast<uint64_t>((behind / (ours - room_speed) + 2) * room_speed) + est.room_now);
        outcome = "asked from " + std::to_string(D);
    }
    // 8.
    room.log(format("%s: our cabinet's frame %llu out of reach: we'd be there in %.1f s at %.2fx, the room in %.1f s at "
                    "%.2fx: %s\n",
                    p, ull(f), v, ours / kGameFramesPerSecond, u, room_speed / kGameFramesPerSecond, outcome.c_str()));
    room.note(format("seat out of reach: us at %.2fx, the room at %.2fx: %s", ours / kGameFramesPerSecond,
                     room_speed / kGameFramesPerSecond, D ? "asked for later" : "given up for now"));
    // 9.
    if (room.move_taking_frame(D, b, ours)) {
        // Once the request is accepted, 2 s pass and the speeds are measured afresh before the
        // next verdict. If it isn't, the samples stay and the next call judges again.
        r.hold_until = now + 2'000'000'000ull;
        r.samples.clear();
    }
    return false;
}

}  // namespace tools
