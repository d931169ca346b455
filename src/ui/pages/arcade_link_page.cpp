// The Arcade link page: see arcade_link_page.hpp.
#include "ui/pages/arcade_link_page.hpp"

#include "ui/pages/net_game_page.hpp"
#include "ui/pages/player_name.hpp"
#include "ui/pages/shared_rows.hpp"

#include <cinttypes>
#include <cstdio>

namespace ui {

namespace {

// Builds the Arcade link menu page from the inputs' current state. Inside a room it offers just
// the way back to that room. Otherwise it starts whichever of the finder and the lobby client is
// missing, then puts the lobby's list and the nearby rooms between the host and code rows and
// Back. Both kinds of room row share one label and help format, and each decides at build time or
// from its copied room whether choosing it may join.
std::string player_of(const NetworkPagesInputs& in) {
    return in.player_name ? in.player_name() : current_player_name(in.settings);
}

const char* room_help(bool started, const char* open) { return started ? "This room's game has started." : open; }

}  // namespace

std::string link_room_label(const std::string& host, int taken, int seats, bool started) {
    return host + "'s room  " + std::to_string(taken) + "/" + std::to_string(seats) + (started ? "  PLAYING" : "");
}

MenuPage build_arcade_link_page(NetworkPagesInputs& in) {
    // The row actions run after this function has returned and reach the inputs through this
    // pointer, so the inputs must outlive the page.
    NetworkPagesInputs* p = &in;
    std::vector<MenuItem> rows;
    const char* note =
        "The arcade's link: each computer runs only its own cabinet, the cabinets linked over the network as the "
        "cable was. For friends very close: a LAN, or a few milliseconds apart. No joining after the start; if the "
        "network can't keep up, the game slows down.";
    LinkRooms* link = in.link;
    // Without a link there is no search and no nearby list, but the host and code rows still
    // appear.
    if (link && link->in_room()) {
        rows.emplace_back("Your room", "The room you're in.", nullptr, nullptr, [p] {
            if (p->push_link_room_page) p->push_link_room_page();
        });
        rows.push_back(make_back_item(in.menu));
        return MenuPage("Arcade link", note, std::move(rows));
    }
    std::vector<net::DirectRoomFinder::Room> nearby;
    if (link) {
        // A finder that can't be made is only reported: the page is still built with whatever the
        // lobby lists.
        if (!link->finder_made())
            if (const std::string why = link->make_finder(); !why.empty())
                say(in.print, "quarrend: can't look for arcade link rooms: " + why + "\n");
        if (!link->lobby_made()) {
            char version[24];
            // Sixteen zero-padded hex digits and the terminator fit in the 24 bytes: 0x1a2b
            // becomes 0000000000001a2b.
            std::snprintf(version, sizeof version, "%016" PRIx64, in.link_version);
            link->connect_lobby(version, player_of(in));
            // Rows left from before this connection would otherwise be shown as open rooms.
            in.link_list.clear();
        }
        nearby = link->nearby_rooms();
    }
    rows.emplace_back("Host a room", "Open a room for your friends, on this network or on the internet.", nullptr,
                      nullptr, [p] { p->menu.push(build_host_arcade_link_room_page(*p)); });
    rows.emplace_back("Join by code", "A room on the internet, by the code its host gives you.", nullptr, nullptr,
                      [p] { join_link_room_by_code_page(*p); });
    if (in.link_list.empty() && nearby.empty()) {
        MenuItem none("No rooms open yet", "");
        none.info = true;
        rows.push_back(std::move(none));
    }
    for (const net::Json& room : in.link_list) {
        // The lobby's answers are outside input: the label is drawn as text, the flag only when
        // the flag sheet has it.
        const bool started = room["started"].kind == net::Json::Kind::boolean && room["started"].number != 0;
        const int taken = lobby_number(room, "taken"), seats = lobby_number(room, "seats");
        // The code and the open flag are copied into the action, so it doesn't depend on the list
        // entry later. At 4/4, or once started, the row still shows but choosing it does nothing.
        MenuItem row(link_room_label(room["name"].string_value(), taken, seats, started),
                     room_help(started, "Join this room on the internet."), nullptr, nullptr,
                     [p, code = room["code"].string_value(), open = !started && taken < seats] {
                         if (open && p->join_link_room_by_code) p->join_link_room_by_code(code);
                     });
        row.flag = room["country"].string_value();
        // A missing or non-numeric ping becomes -1 instead of passing for 0 ms.
        row.ping_ms = room["ms"].kind == net::Json::Kind::number ? lobby_number(room, "ms", -1) : -1;
        rows.push_back(std::move(row));
    }
    // Each action keeps its own copy of the room, because the nearby list ends with this function.
    for (const net::DirectRoomFinder::Room& room : nearby)
        rows.emplace_back(link_room_label(room.name, room.taken, room.seat_count, room.started),
                          room_help(room.started, "Join this room."), nullptr, nullptr, [p, room] {
                              if (!room.started && room.taken < room.seat_count && p->join_link_room_directly)
                                  p->join_link_room_directly(room);
                          });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Arcade link", note, std::move(rows));
}

}  // namespace ui
