// The network pages' refresh on an injected clock: each page's rebuild timer, Join a game's list
// request every 10 s with the answer taken without waiting and an unanswered one given up after
// 30 s, the Arcade link page's list every 5 s, and the value texts drawn again only when changed.
#include "ui/pages/net_refresh.hpp"

#include "tools/settings.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

using namespace ui;
using namespace ui::test;

namespace {

using Strings = std::vector<std::string>;

struct RefreshStand {
    StartedMenu s;
    std::shared_ptr<NetFakeClock> clock = std::make_shared<NetFakeClock>();
    FakeGameRooms games{clock};
    FakeRoomFlows flows{clock};
    tools::Settings settings;
    bool changed = false;
    NetworkPagesInputs in{s.menu, games, flows, settings, changed};
    NetPageRefresh refresh{s.menu, in};
    RefreshStand() { s.menu.open(MenuPage("", "", {MenuItem("Resume", "")})); }
    // Passes every 50 ms up to the time; the calls made on the way.
    Strings run_to(int64_t until) {
        clock->calls.clear();
        for (; clock->now_ms <= until; clock->now_ms += 50) refresh.pass(clock->now_ms);
        clock->now_ms -= 50;
        return clock->calls;
    }
};

int count(const Strings& calls, const std::string& call) { return int(std::count(calls.begin(), calls.end(), call)); }

}  // namespace

TEST(NetRefresh, JoinAGameEveryThreeSecondsItsListEveryTenGivenUpAfterThirty) {
    RefreshStand r;
    r.games.lobby = true;  // the opening made the client
    r.refresh.pass(0);
    r.in.refreshing = true;  // the opening itself isn't what is tested
    r.s.menu.push(build_join_a_game_page(r.in));
    r.in.refreshing = false;
    r.clock->calls.clear();

    const std::string ask = "lobby: send {\"t\":\"list\",\"from\":0}";
    Strings calls = r.run_to(9950);
    EXPECT_EQ(count(calls, "finder: open 47326"), 0);
    EXPECT_EQ(count(calls, ask), 0) << "the first request 10 s after the timer starts";
    EXPECT_EQ(r.clock->now_ms, 9950);
    calls = r.run_to(10050);
    EXPECT_EQ(count(calls, ask), 0) << "rebuilds come every 3 s: at 9 s, then 12 s";
    calls = r.run_to(12000);
    EXPECT_EQ(count(calls, ask), 1);
    EXPECT_TRUE(r.refresh.join_waiting);
    EXPECT_EQ(count(calls, "lobby: wait_for games 3000"), 0) << "a refresh never waits";

    // Unanswered: still waiting at 39 s, given up at 42 s and asked again there.
    calls = r.run_to(39000);
    EXPECT_EQ(count(calls, ask), 0);
    EXPECT_EQ(count(calls, "lobby: wait_for games 0"), 9);
    calls = r.run_to(42000);
    EXPECT_EQ(count(calls, ask), 1);

    // An answer that has come is taken at the next rebuild, and the page shows it.
    r.games.answers.emplace_back(
        43000, net::parse_json("{\"t\":\"games\",\"games\":[{\"name\":\"BOB\",\"taken\":1,\"seats\":2}],"
                               "\"total\":1,\"others\":true}")
                   .value());
    calls = r.run_to(45000);
    EXPECT_FALSE(r.refresh.join_waiting);
    EXPECT_EQ(r.in.list.total, 1);
    EXPECT_EQ(r.in.list.others, 0) << "a count that isn't a number is 0";
    EXPECT_EQ(labels(r.s.menu)[0], "BOB  (1/2, internet)");
    EXPECT_EQ(r.s.menu.pages.size(), 2u) << "rebuilt in place";
    EXPECT_FALSE(r.in.refreshing);
}

TEST(NetRefresh, TheLinkPagesRebuildOnTheirTimers) {
    RefreshStand r;
    struct LinkWithLobby : FakeLinkRooms {
        using FakeLinkRooms::FakeLinkRooms;
        std::optional<net::Json> games;
        bool lobby_connected() const override { return true; }
        void send_lobby(const net::Json& m) override { clock->record("link lobby: send " + m.write()); }
        std::optional<net::Json> last_lobby_message(const std::string&) override { return std::exchange(games, {}); }
    } link(r.clock);
    r.in.link = &link;
    std::vector<net::Json> rooms;
    int room_builds = 0, link_builds = 0;
    r.refresh.link_room_page = [&] { ++room_builds; return MenuPage(kLinkRoomTitle, "", {}); };
    r.refresh.link_page = [&] { ++link_builds; return MenuPage(kLinkTitle, "", {}); };
    r.refresh.link_list = &rooms;

    r.refresh.pass(0);
    r.s.menu.push(MenuPage(kLinkRoomTitle, "", {}));
    r.run_to(1000);
    EXPECT_EQ(room_builds, 4);

    r.s.menu.replace(MenuPage(kLinkTitle, "", {}));
    Strings calls = r.run_to(5950);
    EXPECT_EQ(count(calls, "link lobby: send {\"t\":\"list\"}"), 1);
    EXPECT_EQ(link_builds, 4) << "once a second";
    link.games = net::parse_json("{\"t\":\"games\",\"games\":[{\"code\":\"K7QXAB\"}]}").value();
    calls = r.run_to(10950);
    EXPECT_EQ(rooms.size(), 1u);
    EXPECT_EQ(count(calls, "link lobby: send {\"t\":\"list\"}"), 1) << "at most every 5 s";

    // Closed, nothing is rebuilt.
    r.s.menu.close();
    const int before = link_builds;
    r.run_to(20000);
    EXPECT_EQ(link_builds, before);
}

TEST(NetRefresh, ValueTextsAreDrawnAgainOnlyWhenOneChanged) {
    RefreshStand r;
    r.games.game = true;
    r.games.status = {{0, "Hosting"}, {1000, "Hosting"}, {2000, "Waiting for bob"}};
    r.s.menu.open(MenuPage("", "", {MenuItem("Your room", "", [&] { return session_status_text(r.games); }),
                                    MenuItem("Resume", "")}));
    r.s.menu.render_page();
    EXPECT_FALSE(r.s.menu.values_changed());
    const uint64_t written = r.s.menu.rows_written;
    r.run_to(1900);
    EXPECT_EQ(r.s.menu.rows_written, written) << "the same text isn't written again";
    r.run_to(2250);
    EXPECT_EQ(r.s.menu.rows_written, written + 1);
    EXPECT_EQ(drawn_value(r.s, "Your room"), "Waiting for bob");
    EXPECT_FALSE(r.s.menu.values_changed());

    // Other pages aren't watched.
    r.s.menu.push(MenuPage("Display", "", {MenuItem("Status", "", [&] { return session_status_text(r.games); })}));
    r.games.status.emplace_back(2500, "Playing");
    const uint64_t pushed = r.s.menu.rows_written;
    r.run_to(4000);
    EXPECT_EQ(r.s.menu.rows_written, pushed);
    EXPECT_TRUE(r.s.menu.values_changed());
}
