// The Network game page (the room of a game every computer runs whole) and the two host pages.
#pragma once

#include "ui/pages/network_pages.hpp"

namespace ui {

// A watcher's shape (status, four seats, "Stop watching") or a player's (status, the code on the
// internet, four seats, the closing rows), fixed when built; the values follow the game.
MenuPage build_network_game_page(NetworkPagesInputs& in);
inline constexpr int kNetworkGameSeats = 4;

MenuPage build_host_arcade_link_room_page(NetworkPagesInputs& in);
MenuPage build_host_game_page(NetworkPagesInputs& in);

}  // namespace ui
