// The network pages' refresh: see net_refresh.hpp.
#include "ui/pages/net_refresh.hpp"

namespace ui {

// Clocks start at the first pass, even with the menu closed, so nothing is due until a full
// interval later. After that a page opened late can be due at once: with the last build 20 s ago,
// "Join a game" is rebuilt on its first pass.
void NetPageRefresh::pass(int64_t now) {
    if (!started_) {
        started_ = true;
        room_timer_ = values_timer_ = join_built_at = now;
        join_asked_at = link_asked_at = now;
    }
    if (!menu.menu_open || menu.pages.empty()) return;
    const std::string& title = menu.top().title;

    if (title == kLinkRoomTitle && link_room_page) {
        if (now - room_timer_ >= 250) {
            room_timer_ = now;
            menu.replace(link_room_page());
        }
    } else if (title == kLinkTitle && link_page) {
        // The timer is shared with the room's page, as only one of the two can be on top.
        if (now - room_timer_ >= 1000) {
            room_timer_ = now;
            LinkRooms* link = network.link;
            if (link && link->lobby_connected()) {
                if (std::optional<net::Json> games = link->last_lobby_message("games");
                    games && (*games)["t"].kind != net::Json::Kind::null) {
                    if (link_list) *link_list = (*games)["games"].items;
                    link_waiting = false;
                }
                // Asking needs both no request open and 5 s since the last one, tested once a
                // second. Asked at 10000 and answered at 10400, the list is taken at about 11000
                // and asked for again at about 15000.
                if (!link_waiting && now - link_asked_at >= 5000) {
                    net::Json ask = net::Json::empty_object();
                    ask.set("t", net::Json::of_text("list"));
                    link->send_lobby(ask);
                    link_waiting = true;
                    link_asked_at = now;
                }
            }
            menu.replace(link_page());
        }
    } else if (title == kJoinTitle) {
        // Polling and asking sit inside the 3 s step, so the intervals round up to it: with builds
        // at 3, 6, 9 and 12 s after a request, the 10 s limit is first met at 12 s.
        if (now - join_built_at >= 3000) {
            GameRooms& games = network.games;
            if (games.lobby_made()) {
                if (join_waiting) {
                    if (std::optional<net::Json> answer = games.wait_for("games", 0)) {
                        take_list(*answer);
                        join_waiting = false;
                    } else if (now - join_asked_at >= 30000) {
                        // Giving up only clears the flag; as 30 s is also past the 10 s limit, the
                        // test below sends the next request in this same pass.
                        join_waiting = false;
                    }
                }
                if (!join_waiting && now - join_asked_at >= 10000) {
                    net::Json ask = net::Json::empty_object();
                    ask.set("t", net::Json::of_text("list"));
                    ask.set("from", net::Json::of_number(network.list.offset));
                    games.send(ask);
                    join_waiting = true;
                    join_asked_at = now;
                }
            }
            rebuild_join_page();
            join_built_at = now;
        }
    }

    // The top page's and the Network game page's texts that other threads change: the page is drawn
    // again only when one of them has.
    if ((title.empty() || title == "Network game") && now - values_timer_ >= 250) {
        values_timer_ = now;
        if (menu.values_changed()) menu.refresh_page();
    }
}

// Takes from the same "games" messages as the poll in pass(), so either may get an answer; both
// clear join_waiting. One message is taken per call.
void NetPageRefresh::lobby_events() {
    GameRooms& games = network.games;
    if (!games.lobby_made()) return;
    const std::optional<net::Json> message = games.wait_for("games", 0);
    if (!message) return;
    join_waiting = false;  // an error answers the request as well
    if ((*message)["t"].string_value() != "games") return;
    take_list(*message);
    if (menu.menu_open && !menu.pages.empty() && menu.top().title == kJoinTitle) rebuild_join_page();
}

// The type is checked here too because pass() hands over whatever answered. An error leaves the
// previous list in place.
void NetPageRefresh::take_list(const net::Json& answer) {
    if (answer["t"].string_value() != "games") return;
    network.list.games = answer["games"].items;
    network.list.total = lobby_number(answer, "total");
    network.list.others = lobby_number(answer, "others");
}

// The flag is up only while the page is built and put in place, so the builder can tell a refresh
// from an opening.
void NetPageRefresh::rebuild_join_page() {
    network.refreshing = true;
    menu.replace(build_join_a_game_page(network));
    network.refreshing = false;
}

}  // namespace ui
