// The network pages in the game: the network game's and the arcade link's holders, the adapters
// the pages read them through, the room flows, and the pages' inputs with the openers that push
// each page. Made once the menu is, for the whole run; at the end the game and the room are left.
#pragma once

#include "play/history_pass.hpp"
#include "play/net_drivers.hpp"
#include "play/net_game_run.hpp"
#include "play/room_flows.hpp"
#include "play/room_pass.hpp"
#include "play/room_timing.hpp"
#include "ui/pages/link_room_page.hpp"
#include "ui/pages/net_refresh.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/pages/room_texts.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tools {
struct Settings;
}
namespace ui {
struct TopPageInputs;
}

struct NetworkWiringInputs {
    ui::Menu& menu;
    tools::Settings& settings;
    bool& settings_changed;
    Shared& shared;
    ui::NoticeBoard& notices;
    uint64_t game_version = 0;  // the game identity
    uint64_t link_version = 0;  // the link identity
    std::string program_version;
    // The boards stopped around an action, and the sound output set up again (null: none).
    std::function<void(const std::function<void()>&)> restart_around;
    std::function<void()> reopen_sound;
    // Back to this PC's own cabinets after a started game, inside the restart: the seat played.
    std::function<void(size_t seat, unsigned region)> back_to_own_cabinets;
    // The top page as the menu opens it.
    std::function<ui::MenuPage()> top_page;
    // How a room's game runs the boards (its `shared` is the record above).
    NetGameRunInputs run = {};
    // Inside the restart that leaves the arcade link's room: the boards unlinked.
    std::function<void()> unlink_boards = {};
    // The user's yes to reports, as it stands now: a left game's records go to the outbox (null:
    // never).
    std::function<bool()> reports_wanted = {};
};

class NetworkWiring {
public:
    explicit NetworkWiring(NetworkWiringInputs in);
    ~NetworkWiring();
    NetworkWiring(const NetworkWiring&) = delete;
    NetworkWiring& operator=(const NetworkWiring&) = delete;

    // The main loop's once a pass (steady ns): the network game's waits, its lobby listing and the
    // take-over. Never waits on the network.
    void pass(int64_t now);
    // The shutdown's: the network game left, then the arcade link's room.
    void leave_all();
    // The shutdown's, once the boards have stopped: the network game gone (its threads joined),
    // then the pages' two lobby connections (nearby games, the arcade link) and the finders.
    void close();

    ui::NetworkPagesInputs& pages() { return pages_; }
    // What the main loop reads: the pages' refresher, the arcade link's room for the quit hold
    // and the "Leave the game?" page's context.
    ui::NetPageRefresh& refresh() { return refresh_; }
    ui::LinkRooms& links() { return links_; }
    const ui::LeaveGameContext& leave_context() const { return leave_; }
    // The builders of "Join a game", "Arcade link room" and "Your room" (the Network game page).
    ui::MenuPage join_a_game_page() { return ui::build_join_a_game_page(pages_); }
    ui::MenuPage link_room_page() { return ui::build_arcade_link_room_page(room_page_); }
    ui::MenuPage your_room_page();
    GameRoomFlows& flows() { return flows_; }
    // The arcade link's room and lobby, and whether the boards run linked to it.
    ui::LinkMenu& link_menu() { return link_; }
    bool& boards_linked() { return boards_linked_; }
    // How the room's games run the boards, filled once the boards' restart is known.
    NetGameRunInputs& run_inputs() { return in_.run; }
    // The room's game as the boards run it; null before a game is made.
    NetGameRun* run();
    std::unique_ptr<ui::NetGame>& game() { return game_; }
    // The large notice a room's end leaves (the overlays draw it as the room line) and until when
    // (steady ns: the pass's time + 6 s).
    std::string banner;
    int64_t banner_until = 0;
    static constexpr int64_t kBannerNs = 6'000'000'000;

private:
    // The session's start record taken, between passes: the boards run the room's game.
    void start_when_the_room_starts(int64_t now);
    // The room timing's plan record while a started game is timed here; none otherwise.
    std::optional<std::string> room_plan();

    NetworkWiringInputs in_;
    std::unique_ptr<ui::NetGame> game_;
    std::unique_ptr<net::RoomFinder> game_finder_;
    std::unique_ptr<net::LobbyClient> game_lobby_;
    std::unique_ptr<net::DirectRoomFinder> link_finder_;
    ui::WatchState watch_;
    ui::LinkMenu link_;
    std::atomic<bool> link_running_{false};
    bool boards_linked_ = false;
    unsigned own_region_ = 0;  // this arcade's region word, as the last game found it
    GameRoomFlows flows_;
    RoomPass room_pass_;
    HistoryPass history_pass_;
    std::optional<NetDrivers> drivers_;  // made at the first pass, when a switch asks for one
    bool drivers_read_ = false;
    ui::LiveGameRooms rooms_;
    ui::DirectRoomLinks links_;
    ui::NetworkPagesInputs pages_;
    ui::LinkRoomPageInputs room_page_;
    ui::NetPageRefresh refresh_;
    bool quit_pending_ = false;
    int64_t pass_now_ = 0;
    ui::LeaveGameContext leave_;
    // The room's timing while a started game runs here; made for each game, gone with it.
    std::optional<tools::net_frame::SessionPlanRoom> plan_room_;
    std::optional<RoomTiming> timing_;
    const ui::NetGame* timed_game_ = nullptr;
};
