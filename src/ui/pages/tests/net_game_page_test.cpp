// The Network game page's shapes by phase, its value rows and where its rows
// lead, and the host pages' clamps, wraps and the offers they make.
#include "ui/pages/net_game_page.hpp"

#include <gtest/gtest.h>

#include "ui/pages/shared_rows.hpp"
#include "ui/pages/tests/net_stand.hpp"
#include "ui/pages/tests/page_rows.hpp"

using namespace ui;
using namespace ui::test;

namespace {

using Strings = std::vector<std::string>;

// The cursor column holds the label the cursor rests on right after the push. In each case that is
// the first row after the seats: the leading rows are information, so with Status and four seats
// it is index 5, and with a Game code row it is index 6.
TEST(NetworkGamePage, ShapesByPhase) {
    const Strings seats{"Seat 1", "Seat 2", "Seat 3", "Seat 4"};
    // Both lists are taken by value, so head can be grown and returned without touching the table.
    // The four seat rows sit in the middle of each expected shape, even when there is no game.
    auto with = [&](Strings head, Strings tail) {
        head.insert(head.end(), seats.begin(), seats.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The flags combine: the watcher case sets internet too, yet expects no Game code row, while
    // the guest on the internet gets one. Once started is set, the host's two rows shrink to the
    // same Leave game row a guest has.
    struct Case {
        const char* name;
        bool game, host, internet, watcher, started;
        Strings rows;
        const char* cursor;
    } cases[] = {
        {"no game", false, false, false, false, false, with({"Status"}, {"Leave room"}), "Leave room"},
        {"watcher", true, false, true, true, true, with({"Status"}, {"Stop watching"}), "Stop watching"},
        {"host here, before the start", true, true, false, false, false, with({"Status"}, {"Start game", "Close room"}),
         "Start game"},
        {"host on the internet", true, true, true, false, false,
         with({"Status", "Game code"}, {"Start game", "Close room"}), "Start game"},
        {"host after the start", true, true, false, false, true, with({"Status"}, {"Leave game"}), "Leave game"},
        {"guest before the start", true, false, true, false, false, with({"Status", "Game code"}, {"Leave room"}),
         "Leave room"},
        {"guest after the start", true, false, false, false, true, with({"Status"}, {"Leave game"}), "Leave game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stand is made inside the loop body, so its menu is gone before the next case starts
        // one, and no flag carries over from the case before.
        NetStand n;
        n.games.game = c.game;
        n.games.host = c.host;
        n.games.internet = c.internet;
        n.games.watcher = c.watcher;
        n.games.started = c.started;
        n.menu().push(build_network_game_page(n.in));
        EXPECT_EQ(n.menu().pages.back().title, "Network game");
        EXPECT_EQ(labels(n.menu()), c.rows);
        EXPECT_EQ(n.menu().pages.back().items[size_t(n.menu().cursor)].label, c.cursor);
        // Comparing info with the label test checks both directions: the status, code and seat
        // rows must be information, and the action rows must not be. rfind with position 0 is a
        // prefix test, so it covers Seat 1 to Seat 4.
        for (const MenuItem& row : n.menu().pages.back().items)
            EXPECT_EQ(row.info, row.label == "Status" || row.label == "Game code" || row.label.rfind("Seat ", 0) == 0)
                << row.label;
    }
}

// One started menu at a time: each stand in its own scope.
TEST(NetworkGamePage, ValuesFollowTheGame) {
    {
        NetStand n;
        n.menu().push(build_network_game_page(n.in));
        EXPECT_EQ(value_of(n.menu(), "Status"), "Left");
        // Without a game a seat's value is empty; the dash is for a seat beyond the known ones in
        // a game that exists.
        EXPECT_EQ(value_of(n.menu(), "Seat 1"), "");
    }
    {
        NetStand g;
        g.games.game = g.games.host = g.games.internet = true;
        g.games.seats = {"ALICE", "(free)"};
        // Each entry is a time in ms and the text in force from then on. At 0 the first one shows;
        // with the clock at 600 the second has taken over, as its 500 has passed.
        g.games.status = {{0, "Connecting to the lobby..."}, {500, "Offered on the internet: waiting for players"}};
        g.menu().push(build_network_game_page(g.in));
        // The internet flag alone brings the row in; until a code is there its value is a
        // placeholder.
        EXPECT_EQ(value_of(g.menu(), "Game code"), "...");
        EXPECT_EQ(value_of(g.menu(), "Status"), "Connecting to the lobby...");
        // Two seat texts are given, so seats 3 and 4 fall past the end of the list and read as a
        // dash.
        EXPECT_EQ((Strings{value_of(g.menu(), "Seat 1"), value_of(g.menu(), "Seat 2"), value_of(g.menu(), "Seat 3"),
                           value_of(g.menu(), "Seat 4")}),
                  (Strings{"ALICE", "(free)", "-", "-"}));
        // The rows stay; their values are read again.
        g.clock->now_ms = 600;
        // The page isn't built again after these changes. New values below prove that the rows
        // hold functions reading the game, not texts copied at the push.
        g.games.code = "K7QXAB";
        g.games.seats[1] = "BOB";
        EXPECT_EQ(value_of(g.menu(), "Status"), "Offered on the internet: waiting for players");
        EXPECT_EQ(value_of(g.menu(), "Game code"), "K7QXAB");
        EXPECT_EQ(value_of(g.menu(), "Seat 2"), "BOB");
    }
    NetStand w;
    w.games.game = w.games.watcher = w.games.started = true;
    w.games.seats = {"ALICE", "BOB", "CARL"};
    // The watched seat counts from 0, so 1 marks the row labelled Seat 2. The mark also needs the
    // game to be started, which is why started is set above.
    w.games.watched = 1;
    w.menu().push(build_network_game_page(w.in));
    EXPECT_EQ(value_of(w.menu(), "Seat 2"), "BOB  (watching)");
    EXPECT_EQ(value_of(w.menu(), "Seat 4"), "-");
}

TEST(NetworkGamePage, RowsLeaveToAFreshTopPageOrStart) {
    struct Case {
        bool watcher, host, started;
        const char* row;
        Strings calls;
    } cases[] = {
        {false, true, false, "Start game", {"flows: start_network_game"}},
        {false, true, false, "Close room", {"flows: leave_network_game \"left\""}},
        {false, false, false, "Leave room", {"flows: leave_network_game \"left\""}},
        {false, false, true, "Leave game", {"flows: leave_network_game \"left\""}},
        {true, false, true, "Stop watching", {"flows: leave_network_game \"left\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        NetStand n;
        // A leave has to build its page through this function, so the two rows here are what the
        // menu must show afterwards.
        n.in.top_page = [] { return MenuPage("", "", {MenuItem("Resume", ""), MenuItem("Network play", "")}); };
        n.games.game = true;
        n.games.watcher = c.watcher;
        n.games.host = c.host;
        n.games.started = c.started;
        n.menu().push(build_network_game_page(n.in));
        // Activation works on the row under the cursor, so the row is picked by its label first.
        select(n.menu(), c.row);
        n.menu().activate_selected();
        // The whole list is compared, so a second flow call or one in another order fails too.
        EXPECT_EQ(n.calls(), c.calls);
        const bool leaves = std::string(c.row) != "Start game";
        // Starting keeps this page on top of the one it was pushed over, giving 2 pages. A leave
        // drops the stack to the single fresh top page.
        EXPECT_EQ(n.menu().pages.size(), leaves ? 1u : 2u);
        if (leaves) EXPECT_EQ(labels(n.menu()), (Strings{"Resume", "Network play"}));
    }
}

// No game to leave: the leave finds none and the top page comes back all the same.
TEST(NetworkGamePage, WithoutAGameLeaveRoomStillReopensTheTopPage) {
    NetStand n;
    n.in.top_page = [] { return MenuPage("", "", {MenuItem("Resume", "")}); };
    n.menu().push(build_network_game_page(n.in));
    // No row is selected first: with no game the cursor already rests on Leave room.
    n.menu().activate_selected();
    EXPECT_EQ(n.menu().pages.size(), 1u);
}

// Players stops at its ends, 2 and 4, while Where goes round its three values. From 2 players and
// where 0, a step of -1 leaves 2 players but moves where to 2; from 4 and 2, a step of +1 leaves 4
// and brings where back to 0.
TEST(HostPages, ChoicesClampAndWrap) {
    struct Case {
        int players, where, step;
        int players_after, where_after;
    } cases[] = {
        {2, 0, -1, 2, 2}, {2, 0, +1, 3, 1}, {4, 2, +1, 4, 0}, {3, 1, -1, 2, 0}, {4, 1, +1, 4, 2},
    };
    for (auto build : {build_host_game_page, build_host_arcade_link_room_page})
        for (const Case& c : cases) {
            NetStand n;
            // The two pages keep separate choices. The reference picks the one this page edits, so
            // the checks below see what the menu wrote into the inputs.
            HostChoices& choice = build == build_host_game_page ? n.in.game_host : n.in.link_host;
            choice = {c.players, c.where};
            n.menu().push(build(n.in));
            select(n.menu(), "Players");
            n.menu().change_selected(c.step);
            select(n.menu(), "Where");
            n.menu().change_selected(c.step);
            EXPECT_EQ(choice.players, c.players_after) << c.players << " " << c.step;
            EXPECT_EQ(choice.where, c.where_after) << c.where << " " << c.step;
            EXPECT_EQ(value_of(n.menu(), "Where"), visibility_text(c.where_after));
            EXPECT_EQ(labels(n.menu()), (Strings{"Players", "Where", "Start hosting", "Back"}));
        }
}

// Where 0 and 1 are offered as listed and 2 as unlisted. The seat count comes from the players
// choice, 3 in each case.
TEST(HostPages, StartHostingOffersWhereChosen) {
    struct Case {
        int where;
        const char* call;
        bool listed;
    } cases[] = {
        {0, "game: offer where 0 seats 3 listed", true},
        {1, "game: offer where 1 seats 3 listed", true},
        {2, "game: offer where 2 seats 3 unlisted", false},
    };
    for (const Case& c : cases) {
        NetStand n;
        n.in.game_host = {3, c.where};
        n.menu().push(build_host_game_page(n.in));
        EXPECT_EQ(n.menu().pages.back().title, "Host a game");
        select(n.menu(), "Start hosting");
        n.menu().activate_selected();
        // The order matters: the offer is made before the Network game page is opened.
        EXPECT_EQ(n.calls(), (Strings{c.call, "page: network game"}));
        EXPECT_EQ(n.in.listed, c.listed);
    }
}

TEST(HostPages, StartHostingAnArcadeLinkRoomTakesTheChoices) {
    NetStand n;
    n.in.link_host = {4, 1};
    // The page reaches the link room through this function, which writes to the same record as the
    // other calls. It captures the stand by reference, which holds as both end with the test.
    n.in.host_arcade_link_room = [&n](int players, int where) {
        n.clock->record("link: host " + std::to_string(players) + " " + visibility_text(where));
    };
    n.menu().push(build_host_arcade_link_room_page(n.in));
    EXPECT_EQ(n.menu().pages.back().title, "Host an arcade link room");
    select(n.menu(), "Start hosting");
    n.menu().activate_selected();
    // One call and nothing else: unlike the game page, no network game page is recorded here.
    // Where 1 reads as the listed internet choice.
    EXPECT_EQ(n.calls(), (Strings{"link: host 4 Internet (listed)"}));
    // The choices live beside the pages: a page built again shows them.
    n.menu().push(build_host_arcade_link_room_page(n.in));
    EXPECT_EQ(value_of(n.menu(), "Players"), "4");
}

}  // namespace
