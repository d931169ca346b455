// The Arcade link page: the rooms the internet lobby lists, then the rooms heard on this network
// (a room known to both is listed twice), the host and code pages, or the way back to our room.
#pragma once

#include "ui/pages/network_pages.hpp"

namespace ui {

// Makes the finder and the link lobby's client when they are missing; the main loop rebuilds it.
MenuPage build_arcade_link_page(NetworkPagesInputs& in);

// "KAI's room  2/4", and "  PLAYING" once its game has started.
std::string link_room_label(const std::string& host, int taken, int seats, bool started);

}  // namespace ui
