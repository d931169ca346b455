// The main loop's turn at the board mode: a wish for one board becomes the next meeting's switch,
// a wish for every board the way back once every other cabinet is a shadow here.
#include "run/net_board_mode.hpp"

#include "run/shared.hpp"

#include <gtest/gtest.h>

namespace {

struct Game final : OneBoardGame {
    bool shadows = false;
    double waiting_seconds() override { return 0; }
    bool all_others_shadows() override { return shadows; }
};

}  // namespace

TEST(BoardModePass, WishesBecomeTheMeetingsSwitches) {
    struct Case {
        const char* name;
        uint8_t mode;          // net_board_mode
        bool in_one_board;     // a one-board game running from frame 300
        bool shadows;          // every other cabinet whole here
        bool one_wanted, every_wanted, switch_pending;
        bool one_board_on, back, one_wanted_after, every_wanted_after;
    };
    const Case cases[] = {
        {"one board wanted: the next meeting switches", 0, false, false, true, false, false, true, false, false, false},
        {"one board wanted with every board always: dropped", 2, false, false, true, false, false, false, false, false,
         false},
        {"one board wanted in one-board mode: dropped", 0, true, false, true, false, false, false, false, false, false},
        {"every board wanted, a cabinet on side runs: waits", 0, true, false, false, true, false, false, false, false,
         true},
        {"every board wanted, every other a shadow: back", 0, true, true, false, true, false, false, true, false, false},
        {"every board wanted before the switch: called off", 1, false, false, false, true, true, false, false, false,
         false},
        {"nothing wanted: nothing changes", 0, true, true, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shared sh;
        Game game;
        game.shadows = c.shadows;
        sh.net_board_mode = c.mode;
        if (c.in_one_board) {
            sh.one_board = &game;
            sh.one_board_from = 300;
        }
        sh.one_board_wanted = c.one_wanted;
        sh.every_board_wanted = c.every_wanted;
        sh.one_board_on = c.switch_pending;
        board_mode_pass(sh);
        EXPECT_EQ(sh.one_board_on.load(), c.one_board_on);
        EXPECT_EQ(sh.back_to_every_board.load(), c.back);
        EXPECT_EQ(sh.one_board_wanted.load(), c.one_wanted_after);
        EXPECT_EQ(sh.every_board_wanted.load(), c.every_wanted_after);
    }
}

// The game set up but the switch's frame not reached (the way back already made): a wish for
// every board has nothing to hand back.
TEST(BoardModePass, AfterTheWayBackEveryBoardIsNoWish) {
    Shared sh;
    Game game;
    game.shadows = true;
    sh.one_board = &game;
    sh.one_board_from = ~0ull;
    sh.every_board_wanted = true;
    board_mode_pass(sh);
    EXPECT_FALSE(sh.back_to_every_board);
    EXPECT_FALSE(sh.every_board_wanted);
}
