// Join bases at a joiner's taking frame: our first backup there (at its frame end, from rollback's
// state once it has passed, or given up), the other boards' copies made here, the ring's counts
// every 32nd frame, and a base frame gone by 300 frames asked for whole. Card boards, the frame
// end's hooks kept and run as the board's safe point would.
#include "tools/join_bases.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tools/backup/maker.hpp"
#include "tools/backup/tests/fake_board.hpp"
#include "tools/rollback/linked.hpp"
#include "tools/tests/net_play_record.hpp"

namespace {

using tools::NetPlay;
using tools::kNoFrame;
using tools::net_frame::JoinBases;
using backup_test::FakeBoard;

// Three seats; we are seat `own`. The boards' hooks wait for their safe point.
struct Game {
    net_play_test::Play p;
    size_t own = 0;
    std::array<FakeBoard, 3> boards;
    std::array<std::pair<uint64_t, uint64_t>, 3> counts{};
    std::vector<std::function<void(unsigned)>> hooks;
    std::unique_ptr<tools::rollback::Linked> linked;
    tools::backup::Maker maker;
    std::mt19937 rng{7};

    tools::net_frame::FrameEnd end(size_t k) {
        tools::net_frame::FrameEnd e;
        e.request = [this](std::function<void(unsigned)> h) { hooks.push_back(std::move(h)); };
        e.walk = boards[k].walk;
        e.ring_counts = [this, k] { return counts[k]; };
        return e;
    }
    void with_rollback() { linked = std::make_unique<tools::rollback::Linked>(300, nullptr, p.table, 3); }
    // Frame `f` of every board: written, counted, its frame ends and then its safe points.
    void frame(uint64_t f) {
        for (size_t k = 0; k < 3; ++k) {
            boards[k].scribble(rng, 3);
            counts[k] = {f * 5 + k, f * 4 + k};
            if (k == own)
                JoinBases::own_frame_end(p.play, 3, own, f, linked.get(), maker, end(k));
            else
                JoinBases::board_frame_end(p.play, k, own, f, linked.get(), 3, end(k));
            for (auto& h : std::exchange(hooks, {})) h(0);
        }
    }
    // Rollback's store of every board keeps frame `f` as the board is now.
    void rollback_keeps(uint64_t f) {
        for (size_t k = 0; k < 3; ++k) linked->boards[k].snapshots->save(f, boards[k].walk);
    }
    tools::backup::Copy copy(size_t k) {
        std::lock_guard lock(p.play.copies.mutex);
        return p.play.copies.copies[k];
    }
    bool expects(size_t k) {
        std::lock_guard lock(p.play.copies.mutex);
        return p.play.copies.expected.count(k) != 0;
    }
};

}  // namespace

