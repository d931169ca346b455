// The network pages in the game over the real flows: the top page's "Network play", a game hosted
// on this network from the Host a game page (a real session on loopback), its page, and its leave.
#include "play/network_wiring.hpp"

#include "run/game_board.hpp"

#include "net/transport/address.hpp"
#include "net/transport/udp_socket.hpp"
#include "tools/net_play.hpp"
#include "tools/reports/history.hpp"
#include "tools/reports/problem.hpp"
#include "tools/settings.hpp"
#include "ui/notices.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/top_page.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

namespace {

std::vector<std::string> labels(const ui::Menu& m) {
    std::vector<std::string> out;
    for (const ui::MenuItem& i : m.pages.back().items) out.push_back(i.label);
    return out;
}

void enter(ui::Menu& m, const std::string& label) {
    const auto& items = m.pages.back().items;
    const auto at = std::find_if(items.begin(), items.end(), [&](const ui::MenuItem& i) { return i.label == label; });
    ASSERT_NE(at, items.end()) << "no row " << label << " on \"" << m.pages.back().title << "\"";
    m.select_row(int(at - items.begin()));
    m.activate_selected();
}

bool has(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// The game's network wiring over a started menu, its restarts and callbacks noted in `calls`.
struct Wired {
    ui::test::StartedMenu s;
    tools::Settings settings;
    bool changed = false;
    Shared shared;
    ui::NoticeBoard notices;
    std::atomic<bool> running{true};
    std::optional<ui::TopPageInputs> top;
    std::vector<std::string> calls;
    bool reports = false;  // the user's yes to reports
    NetworkWiring wiring;

    explicit Wired(const std::string& player)
        : settings(named(player)),
          wiring(NetworkWiringInputs{
              s.menu, settings, changed, shared, notices, 0x00c0ffee00000044ull, 0x00c0ffee00000045ull, "0.2.1",
              [this](const std::function<void()>& action) {
                  calls.push_back("restart");
                  action();
              },
              [this] { calls.push_back("sound reopened"); },
              [this](size_t, unsigned) { calls.push_back("own cabinets"); },
              [this] { return ui::build_top_page(*top); },
              NetGameRunInputs{},
              {},
              [this] { return reports; }}) {
        top.emplace(ui::TopPageInputs{s.menu, running});
        top->network = &wiring.pages();
    }
    static tools::Settings named(const std::string& player) {
        net::confine_to_loopback();
        tools::Settings out;
        out.player_name = player;
        return out;
    }
};

TEST(NetworkWiring, AGameHostedOnThisNetworkFromTheMenuAndLeft) {
    Wired w("ANN");
    auto& [s, settings, changed, shared, notices, running, top, calls, reports, wiring] = w;

    s.menu.open(ui::build_top_page(*top));
    EXPECT_TRUE(has(labels(s.menu), "Network play"));
    EXPECT_FALSE(has(labels(s.menu), "Your room"));

    // Network play's own page (opening it from the row makes the finder, on the announcement port).
    s.menu.push(ui::build_network_play_page(wiring.pages()));
    enter(s.menu, "Host a game");
    ASSERT_EQ(s.menu.pages.back().title, "Host a game");
    enter(s.menu, "Start hosting");

    ASSERT_TRUE(wiring.game());
    EXPECT_TRUE(wiring.game()->hosting);
    EXPECT_FALSE(wiring.game()->through_lobby);
    EXPECT_EQ(wiring.game()->shown_text(), "Offered on this network: waiting for players");
    ASSERT_TRUE(wiring.game()->session);
    EXPECT_TRUE(wiring.game()->session->hosting());
    EXPECT_EQ(wiring.game()->session->room_name(), "ANN");
    // The session's problems go to the saver and into the game's history as a note.
    tools::problems::StandInSaver saver;
    shared.problems = &saver;
    tools::history::History& history = tools::history::History::instance();
    history.begin(7, {}, history.now());
    wiring.game()->net_play->note_problem("desync", "boards apart at frame 5", 5);
    EXPECT_EQ(saver.count(), 1u);
    EXPECT_EQ(saver.last().kind, "desync");
    ASSERT_FALSE(history.events().empty());
    EXPECT_EQ(history.events().back().text, "problem desync: boards apart at frame 5");
    history.end_game("left", history.now());
    shared.problems = nullptr;
    // The menu afresh on the top page, the game's page over it.
    ASSERT_EQ(s.menu.pages.size(), 2u);
    EXPECT_EQ(s.menu.pages.back().title, "Network game");
    EXPECT_TRUE(has(labels(s.menu), "Close room"));
    EXPECT_EQ(s.menu.pages.front().items.front().label, "Your room");

    // START: the room's game begins at the session, alone in the room too.
    enter(s.menu, "Start game");
    EXPECT_TRUE(wiring.game()->session->game_started());

    enter(s.menu, "Close room");
    EXPECT_FALSE(wiring.game());
    EXPECT_FALSE(wiring.flows().game_present.load());
    // Before the start the boards go on as they were: only the sound is set up again.
    EXPECT_EQ(calls, (std::vector<std::string>{"sound reopened"}));
}

// The session's start record, taken between passes, starts the boards again as the room's: every
// cabinet on the room's inputs with the host's clock and each seat's memories (an empty seat's
// none); leaving puts single play's parts back inside the restart that gives our cabinets back.
TEST(NetworkWiring, TheRoomsStartRestartsTheBoardsAsTheRoomsAndLeavingPutsThemBack) {
    Wired w("ANN");
    auto& [s, settings, changed, shared, notices, running, top, calls, reports, wiring] = w;
    shared.boards[0].eeprom.assign(128, 0xAB);  // the slot's copy: no board runs here
    std::function<void(GameBoardRun&, size_t)> dress;
    SaveJob* own_job = reinterpret_cast<SaveJob*>(&calls);  // only compared
    NetGameRunInputs& run = wiring.run_inputs();
    run.restart = [&](const std::function<void()>& action, const std::function<void()>& with_ring) {
        calls.push_back(std::string("net restart") + (shared.net ? " (networked)" : ""));
        action();
        if (with_ring) with_ring();
    };
    run.dress = &dress;
    run.own_save_job = own_job;
    uint64_t input_seat = 9;
    run.input_seat = [&](uint64_t seat) { input_seat = seat; };
    run.fixed_rollback = 0;
    run.fixed_delay = 1;
    shared.save_job = own_job;

    s.menu.open(ui::build_top_page(*top));
    s.menu.push(ui::build_network_play_page(wiring.pages()));
    enter(s.menu, "Host a game");
    enter(s.menu, "Start hosting");
    ASSERT_TRUE(wiring.game());
    const int64_t before = local_wall_clock(std::time(nullptr));
    enter(s.menu, "Start game");
    const int64_t after = local_wall_clock(std::time(nullptr));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);  // hang bound
    while (!wiring.game()->started && std::chrono::steady_clock::now() < until) {
        wiring.pass(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(wiring.game()->started);
    ASSERT_NE(wiring.run(), nullptr);
    EXPECT_TRUE(wiring.run()->started());
    EXPECT_TRUE(wiring.flows().game_running.load());
    EXPECT_EQ(calls, (std::vector<std::string>{"net restart"}));
    EXPECT_NE(shared.net, nullptr);
    EXPECT_NE(shared.net_pace, nullptr);
    EXPECT_NE(shared.save_job, own_job);
    EXPECT_EQ(shared.inputs, wiring.game()->inputs.get());
    EXPECT_TRUE(bool(dress));
    EXPECT_EQ(shared.seats, 2u);
    EXPECT_EQ(shared.own_board, 0u);
    EXPECT_EQ(input_seat, 0u);
    EXPECT_EQ(shared.input_delay, 1u);
    EXPECT_EQ(shared.rollback_asked, 0u);
    EXPECT_TRUE(shared.net_running.load());
    // The clock the host gave the room, and our seat's memories as we handed them in.
    EXPECT_GE(shared.host_clock, before);
    EXPECT_LE(shared.host_clock, after);
    ASSERT_EQ(shared.room_eeproms.size(), 2u);
    EXPECT_EQ(shared.room_eeproms[0], std::vector<uint8_t>(128, 0xAB));
    EXPECT_TRUE(shared.room_eeproms[1].empty());
    ASSERT_EQ(shared.room_backup_rams.size(), 2u);

    enter(s.menu, "Close room");
    EXPECT_FALSE(wiring.game());
    EXPECT_EQ(calls, (std::vector<std::string>{"net restart", "restart", "own cabinets", "sound reopened"}));
    EXPECT_EQ(shared.net, nullptr);
    EXPECT_EQ(shared.net_pace, nullptr);
    EXPECT_EQ(shared.inputs, nullptr);
    EXPECT_EQ(shared.save_job, own_job);
    EXPECT_FALSE(bool(dress));
    EXPECT_FALSE(shared.net_running.load());
    EXPECT_TRUE(shared.room_eeproms.empty());
}

// A room hosted on this network from the menu, its game started alone in it: the boards' restarts
// only run their steps.
void start_alone(Wired& w) {
    NetGameRunInputs& run = w.wiring.run_inputs();
    run.restart = [](const std::function<void()>& action, const std::function<void()>& with_ring) {
        action();
        if (with_ring) with_ring();
    };
    run.fixed_rollback = 0;
    run.fixed_delay = 1;
    ui::Menu& menu = w.s.menu;
    menu.open(ui::build_top_page(*w.top));
    menu.push(ui::build_network_play_page(w.wiring.pages()));
    enter(menu, "Host a game");
    enter(menu, "Start hosting");
    ASSERT_TRUE(w.wiring.game());
    enter(menu, "Start game");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);  // hang bound
    while (!w.wiring.game()->started && std::chrono::steady_clock::now() < until) {
        w.wiring.pass(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(w.wiring.game()->started);
}

// What the room hears of us each pass: the platform, the boards and inputs, the delay, and while
// we catch up how far (cut to fives) and whether we only watch until this PC keeps up.
TEST(NetworkWiring, OurStatusTellsTheRoomHowFarWeCaughtUp) {
    Wired w("ANN");
    ASSERT_NO_FATAL_FAILURE(start_alone(w));
    net::Session& session = *w.wiring.game()->session;
    struct Case {
        const char* name;
        bool catching_up;
        int percent;
        bool watching;
        uint8_t sent_percent, sent_watching;
    } const cases[] = {
        {"playing", false, -1, false, 255, 0},
        {"catching up, not measured yet", true, -1, false, 0, 0},
        {"catching up at 47 %", true, 47, false, 45, 0},
        {"watching until this PC keeps up", true, 63, true, 60, 1},
        {"caught up: the percent goes", false, 100, true, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.shared.joined_in_progress = c.catching_up;
        w.shared.catch_up_percent = c.percent;
        w.shared.catch_up_watching = c.watching;
        w.wiring.pass(0);
        const net::PlayerStatus st = session.seat_status(0);
        EXPECT_EQ(st.kind, 3);  // linux
        EXPECT_EQ(st.board_mode, 1);
        EXPECT_EQ(st.input_mode, 1);
        EXPECT_EQ(st.input_delay, 1);
        EXPECT_EQ(st.flag_d, 0);  // the delay given, not automatic
        EXPECT_EQ(st.percent, c.sent_percent);
        EXPECT_EQ(st.watching, c.sent_watching);
    }
}

// The shutdown: leaving says goodbye and lets the game go off the main thread; once the boards have
// stopped, closing waits for it, so its session's port is free again before the sound goes.
TEST(NetworkWiring, ClosingWaitsForTheLeftGameToGo) {
    Wired w("ANN");
    ASSERT_NO_FATAL_FAILURE(start_alone(w));
    const uint16_t port = w.wiring.game()->session->port();
    ASSERT_NE(port, 0);
    w.wiring.leave_all();
    EXPECT_FALSE(w.wiring.game());
    w.wiring.close();
    net::UdpSocket again;
    EXPECT_TRUE(again.open(port)) << again.error();
}

// A started game's two records for the project go into the data folder's outbox as it is left,
// once, with the user's yes; without it nothing is written.
TEST(NetworkWiring, ALeftGamesRecordsGoToTheOutboxWithTheUsersYes) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Wired w("ANN");
        w.reports = yes;
        ASSERT_NO_FATAL_FAILURE(start_alone(w));
        const std::filesystem::path outbox = w.shared.data_folder + "saves/outbox/";
        std::filesystem::remove_all(outbox);
        w.wiring.leave_all();
        w.wiring.leave_all();
        std::map<std::string, std::string> records;  // kind: content
        if (std::filesystem::exists(outbox))
            for (const auto& e : std::filesystem::directory_iterator(outbox)) {
                const std::string name = e.path().filename().string();
                std::stringstream content;
                content << std::ifstream(e.path()).rdbuf();
                records[name.substr(0, name.find('-'))] += content.str();
            }
        if (!yes) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 2u);
        const std::string& stats = records["stats"];
        for (const char* part : {"\"seats\":2,", "\"host\":true,", "\"spectator\":false,", "\"room_plan\":{",
                                 "\"ended\":\"closed the game\""})
            EXPECT_NE(stats.find(part), std::string::npos) << part << " in " << stats;
        EXPECT_EQ(records["history"].rfind("{\"kind\":\"history\",\"version\":\"0.2.1\",", 0), 0u) << records["history"];
    }
}

// While the room's game runs, no page offers or joins another game (which would drop the running
// one under the boards): every flow that makes a game opens the menu afresh on its page, from which
// Back leads to the top page made with the game; there Network play leads back to the game's page,
// and even a Network play page made before the game sends its rows there.
TEST(NetworkWiring, NoOfferOrJoinIsReachableWhileTheRoomsGameRuns) {
    Wired w("ANN");
    const ui::MenuPage before = ui::build_network_play_page(w.wiring.pages());
    ASSERT_NO_FATAL_FAILURE(start_alone(w));
    const ui::NetGame* game = w.wiring.game().get();
    ui::Menu& menu = w.s.menu;
    const auto on_the_games_page = [&] {
        ASSERT_EQ(menu.pages.size(), 2u);
        EXPECT_EQ(menu.pages.back().title, "Network game");
        EXPECT_TRUE(has(labels(menu), "Leave game"));
        EXPECT_FALSE(has(labels(menu), "Start game"));
        EXPECT_EQ(w.wiring.game().get(), game);
        EXPECT_TRUE(game->started);
    };
    // The page the offer opened (made before the start: Back is what matters here).
    ASSERT_EQ(menu.pages.size(), 2u);
    EXPECT_EQ(menu.pages.back().title, "Network game");

    menu.back();
    ASSERT_EQ(menu.pages.size(), 1u);
    EXPECT_EQ(menu.pages.back().items.front().label, "Your room");
    enter(menu, "Network play");
    on_the_games_page();

    const ui::MenuPage now = ui::build_network_play_page(w.wiring.pages());
    for (const ui::MenuItem& row : now.items)
        for (const char* offer : {"Join a game", "Host a game", "Arcade link"}) EXPECT_NE(row.label, offer);

    for (const char* row : {"Host a game", "Join a game"}) {
        SCOPED_TRACE(row);
        menu.open(ui::build_top_page(*w.top));
        menu.push(before);
        enter(menu, row);
        on_the_games_page();
    }
}

}  // namespace
