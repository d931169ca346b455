// "Arcade link room" over scripted views: its rows by phase (no room, the host alone, a guest,
// joining, started), ready through our own row, the closing rows, and the ring's effects layer.
#include "ui/pages/link_room_page.hpp"

#include "ui/pages/tests/net_rooms_fake.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

namespace {

using Strings = std::vector<std::string>;

// Everything the link room page needs, wired together. `clock` must be declared before `room` and
// `flows`, which are built from it, and it doubles as the log both write their calls to, so a test
// can check the order across them. `in` holds pointers to the other members and a lambda on
// `this`, so a stand must not be copied or moved.
struct RoomStand {
    StartedMenu s;
    std::shared_ptr<NetFakeClock> clock = std::make_shared<NetFakeClock>();
    FakeLinkRooms room{clock};
    FakeRoomFlows flows{clock};
    Strings notices;
    LinkRoomPageInputs in;
    RoomStand() {
        in.menu = &s.menu;
        in.room = &room;
        in.flows = &flows;
        in.post = [this](const std::string& t, unsigned) { notices.push_back(t); };
        in.top_page = [] { return MenuPage("", "", {MenuItem("Resume", "")}); };
        // Takes `in.top_page` as it is now, so the line above has to come first. Leaving a room
        // then ends on the same "Resume" page the menu starts with.
        in.leave = {nullptr, &s.menu, &flows, in.top_page, [] {}};
        room.status = {{0, "Everyone is ready"}};
        s.menu.open(in.top_page());
    }
    // Replaces the script with one view that holds from time 0. Without this call the room has no
    // view at all, which is the "no room" case.
    void view(const net::DirectRoomView& v) { room.views = {{0, v}}; }
    void open() { s.menu.push(build_arcade_link_room_page(in)); }
};

// Seats the names from seat 0 on, none of them ready, and leaves the other seats free. `our` is
// our seat's index from 0, or 255 while we have none. There must not be more names than the view
// has seats.
net::DirectRoomView room_of(uint8_t seats, uint8_t our, std::vector<const char*> names) {
    net::DirectRoomView v;
    v.seat_count = seats;
    v.our_seat = our;
    for (size_t i = 0; i < names.size(); ++i) v.seats[i] = {true, false, names[i]};
    return v;
}

// Both directions get the same entry, since a view keeps each link under either seat.
void link(net::DirectRoomView& v, int i, int j, float ms) { v.links[i][j] = v.links[j][i] = {true, ms, 0}; }

}  // namespace

