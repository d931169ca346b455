// Leaving with this board's state on a clock each 5 ms nap moves: nothing at all while every board
// runs here; the board's state sent at 0.7 s; none in 3 s; a queue that never drains holding the
// leave 10 s more; the leave fields back at rest.
#include "play/leave_with_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FakeGame final : OneBoardGame {
    double waiting_seconds() override { return 0; }
};

}  // namespace

TEST(LeaveWithState, WaitsForTheStateThenTheQueue) {
    constexpr int64_t kNever = -1;
    struct Case {
        const char* name;
        bool one_board;
        int64_t sent_ms, drained_ms, nobody_asks_ms;  // from the leave's start; kNever: never
        int64_t left_ms;                             // when the leave returned
        const char* line;
    } const cases[] = {
        {"every board here", false, 100, 0, kNever, 0, ""},
        {"sent at 0.7 s", true, 700, 0, kNever, 700, "quarrend: this board's state sent, leaving\n"},
        {"sent, the backups out at 2 s", true, 700, 2000, kNever, 2000, "quarrend: this board's state sent, leaving\n"},
        {"none in 3 s", true, kNever, 0, kNever, 3000, "quarrend: leaving without this board's state sent\n"},
        {"nobody asks for it", true, kNever, 0, 500, 500, "quarrend: leaving without this board's state sent\n"},
        {"a queue that never drains", true, 700, kNever, kNever, 10700,
         "quarrend: this board's state sent, leaving\n"},
    };
    for (const Case& c : cases) {
        Shared shared;
        FakeGame game;
        if (c.one_board) {
            shared.one_board = &game;
            shared.one_board_from = 600;
        }
        shared.leave_after = 0;
        int64_t t = 0;
        bool asked = false;
        std::string printed;
        const auto at = [&](int64_t ms) { return ms != kNever && t >= ms * 1'000'000; };
        LeaveWithState l{shared, [&] { return at(c.drained_ms); }, [&] { return t; },
                         [&] {
                             asked = asked || shared.leaving;
                             t += 5'000'000;
                             if (at(c.sent_ms)) shared.state_sent = true;
                             if (at(c.nobody_asks_ms)) shared.left = true;
                             shared.leave_after = 1234;  // as the board thread sets it
                         },
                         [&](const std::string& s) { printed += s; }};
        EXPECT_EQ(leave_with_state(l), c.one_board) << c.name;
        EXPECT_EQ(t / 1'000'000, c.left_ms) << c.name;
        EXPECT_EQ(printed, c.line) << c.name;
        EXPECT_EQ(asked, c.one_board && c.left_ms > 0) << c.name;
        EXPECT_FALSE(shared.leaving) << c.name;
        EXPECT_FALSE(shared.state_sent) << c.name;
        EXPECT_EQ(shared.leave_after.load(), 0u) << c.name;
    }
}

TEST(LeaveWithState, NothingToDrainWithoutAGame) { EXPECT_TRUE(network_drained(nullptr, nullptr)); }
