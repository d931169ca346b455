// The main loop's turn at a network game's board mode: see net_board_mode.hpp.
#include "run/net_board_mode.hpp"

#include "run/shared.hpp"

void board_mode_pass(Shared& sh) {
    OneBoardGame* const game = sh.one_board;
    const bool one_board = game && sh.one_board_from != ~0ull;
    if (sh.one_board_wanted.exchange(false) && !one_board && sh.net_board_mode != 2) sh.one_board_on = true;
    if (!sh.every_board_wanted) return;
    if (!one_board) {
        sh.one_board_on = false;
        sh.every_board_wanted = false;
        return;
    }
    // A cabinet still on side runs has no whole state here to go on from.
    if (!game->all_others_shadows()) return;
    sh.every_board_wanted = false;
    sh.back_to_every_board = true;
}
