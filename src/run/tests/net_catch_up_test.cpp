// The run loop's side of catching up over a scripted room: unpaced while joined in progress, the
// end clearing it with the frames past F + 3 open to guesses and the player's ask, the run towards
// the taking frame, the not-taken answer starting it again, and a spectator that asks for nothing.
#include "run/net_catch_up.hpp"

#include "tools/tests/script_room.hpp"

#include <gtest/gtest.h>

namespace {

struct Stand {
    Shared shared;
    tools::ScriptRoom room;
    std::vector<std::array<double, 3>> asks;
    std::string printed;
    NetCatchUp catch_up{shared, room,
                        [this](uint64_t f, uint64_t t, double s) { asks.push_back({double(f), double(t), s}); },
                        [this](const std::string& t) { printed += t; }};
    Stand() {
        shared.seats = 2;
        shared.own_board = 1;
        shared.rollback_asked = 12;
        shared.rollback_from = ~0ull;
        shared.joined_in_progress = true;
        shared.catch_up_mark = -1;
    }
};

}  // namespace

TEST(NetCatchUp, JoinedInProgressToTheSeat) {
    Stand s;
    s.room.inputs = {{0, 700}};
    s.catch_up.step(600);  // 100 frames short: catching up, unpaced
    EXPECT_TRUE(s.shared.joined_in_progress);
    EXPECT_TRUE(s.shared.fast_forward);
    EXPECT_EQ(s.shared.catch_up_mark.load(), 600);
    EXPECT_EQ(s.shared.rollback_from.load(), ~0ull);
    s.room.now += tools::kS / 10;
    s.catch_up.step(698);  // within 4 frames: caught
    EXPECT_FALSE(s.shared.joined_in_progress);
    EXPECT_FALSE(s.shared.fast_forward);
    EXPECT_EQ(s.shared.rollback_from.load(), 701u);
    ASSERT_EQ(s.asks.size(), 1u);
    EXPECT_EQ(s.asks[0], (std::array<double, 3>{698, 0, 0}));
    EXPECT_TRUE(s.catch_up.reaching());

    // The room answers: not taken after all. Catching up again, on real inputs only.
    s.room.taking = 760;
    s.room.not_taken = true;
    s.catch_up.step(699);
    EXPECT_TRUE(s.shared.joined_in_progress);
    EXPECT_EQ(s.shared.catch_up_mark.load(), -1);
    EXPECT_EQ(s.shared.rollback_from.load(), ~0ull);
    EXPECT_FALSE(s.catch_up.reaching());
    s.catch_up.step(700);
    EXPECT_FALSE(s.shared.joined_in_progress);  // caught again at once
    EXPECT_EQ(s.asks.size(), 2u);
    // The taking frame reached: nothing more to measure.
    s.catch_up.step(759);
    EXPECT_TRUE(s.catch_up.reaching());
    s.catch_up.step(760);
    EXPECT_FALSE(s.catch_up.reaching());
}

TEST(NetCatchUp, SpectatorAndWaitingForInputs) {
    Stand s;
    s.shared.spectator = true;
    s.shared.own_board = 0;
    s.shared.rollback_asked = 0;
    s.room.inputs = {{0, 720}, {1, 722}};
    s.catch_up.step(600);  // the others 120 frames on
    EXPECT_FALSE(s.shared.joined_in_progress);
    EXPECT_TRUE(s.asks.empty());
    EXPECT_EQ(s.shared.rollback_from.load(), ~0ull);  // waiting for inputs: no guesses
    EXPECT_FALSE(s.catch_up.reaching());
}

// How far the catch-up has come, for the room: the share of its start's shortfall made up, -1 once
// it ends; a catch-up that falls further behind than at its start shows 0.
TEST(NetCatchUp, ItsPercentForTheRoom) {
    Stand s;
    EXPECT_EQ(s.shared.catch_up_percent.load(), -1);
    struct Step {
        uint64_t frame, furthest;
        int percent;
    } const steps[] = {
        {600, 700, 0},   // its start: 100 frames short
        {650, 710, 40},  // 60 short
        {700, 720, 80},
        {700, 830, 0},   // further behind than at the start
        {800, 837, 63},
    };
    for (const Step& st : steps) {
        s.room.inputs = {{0, st.furthest}};
        s.room.now += tools::kS / 10;
        s.catch_up.step(st.frame);
        ASSERT_TRUE(s.shared.joined_in_progress) << st.frame;
        EXPECT_EQ(s.shared.catch_up_percent.load(), st.percent) << st.frame;
        EXPECT_FALSE(s.shared.catch_up_watching);
    }
    s.room.now += tools::kS / 10;
    s.catch_up.step(835);  // within 4 frames: caught
    EXPECT_FALSE(s.shared.joined_in_progress);
    EXPECT_EQ(s.shared.catch_up_percent.load(), -1);
}
