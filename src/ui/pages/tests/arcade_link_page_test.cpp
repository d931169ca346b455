// The Arcade link page over fake rooms: its rows with no rooms, in a room, and with rooms listed by
// the lobby and heard here (a room known to both twice), which rooms a press joins, the finder's
// failure logged once, and the main loop's rebuild with the lobby asked at most every 5 s.
#include "ui/pages/arcade_link_page.hpp"

#include "ui/pages/net_refresh.hpp"
#include "ui/pages/tests/net_stand.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

namespace {

using Strings = std::vector<std::string>;

net::Json parse(const std::string& text) {
    std::optional<net::Json> j = net::parse_json(text);
    EXPECT_TRUE(j) << text;
    // Bad text has already failed the expectation above; an empty value lets the test run on
    // without reading an empty optional.
    return j ? *j : net::Json{};
}

net::DirectRoomFinder::Room heard(const std::string& name, int seats, int taken, bool started) {
    net::DirectRoomFinder::Room r;
    r.name = name;
    r.seat_count = uint8_t(seats);
    r.taken = uint8_t(taken);
    r.started = started;
    return r;
}

// Puts recorders where the page would join a room heard here or open the room's page, so a press
// shows in calls() as a line of text. The lambdas hold this stand's address, so it must stay where
// it was made.
struct LinkStand : NetStand {
    LinkStand() {
        in.link_version = 0x00000000000000c3ull;
        in.join_link_room_directly = [this](const net::DirectRoomFinder::Room& r) {
            clock->record("link: join_directly " + r.name);
        };
        in.push_link_room_page = [this] { clock->record("page: link room"); };
    }
};

TEST(ArcadeLinkPage, NoRoomsAnywhere) {
    LinkStand n;
    n.menu().push(build_arcade_link_page(n.in));
    EXPECT_EQ(n.menu().top().title, "Arcade link");
    EXPECT_EQ(labels(n.menu()), (Strings{"Host a room", "Join by code", "No rooms open yet", "Back"}));
    EXPECT_EQ(n.menu().cursor, 0);
    // Building the page is enough to open the finder and then connect to the lobby; no row has
    // been pressed. The link version appears as 16 hex digits.
    EXPECT_EQ(n.calls(), (Strings{"link finder: open 47327", "link lobby: connect 00000000000000c3 ALICE direct"}));
    // A new lobby client starts from an empty list.
    n.in.link_list = {parse(R"({"code":"K7QXAB","name":"KAI","seats":2,"taken":1})")};
    // With the client gone, the next build has to start one, and the room listed above belongs to
    // the time before it.
    n.link.client = false;
    n.menu().replace(build_arcade_link_page(n.in));
    // The list in the inputs itself must be emptied, not just left out of the rows, or a later
    // rebuild would show the old room.
    EXPECT_TRUE(n.in.link_list.empty());
    n.menu().move_selection(1);  // over the info row
    n.menu().move_selection(1);
    // Two moves lead from row 0 to row 3, because the row that only informs takes no cursor.
    EXPECT_EQ(n.menu().top().items[size_t(n.menu().cursor)].label, "Back");
}

TEST(ArcadeLinkPage, InARoomOnlyLeadsBackToIt) {
    LinkStand n;
    // The stand's fake answers are pairs of a time in ms and what holds from then on; a view at 0
    // puts the player in a room from the start.
    n.link.views = {{0, net::DirectRoomView{}}};
    n.menu().push(build_arcade_link_page(n.in));
    EXPECT_EQ(labels(n.menu()), (Strings{"Your room", "Back"}));
    n.menu().activate_selected();
    EXPECT_EQ(n.calls(), (Strings{"page: link room"}));  // no finder, no lobby
}

TEST(ArcadeLinkPage, InternetRoomsThenThisNetworksAndWhatAPressJoins) {
    LinkStand n;
    // With a client already there the build doesn't start another, so the list set below is kept.
    n.link.client = true;
    // One room for each outcome: open, full, started, and one whose seats are text. That count
    // reads as 0, so its row says 1/0, and its name is shown as it came, markup and quotes
    // included.
    n.in.link_list = {
        parse(R"({"code":"K7QXAB","name":"KAI","seats":4,"taken":2,"country":"de","ms":12})"),
        parse(R"({"code":"FULL22","name":"FAY","seats":2,"taken":2,"country":"DE"})"),
        parse(R"({"code":"PLAY33","name":"PIA","seats":2,"taken":1,"started":true})"),
        parse(R"({"code":"HOME44","name":"<b>\"M&M\"</b>","seats":"x","taken":1,"country":"../x"})"),
    };
    // KAI's room is heard here as well, with the same counts. It gets a second row below the
    // internet rooms and isn't merged with the first.
    n.link.nearby = {{0, {heard("KAI", 4, 2, false), heard("LEA", 3, 3, false), heard("NED", 2, 1, true)}}};
    n.menu().push(build_arcade_link_page(n.in));
    EXPECT_EQ(labels(n.menu()),
              (Strings{"Host a room", "Join by code", "KAI's room  2/4", "FAY's room  2/2", "PIA's room  1/2  PLAYING",
                       "<b>\"M&M\"</b>'s room  1/0", "KAI's room  2/4", "LEA's room  3/3", "NED's room  1/2  PLAYING",
                       "Back"}));
    const std::vector<MenuItem>& items = n.menu().top().items;
    EXPECT_EQ(items[2].flag, "de");
    EXPECT_EQ(items[2].ping_ms, 12);
    EXPECT_EQ(items[3].ping_ms, -1);  // no "ms": no bars
    EXPECT_EQ(items[2].help, "Join this room on the internet.");
    EXPECT_EQ(items[4].help, "This room's game has started.");
    EXPECT_EQ(items[6].help, "Join this room.");
    EXPECT_EQ(items[8].help, "This room's game has started.");
    // The two KAI rows tell the ways of joining apart: row 2 goes by the lobby's code, row 6
    // directly. Full rooms (3 and 7), started ones (4 and 8) and the one without a usable seat
    // count (5) must do nothing.
    struct Press {
        int row;
        Strings calls;
    } presses[] = {
        {2, {"link: join_by_code K7QXAB"}}, {3, {}}, {4, {}}, {5, {}},
        {6, {"link: join_directly KAI"}},   {7, {}}, {8, {}},
    };
    // Building the page has recorded calls too; they are dropped so that each press is compared by
    // itself.
    n.clock->calls.clear();
    for (const Press& p : presses) {
        n.menu().select_row(p.row);
        n.menu().activate_selected();
        EXPECT_EQ(n.calls(), p.calls) << p.row;
        n.clock->calls.clear();
    }
}

