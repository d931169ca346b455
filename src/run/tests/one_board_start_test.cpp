// The one-board game behind the run loop's seam, and the switch of this PC to one board.
#include "run/one_board_start.hpp"

#include "run/one_board/game.hpp"
#include "run/shared.hpp"
#include "tools/turns.hpp"

#include <gtest/gtest.h>

TEST(OneBoardStart, TheSwitchKeepsItsFrameSetsTheSeamAndSaysSo) {
    Shared shared;
    shared.one_board_wanted = true;
    tools::one_board::Game game;
    OneBoardRun run(game);
    bool wanted_at_start = true;
    std::vector<std::string> lines;
    const uint64_t from = start_one_board(
        shared, run,
        [&] {
            wanted_at_start = shared.one_board_wanted;
            return uint64_t{1234};
        },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(from, 1234u);
    EXPECT_FALSE(wanted_at_start);  // cleared first: a switch asked during the start is a new one
    EXPECT_EQ(shared.one_board_from.load(), 1234u);
    EXPECT_EQ(shared.one_board, &run);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "quarrend: one board here from frame 1234: the other cabinet held whole until the game is calm, then "
              "made from its player's buttons\n");
}

TEST(OneBoardStart, TheSeamReachesTheGame) {
    tools::one_board::Game game;
    game.settings.own = 0;
    OneBoardRun run(game);

    EXPECT_FALSE(run.pending_hand_back());
    {
        std::lock_guard lock(game.mutex);
        game.pending_hand_back[2] = 90;
        game.held_wait_seconds = 1.5;
    }
    EXPECT_TRUE(run.pending_hand_back());
    EXPECT_DOUBLE_EQ(run.waiting_seconds(), 1.5);
    EXPECT_TRUE(run.all_others_shadows());  // no other boards

    run.frame_ended(77);
    {
        std::lock_guard lock(game.mutex);
        EXPECT_EQ(game.progress_frame, 77u);
    }

    // A fetch thread waiting for a frame the staying board never reaches ends with its run.
    std::atomic<bool> went_on{true}, done{false};
    std::thread waiter([&] {
        went_on = game.keep_going(std::stop_token{}, 1000);
        done = true;
    });
    run.staying_board_ended();
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(went_on);
    EXPECT_EQ(game.fetch_threads(), 0u);

    // A board the game doesn't hold (or the staying board itself) can't be handed back.
    tools::Turns turns(2, false);
    for (size_t board : {size_t{0}, size_t{3}}) {
        std::string status;
        EXPECT_FALSE(run.hand_back(board, turns, 5, status)) << board;
        EXPECT_FALSE(status.empty()) << board;
    }
}
