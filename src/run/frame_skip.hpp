// The frame-skip controller of the shown board in a network game: when this PC's average work is
// over one arcade frame it leaves out the drawing of every other frame (the game logic still runs
// every frame), measures after 60 frames whether that helped, switches off when the PC keeps up,
// and tries from time to time, at growing intervals, whether every frame can be drawn again.
// Outside network play skipping is off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/reports/history.hpp"

// The game history's work and drawing counters, which it takes and resets at each of its rows.
tools::history::FrameCounters& frame_history();

// What the per-frame step knows of one frame of the shown board.
struct FrameSkipFrame {
    uint64_t frame = 0;          // F, frames completed
    bool network = false;        // a network game
    bool watching = false;       // this PC watches (Shared::watching)
    bool catching_up = false;    // Shared::catching_up
    bool unshown = false;        // a frame re-run unseen
    bool rerun = false;          // a re-run frame (rollback)
    bool seat_kept = false;      // Shared::seat_kept
    double work_ms = 0;          // the pace step's work time
    double run_ms = 0;           // this board's run time
    double busiest_own_ms = 0;   // the busiest board's own time
    double history_own_ms = 0;   // the board time the history counts (one-board mode: the shown board's)
    double drawing_ms = 0;
};

class FrameSkip {
public:
    static constexpr double kFrameMs = 17.38400004450304;
    static constexpr double kOverBudgetMs = 52.15200013350912;
    static constexpr double kKeepingUpMs = 14.776400037827583;
    static constexpr uint64_t kMaxInterval = 9600;

    // Messages go to standard output (flushed) unless a sink is given.
    std::function<void(const std::string&)> print;
    // QUARREND_NO_FRAME_SKIP: the controller runs and prints, but every frame is drawn.
    bool no_frame_skip = false;

    // One frame end. `skip_drawing` holds this frame's decision on entry and the next frame's on
    // return; `measure_due` is acted on and cleared. `published` is Shared::frame_skip_on.
    void step(const FrameSkipFrame& f, bool& skip_drawing, bool& measure_due,
              std::atomic<bool>& published, tools::history::FrameCounters& history);

    void reset();

    bool on = false;
    bool skip_next = false;
    bool averaged = false;
    bool on_trial = false;
    uint64_t next_trial = 0;
    uint64_t trial_interval = 1200;
    double avg_work = 0, avg_drawing = 0;
    double measure_work_sum = 0, measure_drawn_work_sum = 0;
    double work_at_on = 0, drawing_at_on = 0;
    double saved_ms = 0;
    uint64_t good_frames = 0;
    uint64_t skipped = 0;
    uint64_t samples = 0;
    uint64_t over_budget = 0;
    uint64_t measure_frames = 0, measure_drawn = 0;
    uint64_t frames = 0;
    uint64_t no_retry_until = 0;
    uint64_t retry_backoff = 600;
    uint64_t failed_tries = 0;

private:
    void controller_step(const FrameSkipFrame& f, double work, double drawing, bool was_skipped);
    void average(double work, double drawing);
    void say(const char* format, ...);
};

// QUARREND_NO_FRAME_SKIP, read once.
bool no_frame_skip_switch();