// We join: our cabinet is ours at 6,000.
TEST(JoinBases, OurFirstBackupAtOurSeatsFrame) {
    const struct {
        const char* what;
        uint64_t heard_at;  // the first frame run once our seat's frame is known
        bool rollback;
        uint64_t inputs_to;  // every seat's inputs for the frames below
        bool kept;           // rollback keeps 6,000 (with its counts)
        uint64_t run_to;
        uint8_t own_base;
        const char* line;  // logged once
    } cases[] = {
        {"reached with every input in", 5990, false, 0, false, 6000, NetPlay::kBaseMade,
         "our first backup at our seat's frame 6000, sent to none"},
        {"heard of at 5,000 for 4,990", 5000, false, 0, false, 5000, NetPlay::kBaseGivenUp,
         "our seat's frame 4990 heard of at frame 5000: our first backup whole, as before"},
        {"reached only by rollback, at 6,010", 5990, true, 6011, true, 6010, NetPlay::kBaseMade,
         "our first backup at our seat's frame 6000, from rollback's at frame 6010"},
        {"gone from rollback's frames", 5990, true, 6011, false, 6010, NetPlay::kBaseGivenUp,
         "our seat's frame 6000 not kept here (rollback's frames): our first backup whole, as before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        const uint64_t N = c.heard_at == 5000 ? 4990 : 6000;
        g.p.play.own_taking_frame = [N] { return N; };
        if (c.rollback) g.with_rollback();
        // With rollback the 6,000th frame runs on guesses: every input is in only after it.
        if (!c.rollback) g.p.inputs_to(c.inputs_to, 3);
        for (uint64_t f = c.heard_at; f <= c.run_to; ++f) {
            // Rollback's state of 6,000 is of the board as it ended that frame; every input of it
            // comes at 6,010.
            if (c.kept && f == 6001) g.rollback_keeps(6000);
            if (c.rollback && f == 6010) g.p.inputs_to(c.inputs_to, 3);
            g.frame(f);
            if (f == 6000 && c.kept) {
                EXPECT_TRUE(g.p.play.counts_at(0, 6000));
            }
        }
        EXPECT_EQ(g.p.play.own_base, c.own_base);
        EXPECT_EQ(g.p.logs(c.line), 1);
        if (c.own_base == NetPlay::kBaseMade) {
            EXPECT_EQ(g.maker.frame, 6000u);
            EXPECT_EQ(g.maker.taken, 6000u * 5);
            std::lock_guard lock(g.p.play.requests_lock);
            EXPECT_EQ(g.p.play.seat_backup_frames, (std::map<uint8_t, uint64_t>{{1, 6000}, {2, 6000}}));
        }
    }
}

// Our first backup waits for our seat's frame to be final; 300 frames on it is given up.
TEST(JoinBases, OurFirstBackupGivenUpWhenOurSeatsFrameIsNeverFinal) {
    Game g;
    g.p.play.own_taking_frame = [] { return uint64_t{6000}; };
    g.with_rollback();
    for (uint64_t f = 5990; f <= 6301; ++f) {
        if (f == 6001) g.rollback_keeps(6000);
        g.frame(f);
        if (f == 6300) {
            EXPECT_EQ(g.p.play.own_base, NetPlay::kBaseWaiting);
        }
    }
    EXPECT_EQ(g.p.play.own_base, NetPlay::kBaseGivenUp);
    EXPECT_EQ(g.maker.frame, 0u);
}

// Another seat's board: its copy made here at its base frame, and the ring's counts every 32nd
// frame whatever the base.
TEST(JoinBases, OtherBoardsCopiesMadeHere) {
    const struct {
        const char* what;
        bool rollback;
        uint64_t inputs_to;
        bool kept;
        uint64_t run_to;
        const char* line;
        bool copied;  // board 1's copy is of 6,000
    } cases[] = {
        {"reached at 6,000, final", false, 0, false, 6000,
         "board 1: its copy made here at frame 6000 (its machine sends changes, not the whole)", true},
        {"reached at 6,000 on guesses, final at 6,010", true, 6011, true, 6010,
         "board 1: its copy made here at frame 6000 from rollback's, at frame 6010", true},
        {"gone from rollback's frames", true, 6011, false, 6010,
         "board 1: frame 6000 not kept here (rollback's frames): its whole asked for", false},
        {"still open at 6,301", true, 5000, false, 6301,
         "board 1: no copy of it made here at frame 6000: its whole asked for", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        g.p.play.own_taking_frame = [] { return uint64_t{6000}; };
        if (c.rollback) g.with_rollback();
        // Final only once every input is in: with rollback the 6,000th frame is run on guesses.
        if (!c.rollback) g.p.inputs_to(0, 3);
        tools::backup::Copy at_6000;
        for (uint64_t f = 5990; f <= c.run_to; ++f) {
            if (c.kept && f == 6001) g.rollback_keeps(6000);
            if (c.rollback && f == 6010) g.p.inputs_to(c.inputs_to, 3);
            g.frame(f);
            if (f == 6000) m3::capture_state(g.boards[1].walk, at_6000.buffers, at_6000.state);
        }
        EXPECT_EQ(g.p.logs(c.line), 1);
        const tools::backup::Copy made = g.copy(1);
        if (c.copied) {
            EXPECT_EQ(made.frame, 6000u);
            EXPECT_EQ(made.buffers, at_6000.buffers);
            EXPECT_EQ(made.state, at_6000.state);
            EXPECT_EQ(made.taken, 6000u * 5 + 1);
            EXPECT_EQ(made.sent, 6000u * 4 + 1);
            EXPECT_FALSE(g.expects(1));
        } else {
            EXPECT_EQ(made.frame, 0u);
            EXPECT_FALSE(g.expects(1));
            std::lock_guard lock(g.p.play.requests_lock);
            EXPECT_EQ(std::count(g.p.play.whole_asked.begin(), g.p.play.whole_asked.end(), 1), 1);
        }
    }
}

// Without a taking frame only the ring's counts are noted, every 32nd frame of each board (frame
// 0 too); a board's oldest counts go past 16 frames of them.
TEST(JoinBases, TheRingsCountsEvery32ndFrame) {
    Game g;
    for (uint64_t f = 0; f <= 32 * 16; ++f) g.frame(f);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_FALSE(g.p.play.counts_at(k, 0)) << "board " << k;  // the 17th frame of counts back
        EXPECT_EQ(g.p.play.counts_at(k, 32), (std::pair<uint64_t, uint64_t>{32 * 5 + k, 32 * 4 + k}));
        EXPECT_FALSE(g.p.play.counts_at(k, 33));
        EXPECT_TRUE(g.p.play.counts_at(k, 32 * 16));
    }
    EXPECT_EQ(g.p.play.own_base, NetPlay::kNoBase);
    EXPECT_EQ(g.maker.frame, 0u);
}

// A PC already playing hears of a joiner's taking frame from the room: heard ahead, it makes its
// first backup and the joiner's board's copy there too; heard once passed, it does nothing.
TEST(JoinBases, AnotherSeatsTakingFrame) {
    for (const uint64_t heard_at : {5990, 6001}) {
        SCOPED_TRACE(heard_at);
        Game g;
        {
            std::lock_guard lock(g.p.play.play_lock);
            g.p.play.taken_frames[2] = 6000;
        }
        for (uint64_t f = heard_at; f <= 6001; ++f) g.frame(f);
        const bool ahead = heard_at < 6000;
        EXPECT_EQ(g.p.play.own_base, ahead ? NetPlay::kBaseMade : NetPlay::kNoBase);
        EXPECT_EQ(g.copy(2).frame, ahead ? 6000u : 0u);
        EXPECT_EQ(g.copy(1).frame, ahead ? 6000u : 0u);
        EXPECT_EQ(g.p.logs("heard of"), 0);
    }
}
