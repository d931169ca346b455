// The main loop's side of network play, on the loop's test clock over the rooms' fakes: the network
// pages' refresh run each pass, the menu closed when the arcade link's room starts its game, and a
// list the nearby-games lobby sends shown on Join a game at once, between the page's own rebuilds.
#include "fake_lobby_process.hpp"
#include "helpers.hpp"
#include "m3/rom/rom_set.hpp"
#include "play/game_wiring.hpp"
#include "play/main_loop.hpp"
#include "play/main_pass.hpp"
#include "play/net_overlays.hpp"
#include "play/tests/support/sdl_video_suite.hpp"
#include "play/tests/support/loop_rig.hpp"
#include "play/tests/support/test_pace_clock.hpp"
#include "start/start_options.hpp"
#include "support/run_program.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"
#include "ui/pages/net_game.hpp"
#include "ui/pages/room_texts.hpp"
#include "ui/pages/net_refresh.hpp"
#include "ui/pages/tests/net_stand.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr int64_t kMs = 1'000'000;

// The loop over one board that never runs, with the network pages' refresh.
struct LoopOver {
    testsupport::LoopRig rig;
    GameShared& shared;
    testsupport::TestPaceClock& clock;
    std::unique_ptr<MainLoop>& loop;
    std::function<void(int64_t ms)> before_pass;

    LoopOver(ui::Menu& menu, tools::Settings& settings, ui::NetPageRefresh& refresh)
        : rig(menu, settings, testsupport::fresh_folder("main-loop-net") + "/"),
          shared(rig.shared),
          clock(rig.clock),
          loop(rig.loop) {
        loop->net_pages = &refresh;
    }
    int64_t ms() const { return clock.t / kMs; }
    // Passes every `step` ms of the loop's clock until `until` ms after now.
    void run_for(int64_t until, int64_t step = 50) {
        const int64_t end = clock.t + until * kMs;
        for (;;) {
            pass();
            if (clock.t + step * kMs > end) break;
            clock.t += step * kMs;
        }
    }
    void pass() {
        if (before_pass) before_pass(ms());
        rig.pass();
    }
};

// The same over the rooms' fakes, whose clock follows the loop's.
struct NetLoop {
    ui::test::NetStand net;
    ui::NetPageRefresh refresh{net.menu(), net.in};
    LoopOver over{net.menu(), net.settings, refresh};
    NetLoop() {
        over.loop->events.link = &net.link;
        over.before_pass = [this](int64_t ms) { net.clock->now_ms = ms; };
    }
    int64_t ms() const { return over.ms(); }
    void run_for(int64_t until, int64_t step = 50) { over.run_for(until, step); }
};

class MainLoopNetTest : public testsupport::SdlVideoSuite {};

}  // namespace

TEST_F(MainLoopNetTest, TheNetworkPagesRefreshOnTheLoopsClock) {
    NetLoop l;
    testing::internal::CaptureStdout();
    int builds = 0;
    l.refresh.link_room_page = [&] {
        ++builds;
        return ui::MenuPage(ui::kLinkRoomTitle, "", {ui::MenuItem("Resume", "")});
    };
    l.run_for(0);
    l.net.menu().push(ui::MenuPage(ui::kLinkRoomTitle, "", {}));
    l.run_for(1000);
    EXPECT_EQ(builds, 4) << "every 250 ms";

    // The top page's value texts: drawn again within 250 ms of a change, and only then.
    l.net.menu().back();
    l.net.games.game = true;
    l.net.games.status = {{0, "Hosting"}, {l.ms() + 600, "Waiting for bob"}};
    l.net.menu().replace(ui::MenuPage(
        "", "", {ui::MenuItem("Your room", "", [&] { return ui::session_status_text(l.net.games); })}));
    l.net.menu().render_page();
    const uint64_t written = l.net.menu().rows_written;
    l.run_for(550);
    EXPECT_EQ(l.net.menu().rows_written, written);
    l.run_for(300);
    EXPECT_EQ(l.net.menu().rows_written, written + 1);
    EXPECT_EQ(ui::test::drawn_value(l.net.s, "Your room"), "Waiting for bob");

    // Closed, nothing is rebuilt.
    l.net.menu().push(ui::MenuPage(ui::kLinkRoomTitle, "", {}));
    l.net.menu().close();
    const int before = builds;
    l.run_for(1000);
    EXPECT_EQ(builds, before);
    testing::internal::GetCapturedStdout();
}

TEST_F(MainLoopNetTest, TheRoomsStartClosesTheMenuOnce) {
    NetLoop l;
    testing::internal::CaptureStdout();
    net::DirectRoomView waiting;
    waiting.seat_count = 2;
    waiting.our_seat = 0;
    net::DirectRoomView playing = waiting;
    playing.started = true;
    l.net.link.views = {{0, waiting}, {l.ms() + 500, playing}};
    l.net.menu().push(ui::MenuPage(ui::kLinkRoomTitle, "", {}));
    l.run_for(450);
    EXPECT_TRUE(l.net.menu().menu_open);
    l.run_for(100);
    EXPECT_FALSE(l.net.menu().menu_open) << "the room's game began";
    // Opened again during the game, the menu stays.
    l.net.menu().open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
    l.run_for(500);
    EXPECT_TRUE(l.net.menu().menu_open);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quarrend: menu closed"), std::string::npos) << out;
}

