// The one-board game behind the run loop's seam, and the switch of this PC to one board.
#include "run/one_board_start.hpp"

#include "run/board_thread.hpp"

#include "run/one_board/game.hpp"
#include "run/one_board/tests/test_boards.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "run/shared.hpp"
#include "tools/input_table.hpp"
#include "tools/turns.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

TEST(OneBoardStart, TheSwitchKeepsItsFrameSetsTheSeamAndSaysSo) {
    Shared shared;
    shared.one_board_on = true;
    tools::one_board::Game game;
    OneBoardRun run(game);
    bool wanted_at_start = true;
    std::vector<std::string> lines;
    const uint64_t from = start_one_board(
        shared, run,
        [&] {
            wanted_at_start = shared.one_board_on;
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

namespace {
struct NoInputs final : NetGame {
    void stop_inputs() override {}
};
}  // namespace

// A start of the boards makes a fresh one-board game only where one board can run: a network game
// of more than one board without "every board always", switching at once with "one board".
TEST(OneBoardStart, EveryStartOfTheBoardsMakesItsOwnGame) {
    struct Case {
        bool network;
        uint64_t seats;
        uint8_t mode;
        bool game, on;
    };
    const Case cases[] = {
        {true, 2, 0, true, false}, {true, 4, 1, true, true}, {true, 2, 2, false, false},
        {true, 1, 1, false, false}, {false, 2, 1, false, false},
    };
    for (const Case& c : cases) {
        Shared shared;
        NoInputs net;
        if (c.network) shared.net = &net;
        shared.seats = c.seats;
        shared.net_board_mode = c.mode;
        BoardThreads boards;
        start_boards(shared, boards);
        EXPECT_EQ(boards.one_board_game != nullptr, c.game) << c.seats << " " << int(c.mode);
        EXPECT_EQ(shared.one_board_on.load(), c.on) << c.seats << " " << int(c.mode);
        if (!c.game) continue;
        EXPECT_EQ(boards.one_board_game->settings.coin_window, 60u);
        EXPECT_TRUE(boards.one_board_game->settings.check_shadows);
        EXPECT_EQ(boards.one_board_game->settings.side_slack, 8u);

        // The next start drops the game and every one-board mark of the last run.
        shared.one_board = boards.one_board_run.get();
        shared.one_board_from = 50;
        shared.one_board_seat = 1;
        shared.back_to_every_board = true;
        const tools::one_board::Game* last = boards.one_board_game.get();
        shared.net_board_mode = 2;
        start_boards(shared, boards);
        EXPECT_EQ(boards.one_board_game, nullptr);
        EXPECT_NE(last, nullptr);
        EXPECT_EQ(shared.one_board, nullptr);
        EXPECT_EQ(shared.one_board_from.load(), ~0ull);
        EXPECT_EQ(shared.one_board_seat.load(), -1);
        EXPECT_FALSE(shared.back_to_every_board);
    }
}

// The meeting switches into one board once nothing holds it, and back to every board once every
// other cabinet is whole here and no hand-back waits.
TEST(OneBoardStart, TheMeetingSwitchesBothWays) {
    Shared shared;
    NoInputs net;
    shared.net = &net;
    shared.seats = 2;
    shared.own_board = 1;
    shared.net_board_mode = 1;
    BoardThreads boards;
    start_boards(shared, boards);
    ASSERT_TRUE(boards.one_board_game);

    // Without the set-up over the boards, or while catching up, the switch waits.
    boards_met(shared, boards);
    EXPECT_TRUE(shared.one_board_on);
    int starts = 0;
    boards.one_board_start = [&](tools::one_board::Game& game) {
        EXPECT_EQ(&game, boards.one_board_game.get());
        ++starts;
        return uint64_t{300};
    };
    shared.catch_up_percent = 40;
    boards_met(shared, boards);
    EXPECT_EQ(starts, 0);
    shared.catch_up_percent = -1;
    boards_met(shared, boards);
    boards_met(shared, boards);  // once: the switch's flag is down
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(shared.one_board_on);
    EXPECT_EQ(shared.one_board_from.load(), 300u);
    EXPECT_EQ(shared.one_board_seat.load(), 1);
    EXPECT_EQ(shared.one_board, boards.one_board_run.get());

    // A hand-back that waits holds the way back.
    shared.back_to_every_board = true;
    {
        std::lock_guard lock(boards.one_board_game->mutex);
        boards.one_board_game->pending_hand_back[0] = 320;
    }
    boards_met(shared, boards);
    EXPECT_TRUE(shared.back_to_every_board);
    EXPECT_EQ(shared.one_board_from.load(), 300u);
    {
        std::lock_guard lock(boards.one_board_game->mutex);
        boards.one_board_game->pending_hand_back.clear();
    }
    boards_met(shared, boards);  // no other boards in the game: all of them are shadows
    EXPECT_FALSE(shared.back_to_every_board);
    EXPECT_EQ(shared.one_board_from.load(), ~0ull);
    EXPECT_EQ(shared.one_board_seat.load(), -1);
}

// With rollback the switch waits for every seat's real input up to this board's frame.
TEST(OneBoardStart, WithRollbackTheSwitchWaitsForEveryInput) {
    Shared shared;
    NoInputs net;
    tools::InputTable table;
    shared.net = &net;
    shared.inputs = &table;
    shared.rollback_asked = 12;
    shared.seats = 2;
    shared.net_board_mode = 1;
    BoardThreads boards;
    start_boards(shared, boards);
    ASSERT_TRUE(boards.rollback);
    int starts = 0;
    boards.one_board_start = [&](tools::one_board::Game&) { return uint64_t(++starts); };
    shared.frames_ended[0] = 5;
    const auto push = [&](size_t board, int frames) {
        std::lock_guard<std::mutex> g(table.mutex);
        for (int i = 0; i < frames; ++i) table.push(table.boards[board], 0x00FF00FFu);
    };
    push(0, 6);
    push(1, 5);  // seat 1's input of frame 5 not in
    boards_met(shared, boards);
    EXPECT_EQ(starts, 0);
    push(1, 1);
    table.hold_from(1, 6, tools::kNeutralInput, 0);
    boards_met(shared, boards);
    EXPECT_EQ(starts, 0);  // seat 1 held
    table.hold_until(1, 6);
    {
        std::lock_guard<std::mutex> g(table.mutex);
        table.boards[1].holding = false;
    }
    boards_met(shared, boards);
    EXPECT_EQ(starts, 1);
}

// A shadow that stays one after a hand-back (no record of its count for the side runs) goes back
// again once calm where no other machine is asked for whole states; where one is, the machine's
// state decides. Every hand-back is counted.
TEST(OneBoardStart, AShadowKeptAfterAHandBackGoesBackOnceCalmWithoutOtherMachines) {
    for (const bool asks_machines : {false, true}) {
        remote_test::RemoteBoard own, other;
        tools::one_board::Board staying, shadow;
        tools::one_board::Game game;
        for (auto [b, r, i] : {std::tuple{&staying, &own, 0}, std::tuple{&shadow, &other, 1}}) {
            one_board_test::on_test_board(*b, *r, uint64_t(i));
            b->game = &game;
        }
        staying.partner = 1;
        staying.cabinets = std::make_unique<tools::remote::Cabinets>(
            own.context, *own.bus, own.clock, 0, [](uint64_t, uint64_t) { return 0u; }, 2800000);
        staying.cabinets->add_remote(1, 0, nullptr);
        game.boards = {&staying, &shadow};
        game.settings.own = 0;
        game.settings.others = {1};
        if (asks_machines) game.settings.ask_whole = [](uint64_t, uint64_t) {};
        game.write_line = [](const std::string&) {};
        shadow.is_shadow = true;
        OneBoardRun run(game);
        tools::Turns turns(2, false);
        std::string status;
        EXPECT_TRUE(run.hand_back(1, turns, 40, status)) << asks_machines;
        EXPECT_TRUE(shadow.is_shadow) << asks_machines;
        EXPECT_EQ(shadow.hand_back_when_calm.load(), !asks_machines);
        EXPECT_EQ(run.hand_backs(), 1u);
    }
}
