// The flows that put a player in a room through the lobby: a network game joined, watched, offered
// or taken over, and an arcade-link room opened, hosted or joined. The lobby's waits take up to
// tens of seconds, so each network-game flow runs on its NetGame's `worker` and each arcade-link
// flow on the link menu's `thread`; the menu and the game go on meanwhile and show the flow's
// status line (NetGame) or the room's own state (busy flag, error text).
//
// The flows reach pages only through the functions they are given, so the pages that call them
// hand their builders and tests hand stand-ins.
#pragma once

#include "net/lobby/lobby_client.hpp"
#include "net/lobby/lobby_operations.hpp"
#include "net/transport/direct_room.hpp"
#include "ui/menu_page.hpp"
#include "ui/pages/net_game.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ui {

class Menu;
struct NoticeBoard;

// Where the flows find the lobby and how long they wait on it.
struct LobbyFlowSettings {
    std::string url;            // empty: the build's lobby (net::lobby_url)
    net::LobbyOptions options;  // each new lobby client's
    net::LobbyLimits limits;
    const std::string& lobby_url() const;
};

// What the network-game actions start from: the build, the player, the lobby, and how a new
// NetGame gets its session (empty: a real session with the adapter beside it).
struct NetGameStart {
    std::uint64_t build_id = 0;
    std::string player_name;
    LobbyFlowSettings lobby;
    std::function<void(NetGame&)> make_session;
    std::function<void(const std::string&)> print;  // the games' log lines (NetGame::print)
    // Each new game once its session is made and its shape set, before any flow starts (the game's
    // wiring hands the session this arcade's memories); null: nothing.
    std::function<void(NetGame&)> prepared;
};

// A new NetGame with its lobby client and session made as `start` says.
std::unique_ptr<NetGame> new_net_game(const NetGameStart& start, bool hosting = false);

// The flows' bodies, run on the game's worker by the actions below (tests call them directly).
void join_through_lobby(NetGame& game, const std::string& code, bool watch, const std::string& name,
                        std::uint64_t build_id, const LobbyFlowSettings& lobby);
void offer_through_lobby(NetGame& game, const std::string& name, unsigned seats, bool listed,
                         std::uint64_t build_id, const LobbyFlowSettings& lobby);
// The room listed again under this machine after its host left; `in_room` is set whatever the
// lobby says, since the room goes on among the players already in it.
void take_over_room(NetGame& game, const std::string& name, const LobbyFlowSettings& lobby);

// Join (or watch) a network game by its lobby code: the game, connecting on its worker.
std::unique_ptr<NetGame> join_by_code_action(const std::string& code, bool watch, const NetGameStart& start);
// Offer a network game. where: 0 this network, 1 the internet listed, 2 the internet by code only.
std::unique_ptr<NetGame> offer_action(int where, unsigned seats, const NetGameStart& start);
// At the start of a game this machine hosts through the lobby: the seats taken and "started" told.
void send_started_update(NetGame& game);

// The arcade-link menu's room: the room and its lobby connection, the flow thread, and the busy
// flag and error text the room's pages show while and after the flow works.
struct LinkMenu {
    LinkMenu() = default;
    ~LinkMenu();  // joins the flow thread before the room and the lobby go
    LinkMenu(const LinkMenu&) = delete;
    LinkMenu& operator=(const LinkMenu&) = delete;

    std::uint64_t build_id = 0;
    std::string player_name;
    // The Host a room page's choices. where: 0 this network, 1 the internet listed, 2 by code only.
    unsigned seats = 2;
    int where = 0;
    LobbyFlowSettings lobby_settings;
    net::DirectRoom::Options room_options;
    // The room's lines; empty: "quarrend: ..." on the standard output.
    net::DirectRoom::LogFn room_log;
    // The menu reset to its first page, and the room's page opened on top of it.
    std::function<void()> reset_to_first_page;
    std::function<void()> open_room_page;
    NoticeBoard* notices = nullptr;

    std::unique_ptr<net::DirectRoom> room;
    std::unique_ptr<LinkLobby> lobby;
    std::thread thread;
    std::mutex lock;     // guards error
    std::string error;   // the lobby flow's failure, for the room's pages
    std::atomic<bool> busy{false};

    std::string error_text();
    // Joins the flow thread and closes the room and its lobby connection.
    void leave();
};

// The page functions for a real menu: its first page under the room's page.
void use_menu_pages(LinkMenu& link, Menu& menu, std::function<MenuPage()> first_page,
                    std::function<MenuPage()> room_page);

// The arcade-link flow's body: join by `code`, or host when it is empty.
void link_room_thread(const std::string& name, unsigned seats, bool is_public, const std::string& code,
                      LinkLobby& lobby, net::DirectRoom& room, std::uint64_t build_id, std::mutex& lock,
                      std::string& error, std::atomic<bool>& busy, const LobbyFlowSettings& settings);

// An arcade-link room through the lobby (host with no code, join with one), its page opened while
// the flow works. Does nothing while a flow of the menu's still runs.
void open_link_room_through_lobby(LinkMenu& link, const std::string& code);
// The Host a room page's action.
void host_link_room(LinkMenu& link);
// A room heard on this network.
struct NearbyLinkRoom {
    unsigned seats = 0, taken = 0;
    bool started = false;
    net::Address address{};
};
void join_nearby_link_room(LinkMenu& link, const NearbyLinkRoom& room);
// A room of the lobby's list.
struct ListedLinkRoom {
    std::string code;
    unsigned seats = 0, taken = 0;
    bool started = false;
};
void join_listed_link_room(LinkMenu& link, const ListedLinkRoom& room);

}  // namespace ui