TEST_F(MainLoopNetTest, ALobbyListShowsOnJoinAGameAtOnce) {
    NetLoop l;
    testing::internal::CaptureStdout();
    l.net.games.lobby = true;
    l.net.games.finder = true;
    l.net.menu().push(ui::build_join_a_game_page(l.net.in));
    l.run_for(0);
    l.net.clock->calls.clear();
    const char* list = R"({"t":"games","total":1,"others":0,"games":[
        {"code":"K7QXAB","name":"KAI","seats":2,"taken":1,"started":false,"country":"nl"}]})";
    l.net.games.answers.emplace_back(l.ms() + 200, net::parse_json(list).value());
    l.run_for(150, 16);
    const auto listed = [&] {
        const std::vector<std::string> rows = ui::test::labels(l.net.menu());
        return std::find(rows.begin(), rows.end(), "KAI  (1/2, internet)") != rows.end();
    };
    EXPECT_FALSE(listed());
    l.run_for(100, 16);
    EXPECT_TRUE(listed()) << "within a second, not at the page's 3 s rebuild";
    for (const std::string& call : l.net.clock->calls) EXPECT_EQ(call, "lobby: wait_for games 0");
    testing::internal::GetCapturedStdout();
}

// The same over the real lobby client and the test lobby: a room another player hosts, in a list
// the lobby sends while Join a game is open, shows in the page within a second of the loop's
// passes, with nothing asked of the lobby by the passes themselves.
TEST_F(MainLoopNetTest, ARoomTheLobbyListsShowsOnJoinAGame) {
    std::string why;
    if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
    lobbytest::FakeLobby lobby;
    ASSERT_TRUE(lobby.start(testsupport::fresh_folder("main-loop-lobby"), "", why)) << why;
    const net::LobbyOptions options{"0.2.1", lobby.ca_file(), {}};
    const std::string version = "1234abcd5678ef00";

    ui::test::StartedMenu s;
    tools::Settings settings;
    bool changed = false;
    std::unique_ptr<ui::NetGame> game;
    std::unique_ptr<net::RoomFinder> finder = std::make_unique<net::RoomFinder>();  // never opened: no port
    auto client = std::make_unique<net::LobbyClient>(options);
    client->connect(version, "ALICE", lobby.url(), "");
    const ui::WatchState watch;
    ui::LiveGameRooms games(game, watch, finder, client, {});
    auto clock = std::make_shared<ui::test::NetFakeClock>();
    ui::test::FakeRoomFlows flows(clock);
    ui::NetworkPagesInputs in(s.menu, games, flows, settings, changed);
    in.game_version = 0x1234abcd5678ef00ull;
    in.player_name = [] { return std::string("ALICE"); };
    ui::NetPageRefresh refresh(s.menu, in);
    LoopOver l(s.menu, settings, refresh);
    testing::internal::CaptureStdout();
    s.menu.open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
    s.menu.push(ui::build_join_a_game_page(in));  // asks for the list and waits for it
    const auto listed = [&] {
        const std::vector<std::string> rows = ui::test::labels(s.menu);
        return std::find(rows.begin(), rows.end(), "KAI  (1/2, internet)") != rows.end();
    };
    ASSERT_FALSE(listed());

    net::LobbyClient host(options);
    host.connect(version, "KAI", lobby.url(), "");
    host.send(net::parse_json(R"({"t":"host","name":"KAI","seats":2,"public":true})").value());
    ASSERT_TRUE(host.wait_for("hosted", 30000)) << host.error();
    // The lobby's list, as an answer the page's opening gave up on would come.
    client->send(net::parse_json(R"({"t":"list","from":0})").value());

    // The loop's clock goes to 900 ms, then stands while the list travels (the page's own rebuild
    // is due only at 3 s).
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const int64_t opened = l.ms();
    while (!listed() && std::chrono::steady_clock::now() < hang) {
        l.pass();
        if (l.ms() - opened < 900) l.clock.t += 10 * kMs;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(listed()) << "not shown within a minute";
    EXPECT_LT(l.ms() - opened, 1000);
    int lists = 0;
    for (const std::string& line : lobby.received()) lists += line.find("\"t\":\"list\"") != std::string::npos;
    EXPECT_EQ(lists, 2) << "the opening's and the test's";
    testing::internal::GetCapturedStdout();
}

TEST_F(MainLoopNetTest, TheOverlaysRebuildPast250MsAndTheLinksLogEveryPass) {
    NetLoop l;
    NetOverlayInputs in;
    in.menu = &l.net.menu();
    in.shared = &l.over.shared;
    in.test_bars = 40;
    NetOverlays overlays(std::move(in));
    l.over.loop->overlays = &overlays;
    const int64_t t0 = l.over.clock.t;
    struct Step {
        int64_t at;
        uint64_t rebuilds;
    };
    // The first pass's time stands for the last rebuild: none in the first 250 ms.
    const Step steps[] = {{0, 0},           {100'000'000, 0}, {250'000'000, 0}, {250'000'001, 1},
                          {500'000'001, 1}, {500'000'002, 2}, {900'000'000, 3}, {900'000'001, 3}};
    uint64_t passes = 0;
    for (const Step& s : steps) {
        l.over.clock.t = t0 + s.at;
        l.over.pass();
        ++passes;
        EXPECT_EQ(overlays.rebuilds, s.rebuilds) << s.at << " ns";
        EXPECT_EQ(overlays.links_logs, passes);
    }
    EXPECT_EQ(overlays.last().loading.title, "JOINING ROOM TEST");
    EXPECT_TRUE(l.net.menu().loading_shown);
}
