// The changing pieces of the room pages, which the pages hold as functions and call at every
// rebuild: the arcade-link room's link map, state line, code and Start action, and the network
// game's seat lines and status line. Each takes one snapshot of the room under its lock and builds
// its text without waiting on the network.
#pragma once

#include "net/lobby/lobby_operations.hpp"
#include "net/transport/direct_room.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

struct NetGame;
using LinkLobby = net::LinkLobby;
struct NoticeBoard;

// Which seat each item of the arcade-link room page stands for (-1: no seat), and the seat shown
// when the focused item is none.
struct LinkMapModel {
    std::vector<int> seat_of_item;
    int default_seat = 0;
};

// Whether the game on screen is watched from a seat, and which (from 0).
struct WatchState {
    bool watching = false;
    std::size_t seat = 0;
};

// The link map: the four cabinets on a ring, the links between taken seats coloured by their
// delay and jitter, the focused seat's links drawn thick with their delays. Empty without a room.
std::string link_map_html(const LinkMapModel& model, const net::DirectRoom* room, int focused_item);
// The same over a view already taken.
std::string link_map_markup(const LinkMapModel& model, const net::DirectRoomView& view, int focused_item);

// "Left", "Going to the lobby...", the room's failure, "Joining...", "Playing", a joiner's
// readiness, or the host's "Everyone is ready" or the reason the room can't start yet.
std::string link_room_state_text(const net::DirectRoom* room, const std::atomic<bool>& busy);
// The room's lobby code, "..." until there is one.
std::string link_room_code_text(const LinkLobby* lobby, const std::atomic<bool>& busy);
// Starts the room, or posts why it can't start (upper case, 5 s).
void link_room_start(net::DirectRoom* room, NoticeBoard& notices);

// One seat line of the network game's room page: the name or "(free)", "  (watching)" after the
// seat on screen while the game runs, "-" beyond the room.
std::string net_seat_text(std::size_t seat, const NetGame* game, const WatchState& watch);
// A seat's name for the seat list, "(free)" for an empty one, "-" beyond the room.
std::string net_seat_name_text(std::size_t seat, const NetGame* game);
// "Watching 2P", "Playing as 1P", "Hosting, 2/3" or "Joined, 2/3".
std::string net_room_status_text(const NetGame* game, const WatchState& watch);

// How a room's PC plays, as a seat card's badge: "ALL BOARDS · RB · AUTO 2" and the like. Board
// mode 0 (not told yet) gives nothing; wait mode 0 leaves out the inputs part, a negative delay
// the delay part.
std::string room_mode_tag(uint8_t board_mode, uint8_t wait_mode, int16_t input_delay, bool automatic);

}  // namespace ui
