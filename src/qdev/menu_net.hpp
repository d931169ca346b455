// menu-pages --net: the network pages over fakes that a JSON fixture scripts, on one clock that
// each step moves on by "step_ms" (the main loop's refresh runs once a step); every call the pages
// make of the rooms, the lobby and the flows is printed with the step.
//
// {"step_ms": 1000, "version": "1234abcd5678ef00", "player": "ALICE", "newer_version": "1.2.3",
//  "game": {"exists": false, "started": false, "code": "K7QXAB", "status": [[0, "Hosting"], ...],
//           "hosting": false, "internet": false, "watching": false, "seats": ["ALICE", "(free)"],
//           "watched": 1},
//  "finder_error": "bind to port 47326: ...",
//  "nearby": [[0, [{"id": "00000000000000a1", "version": "ours" or 16 hex digits, "name": "CARL",
//                   "seats": 4, "taken": 2, "started": false, "spectators": 0,
//                   "stage": 0, "area": 0, "difficulty": 3}]], ...],
//  "lobby": {"games": [...game objects...], "others": 0, "silent": false, "answer_ms": 0,
//            "problem": ""},
//  "link_room": [[0, {"seat_count": 2, "our_seat": 0, "started": false,
//                     "seats": [{"name": "alice", "ready": false}],
//                     "links": [[0, 1, 3.5, 0.5], ...]}], ...],
//  "link_status": [[0, "Everyone is ready"], ...], "link_code": "K7QXAB", "link_lobby": false,
//  "link_rooms": [[0, [{"name": "KAI", "seats": 4, "taken": 2, "started": false}]], ...],
//  "link_lists": [[0, {"t": "games", "games": [...internet rooms...]}], ...],
//  "link_finder_error": "bind to port 47327: ..."}
//
// The lobby answers {"t":"list","from":N} with its games N to N+49, "total" and "others", after
// "answer_ms" of the clock (never when silent); a seat listed is taken; a link given is measured
// both ways (seat, seat, one-way ms, spread ms).
#pragma once

#include "ui/pages/link_room_page.hpp"
#include "ui/pages/net_refresh.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"

#include <memory>
#include <string>
#include <vector>

namespace qdev {

struct NetFixture {
    int64_t step_ms = 1000;
    uint64_t version = 0x1234abcd5678ef00ull;
    std::string player = "PLAYER";
    std::string newer_version;
    bool game = false, started = false;
    bool hosting = false, internet = false, watching = false;
    std::vector<std::string> seats;
    int watched = -1;
    std::string code;
    std::vector<std::pair<int64_t, std::string>> status;
    std::string finder_error;
    std::vector<std::pair<int64_t, std::vector<ui::HeardGame>>> nearby;
    std::vector<net::Json> lobby_games;
    int others = 0;
    bool silent = false;
    int64_t answer_ms = 0;
    std::string problem;
    std::vector<std::pair<int64_t, net::DirectRoomView>> link_room;
    std::vector<std::pair<int64_t, std::string>> link_status;
    std::string link_code = "...";
    bool link_lobby = false;
    std::vector<std::pair<int64_t, std::vector<net::DirectRoomFinder::Room>>> link_rooms;
    std::vector<std::pair<int64_t, net::Json>> link_lists;
    std::string link_finder_error;
};

// The fixture, or the sentence that says what is wrong with it.
std::string read_net_fixture(const std::string& path, NetFixture& out);

// The fakes, the pages' inputs and the refresh, over the menu and the settings the stand has.
struct NetDesk {
    NetDesk(const NetFixture& fixture, ui::Menu& menu, tools::Settings& settings, bool& changed,
            const std::string& program_version);
    std::shared_ptr<ui::test::NetFakeClock> clock = std::make_shared<ui::test::NetFakeClock>();
    ui::test::FakeGameRooms games{clock};
    ui::test::FakeLinkRooms link{clock};
    ui::test::FakeRoomFlows flows{clock};
    ui::NetworkPagesInputs inputs;
    ui::NetPageRefresh refresh;
    int64_t step_ms;
    bool quit_pending = false;
    ui::LeaveGameContext leave;  // its root page is the stand's top page
    ui::LinkRoomPageInputs room_page;

    // A step's end: the clock moves on, the refresh runs, and the calls made are handed over.
    std::vector<std::string> after_step();
};

}  // namespace qdev
