// The main loop's work for the network game, once a pass on the pass's clock: the room that ended
// while we waited for its game or watched it, a joiner's wait for the host's answer (a line at 15
// and 30 s, given up at 45 s), a lobby game's joiners taken and its listing kept current, and the
// room taken over in the lobby when the session made this PC its host. Never waits on the network:
// the take-over's lobby exchange runs on the game's flow thread.
#pragma once

#include "run/start_data.hpp"
#include "ui/pages/lobby_flows.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct Shared;

// While a started network game's menu is open, the watched seat's cabinet sees every control
// released (the inputs are active low), so the menu's keys never reach the room.
void hold_watched_seat_while_menu_open(Shared& shared, bool game_started, bool menu_open);

// What the game shows, for the room's listing.
struct RoomListing {
    int stage = 0, area = 0, difficulty = 0;
};

class RoomPass {
public:
    // The game's holder; `lobby` the flows' lobby settings (the take-over's).
    RoomPass(std::unique_ptr<ui::NetGame>& game, ui::LobbyFlowSettings lobby, LinePrinter print = {});

    // One pass at `now` (steady ns); `player` the name a take-over lists the room under;
    // `spectator`: this PC watches the room's started game.
    void pass(int64_t now, const RoomListing& listing, const std::string& player, bool spectator = false);

    // Where the listing's updates go; null: the game's lobby connection.
    std::function<void(ui::NetGame&, const net::Json&)> send_update;
    // Where a hosted room's place and difficulty go for its announcement; null: the game's session.
    std::function<void(ui::NetGame&, const RoomListing&)> give_session;
    // The room ended for this PC while it waited for the game or watched it, the host gone: the
    // game is to be left with "the host closed the room", the banner given ("THE GAME YOU WATCHED
    // ENDED", ...). Called once; the game may be gone after it.
    std::function<void(const std::string& banner)> on_room_ended;
    // Whether the session says the room ended here (null: the game's session says so).
    std::function<bool(const ui::NetGame&)> room_lost;

    static constexpr int64_t kLineEvery = 15'000'000'000, kGiveUpAfter = 45'000'000'000;

private:
    bool room_ended(ui::NetGame& game, bool spectator);
    void wait_for_host(ui::NetGame& game, int64_t now);
    void take_over(ui::NetGame& game, const std::string& player);
    void update_listing(ui::NetGame& game, const RoomListing& listing);
    void tell_session(ui::NetGame& game, const RoomListing& listing);
    void say(const std::string& line) const;

    std::unique_ptr<ui::NetGame>& game_;
    ui::LobbyFlowSettings lobby_;
    LinePrinter print_;
    const ui::NetGame* seen_ = nullptr;  // the game the waits below belong to
    bool ended_ = false;                 // its room's end handed on
    int64_t wait_start_ = 0, last_line_ = 0;
    RoomListing told_;  // what its session announces (a fresh session: nothing)
};
