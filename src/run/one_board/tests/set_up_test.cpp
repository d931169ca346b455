// The switch to one-board mode over three boards of the test's own, this PC's board 1: the game
// set up over them with every other board a shadow from now, rollback keeping the frame after
// now and the staying board's Cabinets beside its snapshots, and the safety net's line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "m3/link/link_ring.hpp"
#include "run/one_board/set_up_hooks.hpp"
#include "run/one_board/tests/test_boards.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"

namespace {

using tools::one_board::Board;
using tools::one_board::Game;

struct Switch {
    remote_test::RemoteBoard r0, r1, r2;
    Board b0, b1, b2;
    tools::InputTable table;
    tools::NetPlay play{table, 1, [](const std::string&) {}};
    m3::LinkRing ring{3};
    tools::rollback::Linked linked{30, &ring, table, 3};
    Game game;
    std::vector<std::string> lines;
    tools::net_frame::OneBoardSetUp up;

    Switch() {
        int i = 0;
        for (auto [b, r] : {std::pair{&b0, &r0}, std::pair{&b1, &r1}, std::pair{&b2, &r2}}) {
            one_board_test::on_test_board(*b, *r, uint64_t(i++));
            b->inputs = &table;
        }
        game.write_line = [this](const std::string& l) { lines.push_back(l); };
        up.play = &play;
        up.inputs = &table;
        up.rollback = &linked;
        up.ring = &ring;
        up.boards = {&b0, &b1, &b2};
        up.own_board = 1;
        up.board_count = 3;
        up.own_frame = [] { return uint64_t{700}; };
        up.ask_state = [](uint64_t, uint64_t, bool) {};
        up.seat_kind = [](uint64_t) -> uint8_t { return 4; };
        up.print = [this](const std::string& l) { lines.push_back(l); };
    }
};

TEST(OneBoardSetUp, EveryOtherBoardAShadowFromNow) {
    Switch s;
    s.up.node_correct = 0;
    EXPECT_EQ(tools::net_frame::set_up_one_board(s.game, s.up), 700u);
    EXPECT_EQ(s.game.settings.own, 1u);
    EXPECT_EQ(s.game.settings.others, (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(s.game.settings.start_frame, 700u);
    EXPECT_TRUE(s.game.settings.table_inputs_a && s.game.settings.table_inputs_b);
    EXPECT_TRUE(s.b0.is_shadow && s.b2.is_shadow);
    EXPECT_FALSE(s.b1.is_shadow);
    // The staying board's remotes say so too: every board can be had back at once.
    EXPECT_TRUE(s.game.all_others_shadows());
    for (Board* b : {&s.b0, &s.b1, &s.b2}) EXPECT_TRUE(b->table_inputs) << b->index;
    ASSERT_TRUE(s.b1.cabinets);
    EXPECT_EQ(s.b1.shadow_wanted_at, 702u);
    EXPECT_EQ(s.linked.kept_frames, std::vector<uint64_t>{701});
    ASSERT_TRUE(s.linked.boards[1].keep_extra && s.linked.boards[1].put_back_extra);
    EXPECT_FALSE(s.linked.boards[0].keep_extra);
    auto kept = s.linked.boards[1].keep_extra();
    ASSERT_TRUE(kept);
    s.linked.boards[1].put_back_extra(kept.get());
    // The hooks reach the game: a hand-back waiting holds its frame.
    s.game.pending_hand_back[2] = 710;
    EXPECT_FALSE(s.play.frame_free(710));
    EXPECT_TRUE(s.lines.empty());
}

// The safety net goes on only where this PC makes the other cabinets' packets and their real
// ones come; said once when on.
TEST(OneBoardSetUp, TheSafetyNetAndItsLine) {
    struct Case {
        const char* what;
        int node_correct;
        bool real_packets, arcade_link;
        bool on;
    };
    const Case cases[] = {
        {"asked, real packets coming", 1, true, false, true},
        {"not asked", 0, true, false, false},
        {"no real packets", 1, false, false, false},
        {"over the arcade link", 1, true, true, false},
    };
    for (const auto& c : cases) {
        Switch s;
        s.up.node_correct = c.node_correct;
        s.up.real_packets = c.real_packets;
        s.up.arcade_link = c.arcade_link;
        tools::net_frame::set_up_one_board(s.game, s.up);
        const std::vector<std::string> line{
            "quarrend: one board: the other cabinets' real packets put in as they come (the safety net)\n"};
        EXPECT_EQ(s.lines, c.on ? line : std::vector<std::string>{}) << c.what;
    }
}

}  // namespace