TEST(ArcadeLinkPage, AFinderThatCantListenIsLoggedOnceAndOnlyInternetRoomsShow) {
    LinkStand n;
    n.link.finder_error = "bind to port 47327: in use";
    n.link.client = true;
    n.link.nearby = {{0, {heard("LEA", 2, 1, false)}}};
    n.in.link_list = {parse(R"({"code":"K7QXAB","name":"KAI","seats":2,"taken":1})")};
    n.menu().push(build_arcade_link_page(n.in));
    // The second build is the one that could log the failure again or retry the port.
    n.menu().replace(build_arcade_link_page(n.in));
    // LEA's room is in the nearby answers, yet must not show, as the finder isn't listening.
    EXPECT_EQ(labels(n.menu()), (Strings{"Host a room", "Join by code", "KAI's room  1/2", "Back"}));
    EXPECT_EQ(n.log, "quarrend: can't look for arcade link rooms: bind to port 47327: in use\n");
    EXPECT_EQ(n.calls(), (Strings{"link finder: open 47327"}));
}

TEST(ArcadeLinkPage, RebuiltEverySecondWithTheListAskedAtMostEveryFiveSeconds) {
    LinkStand n;
    NetPageRefresh refresh(n.menu(), n.in);
    refresh.link_page = [&n] { return build_arcade_link_page(n.in); };
    refresh.link_list = &n.in.link_list;
    refresh.pass(0);
    n.menu().push(build_arcade_link_page(n.in));
    // The lobby's list arrives at 6500, between the requests at 5000 and 10000, and LEA is heard
    // from 2500. So LEA stands first among the rooms for a while and then moves down a row under
    // KAI.
    n.link.lists = {{6500, parse(R"({"t":"games","games":[{"code":"K7QXAB","name":"KAI","seats":2,"taken":1}]})")}};
    n.link.nearby = {{0, {}}, {2500, {heard("LEA", 2, 1, false)}}};
    n.clock->calls.clear();
    Strings seen;
    // 24 passes half a second apart. Each call is stamped with its pass, so the time of a request
    // is checked as well as the number of them.
    for (int64_t t = 500; t <= 12000; t += 500) {
        n.clock->now_ms = t;
        refresh.pass(t);
        for (const std::string& c : n.calls()) seen.push_back(std::to_string(t) + " " + c);
        n.clock->calls.clear();
        if (t == 3000) EXPECT_EQ(labels(n.menu())[2], "LEA's room  1/2");
    }
    // The page's opening calls were cleared before the loop, so this also shows that the rebuilds
    // neither open the finder again nor connect again.
    EXPECT_EQ(seen, (Strings{"5000 link lobby: send {\"t\":\"list\"}", "10000 link lobby: send {\"t\":\"list\"}"}));
    EXPECT_EQ(labels(n.menu())[2], "KAI's room  1/2");
    EXPECT_EQ(labels(n.menu())[3], "LEA's room  1/2");
}

}  // namespace
