// The shown board's speed decisions in a network game, taken from its own run time each frame:
// one board (every board together too slow here: this PC runs only its own cabinet whole, then
// checks that it helped), stepping aside (this PC can't keep the room's speed: it gives up its
// seat for a while and watches, the seat kept), keeping up again while watching (the catch-up's
// rules then ask for the seat), and too slow for every board (a catch-up that ended slowly goes
// to one board at once). Each is said on standard output and noted in the game history.
//
// The frame step calls `one_board_step` (one-board game present, shown board), the network frame
// hooks `too_slow_for_room` and `watching`; all on the shown board's thread. The room (session and
// network play) is behind a small interface: the program gives the session's, tests a script.
#pragma once

#include "run/frame_step.hpp"
#include "run/shared.hpp"
#include "tools/catch_up.hpp"
#include "tools/seat_timing.hpp"

#include <cstdint>
#include <functional>
#include <string>

class SpeedRoom {
public:
    virtual ~SpeedRoom() = default;
    // Our cabinet is ours and we are not catching up after a join.
    virtual bool join_complete() = 0;
    virtual bool stepping_aside() = 0;
    virtual uint64_t seat_flags() = 0;  // changes whenever the room's seats do
    virtual tools::Estimate room_frame(uint64_t seat) = 0;
    // No inputs of ours after `last`: the room runs our cabinet idle, our inputs after it held here
    // and in the rollback's copy; false when refused.
    virtual bool step_aside(uint64_t last) = 0;
    // The catch-up's frame step while watching: true when it is over (its ask left in `c`).
    virtual bool catch_up_step(tools::CatchUp& c, uint64_t frame) = 0;
    virtual void ask_for_cabinet(uint64_t frame, uint64_t target, double speed) = 0;
    // The room said our cabinet was not taken after all (read once).
    virtual bool not_taken(uint64_t frame) = 0;
    virtual void note(const std::string& text) = 0;    // the game history's notes
    virtual void notice(const std::string& text) = 0;  // on the screen
};

struct SpeedLinks {
    Shared& shared;
    BoardTimes& times;
    SpeedRoom& room;
    std::function<void(const std::string&)> print = {};  // null: standard output
    std::function<int64_t()> now_ns = {};                 // null: the steady clock
    // QUARREND_TEST_AUTO_MS's limit when set there (0: the program's own, read once).
    double one_board_limit_ms = 0;
};

class SpeedDecisions final : public SpeedSteps {
public:
    static constexpr double kFrameMs = 17.38400004450304;
    static constexpr double kOneBoardMs = 16.86248004316795;  // 0.97 frame
    static constexpr double kKeepsUpMs = 18.253200046728193;  // 1.05 frames
    static constexpr double kHitchMs = 173.8400004450304;     // 10 frames
    static constexpr double kRoomSpeedFloor = 0.95;
    static constexpr double kCatchUpSpeedFloor = 1.5750000000000002;
    static constexpr double kStutterMs = 26.07600006675456;  // 1.5 frames

    explicit SpeedDecisions(SpeedLinks links);

    // Stage 5 of the frame step: a seat switch under way, and the one-board measure.
    void one_board_step(uint64_t frame) override;
    // The network frame hooks' step 4: two slow windows in a row step aside.
    void too_slow_for_room(uint64_t frame) override;
    // Step 13: keeping up again and the catch-up while watching; else the not-taken check.
    void watching(uint64_t frame) override;

    // The board's own time this frame, ms (the busiest board's, or in one-board mode the shown one's).
    double own_ms(uint64_t frame) const;
    const tools::CatchUp& catch_up() const { return c_; }
    uint32_t strikes() const { return slow_.strikes; }  // slow windows just before this one

private:
    struct TooSlow {
        uint64_t count = 0, room_frame = 0, room = 0;
        bool room_known = false;
        uint32_t strikes = 0;
        bool hitch = false;
        double sum_ms = 0;
        int64_t window_start = 0, measured_since = 0, calm_since = 0;
    };

    int64_t now() const;
    void say(const std::string& text) const;
    bool one_board_mode(uint64_t frame) const;
    void too_slow_for_every_board(uint64_t frame);

    SpeedLinks l_;
    double limit_ms_;
    TooSlow slow_;
    tools::CatchUp c_;
    bool keeps_up_asked_ = false;  // we asked for our seat back: the not-taken answer is ours
};

// QUARREND_TEST_AUTO_MS as a number of ms, else the program's 16.862 (0.97 frame).
double one_board_limit_from_environment();
