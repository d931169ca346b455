// The pace's view of a network game over the play record: before a session is there nothing holds
// the pace back; a spectator follows the least front of the seats that have inputs; the paced mark
// reaches the record and the sync line the event log.
#include "run/net_pace.hpp"

#include "net/event_log.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <mutex>

TEST(NetPlayPace, TheRecordsViewOfTheRoom) {
    tools::InputTable table;
    tools::NetPlay play(table, 7, {});
    NetPlayPace pace(play, 3);
    EXPECT_FALSE(pace.waiting_for_state());
    EXPECT_EQ(pace.catch_up_frame(), 0u);
    EXPECT_EQ(pace.lead(0, 100), (std::pair<int64_t, int64_t>{0, 0}));
    EXPECT_EQ(pace.inputs_in_to(), std::nullopt);  // no seat has inputs yet

    auto fill = [&table](size_t seat, uint64_t from, uint64_t to) {
        std::lock_guard<std::mutex> g(table.mutex);
        tools::BoardInputs& row = table.boards[seat];
        row.end = from;
        while (row.end < to) table.push(row, tools::kNeutralInput);
    };
    fill(1, 0, 90);
    EXPECT_EQ(pace.inputs_in_to(), 90u);
    fill(0, 10, 75);
    fill(3, 0, 20);  // past the game's three seats
    EXPECT_EQ(pace.inputs_in_to(), 75u);

    pace.paced(12, 3456);
    EXPECT_EQ(play.paced_mark(), (std::pair<uint64_t, int64_t>{12, 3456}));

    pace.sync_event(2, 0, "slowed 3 sooner 0 unpaced 0");
    const std::string recent = net::events::recent(60);
    EXPECT_NE(recent.find(" sync ahead 2 behind 0 slowed 3 sooner 0 unpaced 0"), std::string::npos) << recent;
}
