// A request for every board's state: with a rollback it waits for every seat's inputs first, and
// meanwhile the pace's flag is up, so that this PC falls behind the others and their inputs come
// in (a PC ahead of the room would wait for ever); released, the flag is down and the state due.
// Without a rollback the state is due at once and the pace is left alone.
#include "play/net_state_play.hpp"

#include "run/shared.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

TEST(NetStatePlay, ARollbackRequestSlowsThePaceUntilEveryInputIsIn) {
    struct Case {
        std::uint64_t rollback;
        bool asked_after_first;
        std::uint64_t due_after_first, due_after_second;
    };
    for (const Case& c : {Case{12, true, 0, 103}, Case{0, false, 102, 102}}) {
        SCOPED_TRACE(c.rollback);
        tools::InputTable inputs;
        tools::NetPlay play(inputs, 1, [](const std::string&) {});
        net::Session session({}, 1);
        play.session = &session;
        Shared shared;
        shared.rollback_asked = c.rollback;
        NetStatePlay state(play, shared, {}, "test");
        play.every_board_wanted = true;
        state.every_board_request(0, 100);
        EXPECT_EQ(shared.state_asked.load(), c.asked_after_first);
        EXPECT_EQ(shared.save_at_frame.load(), c.due_after_first);
        // No other seat plays here: every input is in, the request is released.
        state.every_board_request(0, 101);
        EXPECT_FALSE(shared.state_asked.load());
        EXPECT_EQ(shared.save_at_frame.load(), c.due_after_second);
    }
}
