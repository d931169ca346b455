// The network play record's own members: the history callbacks (called under their lock, emptied
// when the game is left), the pacing mark written and read whole across threads, and the timing
// queries before a session is there.
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "net/session/session.hpp"
#include "tools/input_table.hpp"

TEST(NetPlay, CallbacksUntilTheyAreEmptied) {
    tools::InputTable table;
    std::vector<std::string> logged;
    tools::NetPlay play(table, 42, [&logged](const std::string& t) { logged.push_back(t); });
    EXPECT_EQ(play.inputs, &table);
    EXPECT_EQ(play.value, 42u);
    EXPECT_EQ(play.own_base.load(), 0);
    play.log("hello");
    EXPECT_EQ(logged, std::vector<std::string>{"hello"});

    play.keep_state(1, {1});  // nothing set yet: nothing happens
    play.note_problem("stall", "x", 1);
    std::vector<std::string> calls;
    play.set_callbacks(
        [&calls](uint64_t f, const std::vector<uint8_t>& b) {
            calls.push_back("kept " + std::to_string(f) + "/" + std::to_string(b.size()));
        },
        [&calls](const std::string& k, const std::string& t, uint64_t f) {
            calls.push_back(k + " " + t + " " + std::to_string(f));
        });
    play.keep_state(300, {1, 2, 3});
    play.note_problem("slow", "too slow", 301);
    play.set_callbacks({}, {});
    play.keep_state(600, {});
    play.note_problem("slow", "after", 601);
    EXPECT_EQ(calls, (std::vector<std::string>{"kept 300/3", "slow too slow 301"}));
}

TEST(NetPlay, PacedMarkIsReadWhole) {
    tools::InputTable table;
    tools::NetPlay play(table, 0, {});
    EXPECT_EQ(play.paced_mark(), (std::pair<uint64_t, int64_t>{0, 0}));
    std::atomic<bool> done{false};
    std::thread pacer([&] {
        for (uint64_t f = 1; f <= 20000; ++f) play.set_paced_mark(f, static_cast<int64_t>(f) * 17'384'000);
        done = true;
    });
    bool torn = false;
    while (!done) {
        const auto [frame, deadline] = play.paced_mark();
        torn |= deadline != static_cast<int64_t>(frame) * 17'384'000;
    }
    pacer.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(play.paced_mark().first, 20000u);
}

TEST(NetPlay, NoSessionNoTiming) {
    tools::InputTable table;
    tools::NetPlay play(table, 0, {});
    EXPECT_EQ(play.seat_lead(0, 1000), (tools::SeatLead{0, 0}));
    EXPECT_FALSE(play.room_frame_estimate(0).valid);
    // A session without seats yet reads the same.
    net::Session session({}, 1);
    play.session = &session;
    EXPECT_EQ(play.seat_lead(0, 1000), (tools::SeatLead{0, 0}));
    EXPECT_FALSE(play.room_frame_estimate(0).valid);
}
