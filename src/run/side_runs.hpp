// What a board's steps reach of one-board mode: the other cabinets run here as side runs of this
// board, the shadow workers that keep other seats' shadows, and the one-board game's wait for the
// other cabinets' buttons. One-board mode brings them; in single play and while every board runs
// whole here there are none (null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tools {
class StateRequestGame;
class Turns;
}

// The side runs of the other cabinets, as one-board mode counts them.
struct SideRunReport {
    struct Function {
        uint64_t runs = 0;
        double setup_s = 0, game_s = 0, put_back_s = 0;
    };
    uint64_t runs = 0;
    double seconds = 0, with_setups_s = 0;
    uint64_t button_waits = 0;
    double button_wait_s = 0;
    std::map<uint32_t, Function> profile;  // by guest function address; bit 0: the function's tasks
};

class SideRuns {
public:
    virtual ~SideRuns() = default;

    // The frame end: gathers the side runs of the frame, runs those of the frame before up to its
    // end, steps the cabinets' records and net boards, then tells the shadow workers the frame
    // ended.
    virtual void frame_end(uint64_t frame) = 0;

    // The meetings (the rest is unused without cabinets).
    virtual bool has_cabinets() = 0;
    // The seats of the shadow workers' list; empty without shadow workers or their shadow record.
    virtual std::vector<uint64_t> shadow_seats() = 0;
    // The seat's cabinet is taken by a player and waits for its shadow, and the shadow record
    // still asks for the wait.
    virtual bool waits_for_shadow(uint64_t seat) = 0;
    // The seat's bit is set in either of the shadow record's two sets.
    virtual bool shadow_ready(uint64_t seat) = 0;
    // The shadow workers' stop flag.
    virtual bool shadows_stopped() = 0;
    // Under the side-run lock: the side runs of the frame up to the cycle.
    virtual void run_to(uint64_t frame, uint64_t cycle) = 0;
    virtual double side_run_seconds() = 0;  // all side runs so far

    // The end of the board's run: stops the waits on the input table and the shadow workers (and
    // this board's workers themselves), and gives the side runs' account when there is one.
    virtual std::optional<SideRunReport> end_of_run(size_t board) = 0;
};

class OneBoardGame {
public:
    virtual ~OneBoardGame() = default;
    // Seconds spent so far waiting for the other cabinets' buttons.
    virtual double waiting_seconds() = 0;
    // The seat's cabinet runs whole here (its record's run-here flag); false without a record.
    virtual bool runs_here(uint64_t /*seat*/) { return false; }
    // Asks for every cabinet whole here, each from its backup (the staying board's `whole`).
    virtual void want_every_board_whole() {}
    // Every other cabinet runs whole here, as a shadow.
    virtual bool all_others_shadows() { return false; }
    // The game as a request for every board's state sees it (null: not answered in one-board mode).
    virtual tools::StateRequestGame* state_request() { return nullptr; }
    // A shadow's hook handed it back to side runs after `count`, caught on its board thread: the
    // board follows the staying board until it is a shadow again (true: it runs on) or its run
    // ends (false, with `status` the reason).
    virtual bool hand_back(size_t /*board*/, tools::Turns& /*turns*/, uint32_t /*count*/, std::string& status) {
        status = "handed back";
        return false;
    }
    // Some hand-back waits for its board's new state.
    virtual bool pending_hand_back() { return false; }
    // The staying board ended `frame`: work waiting for that frame goes on.
    virtual void frame_ended(uint64_t /*frame*/) {}
    // The staying board's run ended: nothing of the game waits on it any more.
    virtual void staying_board_ended() {}
};
