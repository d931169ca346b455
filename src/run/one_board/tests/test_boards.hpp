// A one-board game's board over a remote cabinet's test board, for the game's tests.
#pragma once

#include <cstdint>

#include "run/one_board/game.hpp"
#include "run/remote/tests/remote_board.hpp"

namespace one_board_test {

// The board's context, bus, clock and timing are the test board's.
inline void on_test_board(tools::one_board::Board& b, remote_test::RemoteBoard& r, uint64_t index) {
    b.context = &r.context;
    b.bus = r.bus.get();
    b.clock = &r.clock;
    b.timing = &r.timing;
    b.index = index;
}

}  // namespace one_board_test
