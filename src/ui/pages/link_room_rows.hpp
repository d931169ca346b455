// The arcade link room's rows: how far each link is (its grade), the seat rows with their helps and
// badges, a guest's waiting line, the host's START, and the ready toggle with its refusals.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/pages/net_rooms.hpp"

#include <functional>
#include <string>

namespace ui {

// A link's value column: the bar (-1 none), its colour ('g', 'r', 0 yellow) and the text.
struct LinkGrade {
    int progress = -1;
    char colour = 0;
    std::string text;
};
LinkGrade link_grade(const net::direct::Link& link);

// Seat i's row as the view shows it; `toggle` is our own seat's action before the start.
MenuItem link_seat_row(const net::DirectRoomView& view, int seat, std::function<void()> toggle);
// "WAITING FOR " and whom.
std::string link_waiting_text(const net::DirectRoomView& view);
// The host's START: dim with the reason while the room can't start; pressed, it starts or says why.
MenuItem link_start_row(LinkRooms& room, std::function<void(const std::string&, unsigned)> post);

// Our seat's ready flips, unless a missing or too far link refuses it (a notice each); `rebuild`
// replaces the page afterwards. Turning ready off is never refused.
void toggle_ready(LinkRooms& room, const std::function<void(const std::string&, unsigned)>& post,
                  const std::function<void()>& rebuild, bool any_distance);

}  // namespace ui
