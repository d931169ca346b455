// The players' notices turned into boards run whole here, over a game of the test's own (this
// PC's board 1 of three; copies and the run-on from them faked).
#include "run/one_board/seats_leaving.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run/one_board/game.hpp"
#include "tools/input_table.hpp"

namespace {

using tools::NetPlay;
using tools::one_board::Game;
using tools::one_board::LeavingList;

struct Room {
    tools::InputTable table;
    NetPlay play{table, 1, [](const std::string&) {}};
    tools::one_board::Board boards[3];
    Game game;
    std::vector<std::string> lines;
    std::optional<uint64_t> copy_at;

    Room() {
        for (size_t i = 0; i < 3; ++i) {
            boards[i].index = i;
            game.boards.push_back(&boards[i]);
        }
        game.settings.own = 1;
        game.settings.others = {0, 2};
        game.settings.copy_of = [this](uint64_t) { return copy_at; };
        game.settings.fetch_state = [](uint64_t, uint64_t, const Game::Settings::KeepGoing&) {
            return std::optional<tools::one_board::RemoteBoard>();
        };
        game.write_line = [this](const std::string& l) { lines.push_back(l); };
    }
    void notices(std::vector<NetPlay::SeatFrame> left, std::vector<NetPlay::SeatFrame> gone,
                 std::vector<uint8_t> taken = {}) {
        std::lock_guard lock(play.play_lock);
        play.left_cabinet = std::move(left);
        play.idle_drops = std::move(gone);
        play.taken_seats = std::move(taken);
    }
};

TEST(SeatsLeaving, WholeFromAGoneSeatsCopy) {
    struct Case {
        const char* what;
        uint64_t gone_at, now, copy_at;
        const char* extra;  // ONEBOARD_UNTIL_EXTRA
        uint64_t whole_from;
        bool moved_line;  // "whole from W, not gone + 600"
    };
    const Case cases[] = {
        {"noticed late: twice the copy's distance", 1000, 1500, 1400, nullptr, 1620, true},
        {"noticed soon: 600 after it went", 1000, 1100, 1050, nullptr, 1600, false},
        {"this board's extra", 1000, 1100, 1050, "1:30", 1630, false},
        {"another board's extra", 1000, 1100, 1050, "0:30", 1600, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::one_board::gone_whole_from(c.gone_at, c.now, c.copy_at), c.extra ? 1600u : c.whole_from)
            << c.what;
        if (c.extra)
            setenv("ONEBOARD_UNTIL_EXTRA", c.extra, 1);
        else
            unsetenv("ONEBOARD_UNTIL_EXTRA");
        Room r;
        r.copy_at = c.copy_at;
        r.notices({}, {{2, c.gone_at}});
        LeavingList list;
        tools::one_board::seats_leaving(list, r.play, &r.game, c.now, false);
        EXPECT_EQ(r.game.asked_whole.at(2), c.whole_from) << c.what;
        EXPECT_EQ(r.game.gone_with_backup.count(2), 1u) << c.what;
        EXPECT_EQ(r.game.fetch_threads(), 1u) << c.what;
        ASSERT_EQ(r.lines.size(), c.moved_line ? 2u : 1u) << c.what;
        if (c.moved_line)
            EXPECT_EQ(r.lines[0], "board 1: board 2's player gone at frame 1000, noticed at 1500: whole from 1620, not "
                                  "1600 (this machine's own)\n");
        EXPECT_EQ(r.lines.back(), "board 1: board 2's player gone: its board run on here from its backup at frame " +
                                      std::to_string(c.copy_at) + ", whole from frame " +
                                      std::to_string(c.whole_from) + "\n")
            << c.what;
    }
    unsetenv("ONEBOARD_UNTIL_EXTRA");
}

// A gone seat without a copy before now has nowhere whole and is never fetched; one already whole
// here goes on; this PC's own board and a second notice of a gone board change nothing.
TEST(SeatsLeaving, GoneWithoutACopyOrAlreadyWhole) {
    Room r;
    r.copy_at = 1200;  // not before now
    r.boards[0].is_shadow = true;
    r.notices({}, {{2, 1000}, {0, 1000}, {1, 1000}, {2, 1001}});
    LeavingList list;
    tools::one_board::seats_leaving(list, r.play, &r.game, 1200, false);
    EXPECT_EQ(r.game.gone_without_backup, (std::set<uint64_t>{2}));
    EXPECT_EQ(r.game.gone_with_backup, (std::set<uint64_t>{0}));
    EXPECT_EQ(r.game.fetch_threads(), 0u);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "board 1: board 2's player gone, no backup of its board: had nowhere whole\n",
                           "board 1: board 0's player gone, its board whole here: on from here\n",
                       }));
}

// Leavings: too late (less than 2 frames ahead), one in time whole from its leaving frame, and
// a board whole here already only marked gone; with the keep flag one not yet passed waits.
TEST(SeatsLeaving, LeavingsInTimeTooLateAndNotDue) {
    Room r;
    r.boards[2].is_shadow = true;
    r.notices({{2, 501}, {0, 501}, {0, 900}, {2, 900}}, {});
    LeavingList list;
    tools::one_board::seats_leaving(list, r.play, &r.game, 500, false);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(r.game.gone_with_backup, (std::set<uint64_t>{0, 2}));
    EXPECT_EQ(r.game.asked_whole, (std::map<uint64_t, uint64_t>{{0, 900}}));
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "board 1: board 0's player leaving after frame 501, told at frame 500: too late; its "
                           "board from its backup once it has gone\n",
                           "board 1: board 0's player leaving after frame 900: a shadow of it from its state then, "
                           "whole from there on\n",
                       }));

    Room k;
    k.notices({{0, 900}}, {});
    tools::one_board::seats_leaving(list, k.play, &k.game, 900, true);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(k.lines.empty());
    tools::one_board::seats_leaving(list, k.play, &k.game, 901, true);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(k.lines.size(), 1u);
}

// A board taken by a new player leaves the gone sets, said only when it was in one.
TEST(SeatsLeaving, TakenByANewPlayer) {
    Room r;
    r.game.gone_without_backup.insert(2);
    r.notices({}, {}, {2, 0});
    LeavingList list;
    tools::one_board::seats_leaving(list, r.play, &r.game, 100, false);
    EXPECT_TRUE(r.game.gone_without_backup.empty());
    EXPECT_EQ(r.lines, (std::vector<std::string>{"board 1: board 2 taken by a new player: its machine's from here, "
                                                 "handed back when calm\n"}));
}

// In a game of every board the step only empties the queues.
TEST(SeatsLeaving, WithoutAOneBoardGameOnlyEmptiesTheQueues) {
    Room r;
    r.notices({{2, 900}}, {{0, 800}}, {1});
    LeavingList list;
    tools::one_board::seats_leaving(list, r.play, nullptr, 500, true);
    EXPECT_TRUE(list.empty());
    std::lock_guard lock(r.play.play_lock);
    EXPECT_TRUE(r.play.left_cabinet.empty());
    EXPECT_TRUE(r.play.idle_drops.empty());
    EXPECT_TRUE(r.play.taken_seats.empty());
}

}  // namespace