TEST(LinkRoomPage, RowsByPhase) {
    struct Case {
        const char* what;
        net::DirectRoomView view;
        bool lobby;
        Strings rows;
    };
    net::DirectRoomView started = room_of(2, 1, {"alice", "bob"});
    started.started = true;
    // The code row is for the host of a lobby room alone. The host gets START where the others get
    // the waiting line, and a started room has neither. While joining, our seat is 255, so no row
    // is marked "(YOU)".
    const Case cases[] = {
        {"the host alone, through the lobby", room_of(2, 0, {"alice"}), true,
         {"Status", "Room code", "1P  ALICE (YOU)", "2P  (FREE)", "START", "Close room"}},
        {"the host on this network", room_of(2, 0, {"alice"}), false,
         {"Status", "1P  ALICE (YOU)", "2P  (FREE)", "START", "Close room"}},
        {"a guest", room_of(3, 1, {"alice", "bob"}), true,
         {"Status", "1P  ALICE", "2P  BOB (YOU)", "3P  (FREE)", "WAITING FOR PLAYERS", "Leave room"}},
        {"joining", room_of(2, 255, {"alice"}), true, {"Status", "1P  ALICE", "2P  (FREE)", "WAITING FOR PLAYERS",
                                                      "Leave room"}},
        {"started", started, false, {"Status", "1P  ALICE", "2P  BOB (YOU)", "Leave game"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoomStand r;
        r.view(c.view);
        r.room.lobby = c.lobby;
        // Given in every case, so a missing "Room code" row comes from the phase and not from an
        // empty code.
        r.room.code = "K7QXAB";
        r.open();
        EXPECT_EQ(r.s.menu.top().title, "Arcade link room");
        EXPECT_EQ(labels(r.s.menu), c.rows);
        EXPECT_EQ(value_of(r.s.menu, "Status"), "Everyone is ready");
        // The row exists only in this case, so its value can't be asked for in the others.
        if (c.lobby && c.view.our_seat == 0) EXPECT_EQ(value_of(r.s.menu, "Room code"), "K7QXAB");
        EXPECT_TRUE(r.s.menu.top().side && r.s.menu.top().side_fx);
    }

    // No view is scripted here.
    RoomStand r;
    r.open();
    EXPECT_EQ(r.s.menu.top().title, "Arcade link room");
    EXPECT_TRUE(r.s.menu.top().items.empty()) << "no room: the title alone";
    EXPECT_FALSE(r.s.menu.top().side);
}

TEST(LinkRoomPage, TheHostsStartReadyAndClose) {
    RoomStand r;
    net::DirectRoomView v = room_of(2, 0, {"alice"});
    v.seats[0].ready = true;  // else the reason is that alice isn't ready
    r.view(v);
    r.open();
    const MenuPage& page = r.s.menu.top();
    // Row 3 because there is no code row: Status, two seats, then START. `page` and `start` refer
    // into the open page, which is built again further down, so the later checks fetch top()
    // afresh.
    const MenuItem& start = page.items[3];
    EXPECT_TRUE(start.dim);
    EXPECT_EQ(start.help,
              "Not yet: seat 2 is empty. Once everyone is ready, every cabinet starts from power-on together.");
    r.s.menu.select_row(3);
    // A dim row can still be pressed, and then says why it won't start.
    r.s.menu.activate_selected();
    EXPECT_EQ(r.notices, Strings{"SEAT 2 IS EMPTY"});

    // Our row: not ready, and the page built again in place.
    EXPECT_EQ(r.s.menu.top().items[1].badge, "READY");
    select(r.s.menu, "1P  ALICE (YOU)");
    r.s.menu.activate_selected();
    // "link: start" comes from the press on the dim START above: the room is asked even when the
    // answer is a refusal.
    EXPECT_EQ(r.clock->calls, (Strings{"link: start", "link: set_ready false"}));
    // Still two pages: the rebuilt page took the old one's place. Had it been pushed on top, Back
    // would lead to an outdated copy.
    EXPECT_EQ(r.s.menu.pages.size(), 2u);
    EXPECT_EQ(r.s.menu.top().items[1].badge, "SET READY");
    // Seat 2 is empty as before, but the unready host now comes first as the reason.
    EXPECT_EQ(r.s.menu.top().items[3].help,
              "Not yet: alice isn't ready. Once everyone is ready, every cabinet starts from power-on together.");

    select(r.s.menu, "Close room");
    r.s.menu.activate_selected();
    // The log's last entry, after the start and ready calls. The menu then falls back to the
    // single top page.
    EXPECT_EQ(r.clock->calls.back(), "flows: leave_direct_room \"\"");
    EXPECT_EQ(r.s.menu.pages.size(), 1u);
    EXPECT_EQ(r.s.menu.top().items[0].label, "Resume");
}

TEST(LinkRoomPage, LeaveGameAsksFirst) {
    RoomStand r;
    net::DirectRoomView v = room_of(2, 1, {"alice", "bob"});
    v.started = true;
    r.view(v);
    r.open();
    select(r.s.menu, "Leave game");
    r.s.menu.activate_selected();
    EXPECT_EQ(r.s.menu.top().title, "Leave the game?");
    // Choosing the row only opens the question. Nothing may reach the room or the flows before it
    // is answered.
    EXPECT_TRUE(r.clock->calls.empty());
}

TEST(LinkRoomPage, ThePingLayerDrawsTheSelectedSeatsMeasuredLinks) {
    auto clock = std::make_shared<NetFakeClock>();
    FakeLinkRooms room(clock);
    net::DirectRoomView v = room_of(4, 0, {"alice", "bob", "carl"});
    link(v, 0, 2, 3);
    v.links[0][1] = v.links[1][0] = {true, -1, -1};  // reached, not measured yet
    room.views = {{0, v}};
    // Gives the seat for each row of the page: row 0 has none (-1), and rows 1 to 4 are seats 0 to
    // 3. The last 0 is the seat used when the row names none.
    LinkMapModel model{{-1, 0, 1, 2, 3}, 0};
    // One bar, starting at top 58 with a length of 134 and turned 90 degrees, so it ends at 192,
    // where the link seen from the other seat begins.
    const std::string down =
        "<div class=\"rfx\" style=\"left: 125.0dp; top: 58.0dp; width: 134.0dp; transform: rotate(90.0deg);\"><div "
        "class=\"rping\"><div class=\"rglow2\"></div><div class=\"rglow1\"></div><div class=\"rcore\"></div></div></div>";
    struct Case {
        int row;
        std::string fx;
    };
    const Case cases[] = {
        {1, down},   // seat 0: its one measured link, straight down to seat 2
        {-1, down},  // no row: the default seat
        {0, down},   // a row before the seats: the default seat
        {9, down},   // past the list: the default seat
        {2, ""},     // seat 1: no measured link
        {4, ""},     // seat 3: free
    };
    for (const Case& c : cases) EXPECT_EQ(room_ping_fx(model, &room, c.row), c.fx) << c.row;
    // Without a room there is nothing to draw.
    EXPECT_EQ(room_ping_fx(model, nullptr, 1), "");
    // Row 3 is seat 2, the other end of the same link: it starts at 192 and points up, so the
    // drawing always leaves from the selected seat.
    const std::string up = room_ping_fx(model, &room, 3);
    EXPECT_NE(up.find("left: 125.0dp; top: 192.0dp; width: 134.0dp; transform: rotate(-90.0deg)"), std::string::npos)
        << up;
}
