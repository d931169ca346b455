// "Arcade link room": see link_room_page.hpp.
#include "ui/pages/link_room_page.hpp"

#include "ui/pages/link_room_rows.hpp"

#include <cmath>
#include <cstdio>

namespace ui {

namespace {

std::string fx_number(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", double(v));
    return b;
}

}  // namespace

// The selected row picks the seat whose links are drawn. A row without a seat (-1 in the model, or
// past its end, like the buttons under the seats) falls back to the default seat. Outside a room,
// or for a free seat, the layer is empty.
std::string room_ping_fx(const LinkMapModel& model, const LinkRooms* room, int row) {
    if (!room || !room->in_room()) return "";
    int a = model.default_seat;
    if (row >= 0 && size_t(row) < model.seat_of_item.size() && model.seat_of_item[size_t(row)] >= 0)
        a = model.seat_of_item[size_t(row)];
    const net::DirectRoomView v = room->view();
    if (a < 0 || a >= v.seat_count || !v.seats[a].taken) return "";
    // Top, right, bottom and left of the 250 dp ring.
    static const float centres[4][2] = {{125, 32}, {218, 125}, {125, 218}, {32, 125}};
    std::string out;
    for (int k = 0; k < v.seat_count; ++k) {
        const net::direct::Link& l = v.links[a][k];
        // Skipping the seat itself also keeps the distance below from being 0, which the direction
        // is divided by.
        if (k == a || !v.seats[k].taken || !l.reached || l.delay_ms < 0) continue;
        const float x1 = centres[a][0], y1 = centres[a][1];
        const float dx = centres[k][0] - x1, dy = centres[k][1] - y1;
        const float d = std::hypot(dx, dy);
        const float angle = std::atan2(dy, dx) * 180.0f / 3.1415927f;
        // Each line starts 26 dp out from its seat's centre and stops 26 dp short of the other.
        // From seat 0 to seat 2, (125, 32) to (125, 218), the distance is 186 and the angle 90, so
        // it starts at (125, 58) and is 134 wide.
        out += "<div class=\"rfx\" style=\"left: " + fx_number(x1 + dx / d * 26) + "dp; top: " +
               fx_number(y1 + dy / d * 26) + "dp; width: " + fx_number(d - 52) + "dp; transform: rotate(" +
               fx_number(angle) +
               "deg);\"><div class=\"rping\"><div class=\"rglow2\"></div><div class=\"rglow1\"></div><div "
               "class=\"rcore\"></div></div></div>";
    }
    return out;
}

// Rows are fixed at build time from one view, so a change of seats, readiness or start needs a new
// page; only the status and code texts and the side pictures ask the room again. Without a room
// the page comes back empty.
MenuPage build_arcade_link_room_page(const LinkRoomPageInputs& in) {
    MenuPage page("Arcade link room", "", {});
    if (!in.room || !in.room->in_room()) return page;
    LinkRooms* room = in.room;
    const net::DirectRoomView v = room->view();
    std::vector<MenuItem>& rows = page.items;

    MenuItem status("Status", "", [room] { return room->status_text(); });
    status.info = true;
    rows.push_back(std::move(status));
    // Only the host, seat 0, gets the code row, and only in a room that goes through the lobby.
    if (room->through_lobby() && v.our_seat == 0) {
        MenuItem code("Room code", "Your friends join with this code (Arcade link, Join by code).",
                      [room] { return room->code_text(); });
        code.info = true;
        rows.push_back(std::move(code));
    }

    LinkMapModel model;
    // Must stay parallel to the rows: an entry for each row up to the last seat. For a lobby host
    // that is -1, -1, 0, 1 and so on, so row 2 is seat 0.
    model.seat_of_item.assign(rows.size(), -1);
    model.default_seat = v.our_seat < v.seat_count ? v.our_seat : 0;
    const auto toggle = [in] {
        toggle_ready(*in.room, in.post, [in] { in.menu->replace(build_arcade_link_room_page(in)); }, in.any_distance);
    };
    for (int i = 0; i < v.seat_count; ++i) {
        rows.push_back(link_seat_row(v, i, toggle));
        model.seat_of_item.push_back(i);
    }

    // The room is left before the top page is built, so that page already sees us outside it.
    const auto leave = [in] {
        in.flows->leave_direct_room("");
        if (in.top_page) in.menu->open(in.top_page());
    };
    if (v.started) {
        rows.emplace_back("Leave game", "Leaving ends the game for everyone in the room.", nullptr, nullptr,
                          [in] { in.menu->push(leave_game_page(in.leave)); });
    } else if (v.our_seat != 0) {
        MenuItem wait(link_waiting_text(v), "");
        wait.button = wait.info = wait.dim = true;
        rows.push_back(std::move(wait));
        rows.emplace_back("Leave room", "Leave the room.", nullptr, nullptr, leave);
    } else {
        rows.push_back(link_start_row(*room, in.post));
        rows.emplace_back("Close room", "Close the room.", nullptr, nullptr, leave);
    }

    page.side = [model, room](int row) { return room->in_room() ? link_map_markup(model, room->view(), row) : ""; };
    page.side_fx = [model, room](int row) { return room_ping_fx(model, room, row); };
    return page;
}

}  // namespace ui
