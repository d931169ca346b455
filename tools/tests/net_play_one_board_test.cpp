// What one-board mode takes from the play record: a seat's cabinet state out of the mailbox, for
// exactly the asked frame, ending early when the seat's player is gone; and the frame-heard table.
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tools/tests/net_play_record.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using net_play_test::Play;

}  // namespace

// Only the body for the very (board, frame) asked comes out, and it comes out once.
TEST(NetPlayOneBoard, TakesOnlyTheAskedBoardAndFrameOnce) {
    struct Case {
        const char* what;
        uint8_t put_board;
        uint64_t put_frame;
        uint64_t ask_board, ask_frame;
        bool taken;
    };
    const Case cases[] = {
        {"the asked board and frame", 2, 900, 2, 900, true},
        {"another frame of the board", 2, 901, 2, 900, false},
        {"the frame of another board", 1, 900, 2, 900, false},
        {"a board past any seat", 2, 900, 258, 900, false},
    };
    for (const auto& c : cases) {
        Play p;
        p.c.on_board_state(c.put_board, c.put_frame, Bytes(40, 7));
        auto got = p.play.take_board_state(c.ask_board, c.ask_frame, 20ms);
        EXPECT_EQ(got.has_value(), c.taken) << c.what;
        if (!c.taken) continue;
        EXPECT_EQ(*got, Bytes(40, 7)) << c.what;
        EXPECT_FALSE(p.play.take_board_state(c.ask_board, c.ask_frame, 0ms)) << c.what << ": taken twice";
    }
}

// A body that comes while the fetch waits is taken; a seat gone ends a long wait at once and
// leaves what else is in the mailbox alone.
TEST(NetPlayOneBoard, WaitEndsWithTheStateOrTheSeatGone) {
    Play p;
    std::thread sender([&] {
        std::this_thread::sleep_for(30ms);
        p.c.on_board_state(1, 500, Bytes(20, 3));
    });
    EXPECT_EQ(p.play.take_board_state(1, 500, 30s), Bytes(20, 3));
    sender.join();

    p.c.on_board_state(3, 700, Bytes(20, 4));
    std::thread leaver([&] {
        std::this_thread::sleep_for(30ms);
        p.play.set_seat_gone(2, true);
    });
    EXPECT_FALSE(p.play.take_board_state(2, 600, 30s));  // would hold the test 30 s otherwise
    leaver.join();
    EXPECT_TRUE(p.play.board_state_in(3, 700, 0ms));
    EXPECT_FALSE(p.play.board_state_in(2, 600, 5ms));

    // The seat back: its wait waits again.
    p.play.set_seat_gone(2, false);
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        p.c.on_board_state(2, 600, Bytes(20, 5));
    });
    EXPECT_EQ(p.play.take_board_state(2, 600, 30s), Bytes(20, 5));
    late.join();
}

TEST(NetPlayOneBoard, FrameHeardNeverGoesBackAndCopiesKeepThree) {
    Play p;
    p.play.note_frame_heard(1, 300);
    p.play.note_frame_heard(1, 200);
    p.play.note_frame_heard(2, 50);
    EXPECT_EQ(p.play.frame_heard, (std::map<uint64_t, uint64_t>{{1, 300}, {2, 50}}));
    EXPECT_EQ(p.play.copies.keep, 1u);
    p.play.keep_one_board_copies();
    EXPECT_EQ(p.play.copies.keep, 3u);
}

// This PC stepping aside after frame 40: its seat idles from 41 in the game's table and in the
// copies', over inputs already in, and nothing of another seat's changes.
TEST(NetPlayOneBoard, StepAsideHoldsBothTables) {
    Play p;
    p.inputs_to(50);
    {
        tools::InputTable& t = p.play.copies.seat_inputs;
        std::lock_guard lock(t.mutex);
        for (uint8_t s = 0; s < 2; ++s) {
            t.boards[s].started = true;
            for (uint64_t f = 0; f < 50; ++f) t.push(t.boards[s], 0x44);
        }
    }
    p.play.step_aside_holds(1, 40);
    p.play.step_aside_holds(7, 40);  // no such seat: nothing
    for (tools::InputTable* t : {&p.table, &p.play.copies.seat_inputs}) {
        const char* which = t == &p.table ? "the game's table" : "the copies' table";
        std::lock_guard lock(t->mutex);
        const auto at = [&](size_t seat, uint64_t frame) { return t->input_locked(t->boards[seat], frame); };
        EXPECT_NE(at(1, 40), tools::kNeutralInput) << which;
        EXPECT_EQ(at(1, 41), tools::kNeutralInput) << which;
        EXPECT_EQ(at(1, 500), tools::kNeutralInput) << which << ": held however far";
        EXPECT_NE(at(0, 41), tools::kNeutralInput) << which;
    }
}
