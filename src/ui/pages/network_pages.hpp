// The pages that find, join and leave network games: Network play, Join a game with its paging
// through the lobby's list, the join-or-watch choice, the three code pages, "Leave the game?", and
// the value texts of the room pages. They reach the rooms only through net_rooms.hpp.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/pages/game_choice.hpp"
#include "ui/pages/net_rooms.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tools {
struct Settings;
}

namespace ui {

// What the lobby last listed for Join a game; it outlives the page.
struct LobbyGameList {
    std::vector<net::Json> games;
    int total = 0, others = 0;
    int offset = 0;  // a multiple of 50
};

// A host page's two choices, kept for the whole run: cabinets 2..4, where 0..2 (visibility_text).
struct HostChoices {
    int players = 2;
    int where = 0;
};

// Owned by the main function (or qdev), for the program's life: the pages keep a pointer to it.
struct NetworkPagesInputs {
    NetworkPagesInputs(Menu& menu, GameRooms& games, RoomFlows& flows, tools::Settings& settings,
                       bool& settings_changed)
        : menu(menu), games(games), flows(flows), settings(settings), settings_changed(settings_changed) {}
    Menu& menu;
    GameRooms& games;
    RoomFlows& flows;
    tools::Settings& settings;
    bool& settings_changed;
    LinkRooms* link = nullptr;  // the arcade link's room holder; null or not in_room: none
    uint64_t game_version = 0;  // the game identity
    std::string program_version;
    std::optional<std::string> newer_version;  // the update check's find
    LobbyGameList list;
    bool refreshing = false;  // the main loop's own rebuild: nothing is sent, nothing waited for
    // Null: the settings' name (else the system user's, else "PLAYER") and its page.
    std::function<std::string()> player_name;
    std::function<void()> open_player_name_page;
    std::function<void()> open_host_page;
    std::function<void()> open_arcade_link_page;
    // Opens the menu afresh on its root page and pushes the Network game page.
    std::function<void()> open_network_game_page;
    std::function<void()> push_network_game_page;  // over the page on top ("Your room")
    std::function<void()> open_update_page;
    std::function<void(const std::string& code)> join_link_room_by_code;
    // The top page afresh, opened after a leave; null: the menu only goes back.
    std::function<MenuPage()> top_page;
    HostChoices link_host, game_host;
    bool listed = true;  // the last game offered is in the lobby's list
    // The Arcade link page's: the link identity, the lobby's last list of internet rooms, the join of
    // a room heard here (the flow posts why one fails), and the room's page pushed.
    uint64_t link_version = 0;
    std::vector<net::Json> link_list;
    std::function<void(const net::DirectRoomFinder::Room&)> join_link_room_directly;
    std::function<void()> push_link_room_page;
    // Hosts an arcade-link room (opening its page, or posting why it can't); null: nothing.
    std::function<void(int players, int where)> host_arcade_link_room;
    std::function<void(const std::string&)> print;  // the log; null: standard output
};

// Network play: rows by whether a network game or an arcade link room is there.
MenuPage build_network_play_page(NetworkPagesInputs& in);
// Makes the finder on the first opening, then pushes the page.
void open_network_play_page(NetworkPagesInputs& in);
// The top page's "Network play" row: the Network game page while a game exists, else the page above.
MenuItem make_network_play_row(NetworkPagesInputs& in);
// The top page's "Your room", first while a network game exists: back to its page.
MenuItem make_your_room_row(NetworkPagesInputs& in);

// Join a game: the games heard nearby, the lobby's page of games, the ways in by a code.
MenuPage build_join_a_game_page(NetworkPagesInputs& in);
inline constexpr int kLobbyPage = 50;

// A number member of a lobby message, truncated; `otherwise` when absent or not a number.
int lobby_number(const net::Json& object, const char* key, int otherwise = 0);

// name + "  (" + taken/seats + ", " + where [+ ", " difficulty] [+ ", " place once started] + ")".
std::string game_label(const std::string& name, int taken, int seats, const std::string& where, bool started,
                       int stage, int area, int difficulty);

// The choice between playing in a room and watching it; pushed onto the menu.
void join_or_watch_page(Menu& menu, JoinOrWatch choice);

// The three code pages, each pushed onto the menu.
void watch_by_code_page(NetworkPagesInputs& in);
void join_by_code_page(NetworkPagesInputs& in);
void join_link_room_by_code_page(NetworkPagesInputs& in);
inline constexpr const char* kRoomCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// "Leave the game?": asked before a quit or a leave ends the room's game for everyone.
struct LeaveGameContext {
    bool* quit_pending = nullptr;
    Menu* menu = nullptr;
    RoomFlows* flows = nullptr;
    std::function<MenuPage()> root_page;
    std::function<void()> push_quit;  // null: SDL's quit event into the queue
};
MenuPage leave_game_page(const LeaveGameContext& context);
inline constexpr const char* kLeaveGameTitle = "Leave the game?";
// A quit request while a room's game runs: the menu open on the root page, this page on top once,
// and the quit held. Returns whether the quit was held (false: quit now).
bool hold_quit_for_room_game(const LeaveGameContext& context, bool room_game_running);

// The room pages' value texts, copied under the game's lock.
std::string session_status_text(const GameRooms& games);
std::string game_code_text(const GameRooms& games);

}  // namespace ui
