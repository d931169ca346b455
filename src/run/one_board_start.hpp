// The run loop's side of one-board mode: the one-board game as the board threads and the frame
// step reach it, and the switch of a network game on this PC to one board.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "run/side_runs.hpp"

struct Shared;

namespace tools::one_board {
class Game;
}

// The one-board game behind the run loop's seam; the game outlives it.
class OneBoardRun final : public OneBoardGame {
public:
    explicit OneBoardRun(tools::one_board::Game& game) : game_(game) {}

    double waiting_seconds() override;
    bool all_others_shadows() override;
    bool hand_back(size_t board, tools::Turns& turns, uint32_t count, std::string& status) override;
    bool pending_hand_back() override;
    void frame_ended(uint64_t frame) override;
    void staying_board_ended() override;

    tools::one_board::Game& game() { return game_; }

private:
    tools::one_board::Game& game_;
};

// Switches this PC to one board: the switch's pending flag (`one_board_on`) cleared, the game started by `start`
// (which returns the frame one board runs here from), that frame kept and the run loop's seam set
// to `run`. Logs the switch through `print` (standard output when empty). Returns the frame.
uint64_t start_one_board(Shared& shared, OneBoardRun& run, const std::function<uint64_t()>& start,
                         const std::function<void(const std::string&)>& print = {});
