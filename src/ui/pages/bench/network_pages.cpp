// The network pages at 1920x1080 on a menu that draws into nothing: "Join a game" with 50 lobby
// games and 16 heard nearby built and drawn, beside the page of 200 decorated rows; the arcade link
// room rebuilt with its ring and put in place, beside a 17-row page written again; and a refresh
// pass with the Join a game rebuild due beside one with nothing due; "Arcade link" with 100 rooms
// built and drawn beside the 200 rows too. Each pair takes turns in the
// same rounds; the figures are the medians.
#include "tools/settings.hpp"
#include "ui/bench/decorated_page.hpp"
#include "ui/bench/null_render.hpp"
#include "ui/pages/arcade_link_page.hpp"
#include "ui/pages/link_room_page.hpp"
#include "ui/pages/net_refresh.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class Work>
double micros(Work&& work) {
    const Clock::time_point t0 = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double middle(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

net::DirectRoomView full_room() {
    net::DirectRoomView v;
    v.seat_count = 4;
    v.our_seat = 0;
    const char* names[] = {"alice", "bob", "carl", "dora"};
    for (int i = 0; i < 4; ++i) {
        v.seats[i] = {true, i % 2 == 0, names[i]};
        for (int j = 0; j < 4; ++j)
            if (i != j) v.links[i][j] = {true, 1.5f + float(i + j), 0.5f};
    }
    return v;
}

}  // namespace

int main() {
    constexpr int rounds = 300;
    ui::Menu menu;
    menu.start_menu_ui(std::make_unique<ui::bench::NullRender>(), nullptr, 1920, 1080);
    menu.ui.dp_ratio = 1.5f;
    menu.ui.context->set_density_independent_pixel_ratio(1.5f);
    auto clock = std::make_shared<ui::test::NetFakeClock>();
    ui::test::FakeGameRooms games(clock);
    ui::test::FakeRoomFlows flows(clock);
    ui::test::FakeLinkRooms link(clock);
    link.views.emplace_back(0, full_room());
    tools::Settings settings;
    bool changed = false;
    ui::NetworkPagesInputs in(menu, games, flows, settings, changed);
    in.player_name = [] { return std::string("ALICE"); };
    games.finder = games.lobby = true;
    std::vector<ui::HeardGame> nearby;
    for (int i = 0; i < 16; ++i)
        nearby.push_back({uint64_t(i + 1), i % 5 ? 0ull : 7ull, "HOST" + std::to_string(i), 4, i % 5, i % 3 == 0,
                          "192.168.1.10:47400", i % 4, 2, 3, 1 + i % 5});
    games.nearby.emplace_back(0, nearby);
    const char* countries[] = {"de", "fr", "jp", "us", "br"};
    for (int i = 0; i < 50; ++i) {
        net::Json g = net::Json::empty_object();
        g.set("name", net::Json::of_text("PLAYER " + std::to_string(i)));
        g.set("code", net::Json::of_text("K7QX" + std::to_string(10 + i)));
        g.set("country", net::Json::of_text(countries[i % 5]));
        g.set("taken", net::Json::of_number(1 + i % 4));
        g.set("seats", net::Json::of_number(4));
        g.set("watchers", net::Json::of_number(i % 5));
        g.set("ms", net::Json::of_number(10 + 3 * i));
        g.set("started", net::Json::of_bool(i % 2 == 1));
        g.set("stage", net::Json::of_number(1 + i % 4));
        in.list.games.push_back(std::move(g));
    }
    in.list.total = 120;
    in.list.others = 3;
    in.refreshing = true;  // built from the lists as they stand: the lobby's wait isn't what is timed

    int level = 150;
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    menu.open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
    menu.push(ui::build_join_a_game_page(in));
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    std::vector<double> join, rows200;
    for (int r = 0; r < rounds; ++r) {
        join.push_back(micros([&] {
            menu.replace(ui::build_join_a_game_page(in));
            menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        }));
        rows200.push_back(micros([&] {
            menu.replace(ui::bench::decorated_page(200, level));
            menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        }));
    }
    std::printf("Join a game, 50 + 16 rows, built and drawn at 1920x1080: %.0f us (goal: under 2000)\n", middle(join));
    std::printf("beside it, the page of 200 decorated rows built and drawn: %.0f us\n", middle(rows200));

    // Arcade link with 50 internet rooms and 50 heard here, built and drawn, beside the 200 rows again.
    ui::test::FakeLinkRooms lister(clock);
    lister.finder = lister.client = true;
    std::vector<net::DirectRoomFinder::Room> heard;
    for (int i = 0; i < 50; ++i) {
        net::DirectRoomFinder::Room room;
        room.name = "LAN " + std::to_string(i);
        room.seat_count = 4;
        room.taken = uint8_t(1 + i % 4);
        room.started = i % 3 == 0;
        heard.push_back(room);
    }
    lister.nearby.emplace_back(0, heard);
    in.link = &lister;
    in.link_list = in.list.games;
    menu.push(ui::build_arcade_link_page(in));
    menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    std::vector<double> arcade, rows200b;
    for (int r = 0; r < rounds; ++r) {
        arcade.push_back(micros([&] {
            menu.replace(ui::build_arcade_link_page(in));
            menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        }));
        rows200b.push_back(micros([&] {
            menu.replace(ui::bench::decorated_page(200, level));
            menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        }));
    }
    std::printf("Arcade link, 100 rooms, built and drawn at 1920x1080: %.0f us (goal: under 2000)\n", middle(arcade));
    std::printf("beside it, the page of 200 decorated rows built and drawn: %.0f us\n", middle(rows200b));
    menu.back();
    in.link = nullptr;

    // The room's page as the 250 ms rebuild makes it: a view, the rows, the ring and its ping layer.
    ui::LinkRoomPageInputs room_in;
    room_in.menu = &menu;
    room_in.room = &link;
    room_in.flows = &flows;
    room_in.post = [](const std::string&, unsigned) {};
    const auto room_page = [&] { return ui::build_arcade_link_room_page(room_in); };
    menu.push(room_page());
    int seventeen_level = 150;
    std::vector<double> room, rows17;
    for (int r = 0; r < rounds; ++r) {
        room.push_back(micros([&] { menu.replace(room_page()); }));
        menu.replace(ui::bench::decorated_page(17, seventeen_level));
        rows17.push_back(micros([&] { menu.render_page(); }));
        menu.replace(room_page());
    }
    std::printf("the arcade link room rebuilt (view, rows, ring, ping layer) and put in place: %.0f us (goal: under 300)\n",
                middle(room));
    std::printf("beside it, a 17-row page written again: %.0f us\n", middle(rows17));

    // A pass with the Join a game rebuild due against one with nothing due.
    in.refreshing = false;
    menu.replace(ui::build_join_a_game_page(in));
    ui::NetPageRefresh refresh(menu, in);
    int64_t now = 0;
    refresh.pass(now);
    std::vector<double> due, idle, built;
    for (int r = 0; r < rounds; ++r) {
        in.refreshing = true;
        built.push_back(micros([&] { (void)ui::build_join_a_game_page(in); }));
        in.refreshing = false;
        now += 3000;
        due.push_back(micros([&] { refresh.pass(now); }));
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        now += 1;
        idle.push_back(micros([&] { refresh.pass(now); }));
    }
    std::printf("a refresh pass with Join a game due: %.0f us; with nothing due: %.1f us (goal: under 1000 more)\n",
                middle(due), middle(idle));
    std::printf("of the due pass, the page's build alone: %.0f us (the rest is writing it into the document)\n",
                middle(built));
    std::printf("lobby calls made by the timed passes: %zu (the waits among them: 0 ms each)\n", clock->calls.size());
    return 0;
}
