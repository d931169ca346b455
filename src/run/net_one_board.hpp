// A network game's switch to one board over the boards that stand at a meeting: each board's
// game record over its running board, the one-board game set up over them with network play's
// hooks, and the staying board's Cabinets as its side runs. Made once per run of the boards; the
// records it keeps outlive the game they serve (the next start of the boards drops the game first).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "run/shared.hpp"

class CabinetSideRuns;
class GameBoardRun;

namespace tools::one_board {
class Game;
struct Board;
}  // namespace tools::one_board
namespace tools::remote {
class Clock;
}
namespace m3 {
class LinkRing;
}
namespace tools::rollback {
class Linked;
}

class NetOneBoard {
public:
    explicit NetOneBoard(Shared& shared);
    ~NetOneBoard();

    // Each board's run as its thread made it (null: gone); set on the board threads before their
    // first turn.
    void board_made(size_t board, GameBoardRun* run);

    // The switch at a meeting, every board standing: returns the staying board's frame now, which
    // one board runs from. Throws when a board isn't there to be set up over.
    uint64_t switch_on(tools::one_board::Game& game, m3::LinkRing* ring, tools::rollback::Linked* rollback);

    std::string prefix = "quarrend";

private:
    struct Record;
    Shared& shared_;
    std::array<std::atomic<GameBoardRun*>, kBoardSlots> runs_{};
    std::array<std::unique_ptr<Record>, kBoardSlots> records_;
    std::unique_ptr<CabinetSideRuns> side_runs_;
};
