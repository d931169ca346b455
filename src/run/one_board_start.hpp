// The run loop's side of one-board mode: the one-board game as the board threads and the frame
// step reach it, and the switch of a network game on this PC to one board.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "run/side_runs.hpp"

struct Shared;

namespace jit {
class LoadedCode;
}

namespace m3 {
class NetBoardDevice;
}

namespace recomp {
class Board;
}

namespace tools::one_board {
class Game;
struct Board;
}

namespace tools::remote {
class Clock;
}

class LateSideRuns;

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
    // The shadows handed back to side runs so far.
    uint64_t hand_backs() const { return hand_backs_.load(); }

private:
    tools::one_board::Game& game_;
    std::atomic<uint64_t> hand_backs_{0};
};

// Switches this PC to one board: the switch's pending flag (`one_board_on`) cleared, the game started by `start`
// (which returns the frame one board runs here from), that frame kept and the run loop's seam set
// to `run`. Logs the switch through `print` (standard output when empty). Returns the frame.
uint64_t start_one_board(Shared& shared, OneBoardRun& run, const std::function<uint64_t()>& start,
                         const std::function<void(const std::string&)>& print = {});

// One-board mode without a network (qdev run-game --one-board): every board of the link runs here
// on its own thread; once every board has run a frame, board `own` stays and the others follow it,
// whole as shadows (running on from their own state) or made by its side runs once the game is
// calm, a shadow made again from its state when wanted. The boards take turns, so the set-up
// happens while the others wait for theirs.
class SinglePlayOneBoard {
public:
    // A cabinet's input word as its board takes it at the start of `frame` (the window's word set
    // at the end of the frame before).
    using InputWord = std::function<uint32_t(uint64_t board, uint64_t frame)>;
    using HeldCode = std::function<std::shared_ptr<const jit::LoadedCode>()>;

    SinglePlayOneBoard(Shared& shared, size_t boards, size_t own, InputWord input);
    ~SinglePlayOneBoard();
    SinglePlayOneBoard(const SinglePlayOneBoard&) = delete;
    SinglePlayOneBoard& operator=(const SinglePlayOneBoard&) = delete;

    // The seam and the staying board set in `shared`: before the board threads start.
    void install();
    // The staying board's side runs (there from the set-up on); null for the others.
    SideRuns* side_runs_of(size_t board);
    // Each board's frame end, ahead of its frame step. The staying board's first one after every
    // board has run a frame sets the game up over them; `held_code` is the translation the staying
    // board runs, which its side-run workers hold.
    void frame_end(size_t board, recomp::Board& run, const HeldCode& held_code);
    // Each other board's life (side runs, a shadow, handed back), the calm and the lost frames, as
    // the staying board kept it at most a second ago; empty when it kept none since the last take.
    std::string take_life_line();

    tools::one_board::Game& game() { return *game_; }

private:
    void set_up(const HeldCode& held_code);
    void keep_life_line();

    Shared& shared_;
    size_t own_;
    InputWord input_;
    std::unique_ptr<tools::one_board::Game> game_;
    std::unique_ptr<OneBoardRun> run_;
    std::vector<std::unique_ptr<tools::one_board::Board>> boards_;
    std::vector<std::unique_ptr<tools::remote::Clock>> clocks_;
    std::unique_ptr<LateSideRuns> side_runs_;
    // The boards' net boards while stand-ins tick them in ring order, and the remotes' stand-ins,
    // whose side-run ticks are left out.
    std::vector<std::unique_ptr<m3::NetBoardDevice>> own_nets_;
    std::vector<std::unique_ptr<m3::NetBoardDevice>> held_ticks_;
    std::mutex lock_;  // the boards seen so far
    std::vector<recomp::Board*> seen_;
    std::atomic<bool> ready_{false};
    std::chrono::steady_clock::time_point next_line_{};  // the staying board's thread's
    std::string life_;
};
