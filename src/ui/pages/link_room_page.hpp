// "Arcade link room": who holds which seat, how far each link is, who is ready, and the one button
// that moves the room on; beside it the ring of seats and links with a dot going out and back
// along each measured link of the selected seat. Every build takes one view of the room.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/pages/room_texts.hpp"

#include <functional>
#include <string>

namespace ui {

struct LinkRoomPageInputs {
    Menu* menu = nullptr;
    LinkRooms* room = nullptr;
    RoomFlows* flows = nullptr;
    std::function<void(const std::string&, unsigned)> post;  // a notice for some seconds
    std::function<MenuPage()> top_page;
    LeaveGameContext leave;  // "Leave game"'s page
    bool any_distance = false;  // QUARREND_TEST_ANY_DISTANCE: a far link doesn't refuse ready
};

MenuPage build_arcade_link_room_page(const LinkRoomPageInputs& in);

// The effects layer over the ring for the selected row: one line per measured link of its seat.
std::string room_ping_fx(const LinkMapModel& model, const LinkRooms* room, int selected_row);

}  // namespace ui
