// Catching up and reaching the seat: a PC that joined a running game (or was put back in step)
// runs faster than the game until it has caught up; a player then asks for its cabinet, from a
// later frame when it won't reach the room's in time, or gives up and watches until this PC keeps
// up. Called once a frame by the run loop's network step; speeds are measured over windows of at
// least 3 s against the game's 57.52416 frames a second, and a gain counts from 5 % of it.
#pragma once

#include "tools/catch_up.hpp"
#include "tools/seat_timing.hpp"

#include <cstdint>
#include <deque>
#include <string>

namespace tools {

class NetPlay;

// What the catch-up asks of the room; the play record's session gives it (`PlayRoom`), tests a
// script.
class CatchUpRoom {
public:
    virtual ~CatchUpRoom() = default;
    virtual uint64_t now_ns() = 0;                  // the steady clock
    virtual uint64_t inputs_in_to(uint64_t seat) = 0;  // the frame up to which the seat's inputs are in
    virtual Estimate estimate(uint64_t seat) = 0;   // the room as the seats' reports put it
    virtual uint64_t catch_up_frame() = 0;          // our cabinet's taking frame; 0: none yet
    virtual bool move_pending() = 0;                // a move of the taking frame is asked already
    virtual bool take_not_taken() = 0;              // the room answered: not taken after all (read, cleared)
    // Asks the room to move the taking frame to `target` (0: given up); true when it went out.
    virtual bool move_taking_frame(uint64_t target, uint64_t frame, double speed) = 0;
    virtual void ask_boards_again() = 0;
    virtual void log(const std::string& line) = 0;   // a line for the log, with its line end
    virtual void note(const std::string& text) = 0;  // a note kept for the problem reports
};

// The room through the play record's session (log lines to standard output when `print` is null).
class PlayRoom final : public CatchUpRoom {
public:
    explicit PlayRoom(NetPlay& play, std::function<void(const std::string&)> print = {})
        : play_(play), print_(std::move(print)) {}
    uint64_t now_ns() override;
    uint64_t inputs_in_to(uint64_t seat) override;
    Estimate estimate(uint64_t seat) override;
    uint64_t catch_up_frame() override;
    bool move_pending() override;
    bool take_not_taken() override;
    bool move_taking_frame(uint64_t target, uint64_t frame, double speed) override;
    void ask_boards_again() override;
    void log(const std::string& line) override;
    void note(const std::string& text) override;

private:
    NetPlay& play_;
    std::function<void(const std::string&)> print_;
};

// A player's run towards its taking frame; one a run loop.
struct SeatReach {
    std::deque<CatchUpSample> samples;
    uint64_t hold_until = 0;  // steady ns: no ask before
};

// True when catching up has ended ("caught", "asked" or "anyway", recorded with end_catch_up); an
// ask leaves ask_frame, ask_at and ask_speed set for the run loop.
bool catch_up_step(CatchUp& c, CatchUpRoom& room, uint64_t boards, uint64_t seat, bool spectator, uint64_t frame,
                   const std::string& prefix);
// The player's rule while the room's frame can be estimated (`least`: the least seat's inputs).
bool player_catch_up(CatchUp& c, CatchUpRoom& room, const Estimate& e, uint64_t least, uint64_t frame, uint64_t now,
                     double seconds, const std::string& prefix);
// True when the room answered that our cabinet is not taken after all: catching up again.
bool check_seat_reach(SeatReach& r, CatchUpRoom& room, uint64_t seat, uint64_t frame, const std::string& prefix);

}  // namespace tools
