// A catch-up: a PC that joined a running game, or fell behind, runs its boards unpaced with the
// inputs the others sent until it reaches the room. This is its record, and its end: one JSON
// summary kept for the statistics report and the record put back to rest for the next one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace tools {

struct CatchUpSample {
    uint64_t time_ns = 0, our_frame = 0, room_frame = 0;
};

// One catch-up's record; the run loop owns it and reads some fields after every step.
struct CatchUp {
    uint64_t start_frame = 0;  // 0: not started
    uint64_t start_time = 0;   // steady ns
    uint64_t start_short = 0;  // frames short of the furthest seat at the start
    uint64_t short_now = 0;
    std::function<void(const std::string&, uint64_t)> notice;  // the 20-second progress line; may be empty
    bool no_inputs_logged = false;
    // Our cabinet asked for from ask_frame, at our frame ask_at, our speed then (frames/s): kept
    // past the end, the run loop sends the ask.
    uint64_t ask_frame = 0, ask_at = 0;
    double ask_speed = 0;
    bool not_gaining = false;  // given up: watching until this PC keeps up
    bool seat_asked = false;   // the seat was asked for during this catch-up
    // The run loop's: watching until this PC keeps up, measured fast enough, its ms a frame then,
    // and its running measurement. Kept past the end.
    bool watching = false;
    bool keeps_up = false;
    double ms_a_frame = 0;
    uint64_t measure_frames = 0;
    double measure_ms = 0;
    bool measure_slow = false;
    uint64_t measure_start = 0;
    // Written at the end: the frames run without waiting for inputs per second as a multiple of
    // the game's speed (0 when too few to tell).
    double caught_speed = 0;
    std::deque<CatchUpSample> samples;
    uint64_t last_time = 0;
    bool behind = false;  // the previous step's frame was more than 2 frames below every input
    double behind_seconds = 0;
    uint64_t behind_count = 0;  // frames run without waiting for inputs (nothing drawn)
    bool boards_asked = false;
    uint64_t short_at_reset = 0;
    bool reset_pending = false;
    uint64_t close_since = 0;
    bool window_started = false;
    uint64_t window_frame = 0, window_time = 0;
    uint64_t progress_time = 0, progress_frame = 0;
    bool twenty_noticed = false;
    std::string waiting;
    // Where the end's lines go; null: standard output.
    std::function<void(const std::string&)> print;

    // The catch-up ended for `ended` ("caught", "asked" or "anyway") at `frame` after `seconds`:
    // its record joins the waiting ones and this one rests for the next catch-up.
    void end_catch_up(const char* ended, bool spectator, uint64_t frame, double seconds);
};

// How far a catch-up under way has come, in percent: the share of the frames it was short of the
// furthest seat at its start that it has made up since (0 before its start, when it was short of
// nothing, or when it has fallen further behind).
int catch_up_percent(const CatchUp& c);

// The game's speed, frames a second.
inline constexpr double kGameFramesPerSecond = 57.52416;

// The process-wide list of catch-up records waiting for the statistics report (at most 32).
void note_catch_up_start();  // every catch-up's start counts; all but the first are restarts
// Takes the waiting records as a JSON array ("[]" when none) and empties the list.
std::string take_join_records();

}  // namespace tools
