// The main loop's work for the network game, once a pass on the pass's clock: a joiner's wait for
// the host's answer (a line at 15 and 30 s, given up at 45 s), a lobby game's joiners taken and its
// listing kept current, and the room taken over in the lobby when the session made this PC its
// host. Never waits on the network: the take-over's lobby exchange runs on the game's flow thread.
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

    // One pass at `now` (steady ns); `player` the name a take-over lists the room under.
    void pass(int64_t now, const RoomListing& listing, const std::string& player);

    // Where the listing's updates go; null: the game's lobby connection.
    std::function<void(ui::NetGame&, const net::Json&)> send_update;

    static constexpr int64_t kLineEvery = 15'000'000'000, kGiveUpAfter = 45'000'000'000;

private:
    void wait_for_host(ui::NetGame& game, int64_t now);
    void take_over(ui::NetGame& game, const std::string& player);
    void update_listing(ui::NetGame& game, const RoomListing& listing);
    void say(const std::string& line) const;

    std::unique_ptr<ui::NetGame>& game_;
    ui::LobbyFlowSettings lobby_;
    LinePrinter print_;
    const ui::NetGame* seen_ = nullptr;  // the game the waits below belong to
    int64_t wait_start_ = 0, last_line_ = 0;
};
