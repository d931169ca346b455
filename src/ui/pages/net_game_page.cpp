// The Network game page and the host pages: see net_game_page.hpp.
#include "ui/pages/net_game_page.hpp"

#include <algorithm>

#include "ui/pages/shared_rows.hpp"

namespace ui {

namespace {

// Every leave ends with the menu holding only a fresh top page.
void leave_game(NetworkPagesInputs* in) {
    // The game is left before the top page is built, so that page's builder reads the state the
    // leave has produced. Built the other way round, it would still find the game that is being
    // closed.
    in->flows.leave_network_game("left");
    if (in->top_page)
        in->menu.open(in->top_page());
    else
        in->menu.back();
}

// The value is a function rather than a finished text, so a page that is built once can keep
// showing what the game says now.
MenuItem info_row(std::string label, std::string help, std::function<std::string()> value) {
    MenuItem row(std::move(label), std::move(help), std::move(value));
    row.info = true;
    return row;
}

// Closing rows differ only in their words: whatever the label says, the action is leave_game. The
// row keeps the pointer `in`, so the inputs have to outlive each page that holds it.
MenuItem closing_row(NetworkPagesInputs* in, const char* label, const char* help) {
    return MenuItem(label, help, nullptr, nullptr, [in] { leave_game(in); });
}

// The rows write straight into `choice`, which belongs to the caller. A choice therefore survives
// the page being closed and built again, and `choice` must live as long as the rows do.
void add_choice_rows(std::vector<MenuItem>& rows, HostChoices* choice, const char* players_help,
                     const char* where_help) {
    // The player count stops at its ends: at 4 a step of +1 gives 5, clamped back to 4, and at 2 a
    // step of -1 stays 2.
    MenuItem players(
        "Players", players_help, [choice] { return std::to_string(choice->players); },
        [choice](int step) { choice->players = std::clamp(choice->players + step, 2, 4); });
    rows.push_back(std::move(players));
    // This choice goes round instead of stopping. The remainder keeps the sign of its left side in
    // C++, so 3 is added before the second one: from 0 a step of -1 gives -1, then 2, while from 2
    // a step of +1 gives 0.
    MenuItem where(
        "Where", where_help, [choice] { return visibility_text(choice->where); },
        [choice](int step) { choice->where = ((choice->where + step) % 3 + 3) % 3; });
    where.wraps = true;
    rows.push_back(std::move(where));
}

}  // namespace

// Which rows exist is decided here once, from the game's state at this moment; only their texts
// are asked again later. A change such as the game starting needs a newly built page to bring its
// own closing row.
MenuPage build_network_game_page(NetworkPagesInputs& in) {
    NetworkPagesInputs* p = &in;
    GameRooms* games = &in.games;
    std::vector<MenuItem> rows;
    rows.push_back(info_row("Status", "", [games] { return session_status_text(*games); }));
    const bool game = games->has_game();
    // Watching is tested first and returns early, so a watcher's page can't get the code row or
    // the rows that start or close a room. Its seats also read watch_seat_text, not the players'
    // seat_text.
    if (game && games->watching()) {
        for (int seat = 0; seat < kNetworkGameSeats; ++seat)
            rows.push_back(info_row("Seat " + std::to_string(seat + 1),
                                    "Left / Right (a pad's shoulders) change whose screen you watch.",
                                    [games, seat] { return games->watch_seat_text(seat); }));
        rows.emplace_back("Stop watching", "Leave the game you watch.", nullptr, nullptr, [p] { leave_game(p); });
        return MenuPage("Network game", "", std::move(rows));
    }
    if (game && games->on_internet())
        rows.push_back(info_row("Game code", "The others join with this code (Network play, Join on the internet).",
                                [games] { return game_code_text(*games); }));
    // All four seats get a row even when the room was offered with fewer, and with no game at all.
    // The label counts from 1 but the index from 0: "Seat 1" asks for seat 0.
    for (int seat = 0; seat < kNetworkGameSeats; ++seat)
        rows.push_back(info_row("Seat " + std::to_string(seat + 1), "Seat 1 is the host's cabinet, the link's master.",
                                [games, seat] { return games->seat_text(seat); }));
    const char* leave_room_help = "Leave the room, before the game starts.";
    if (game && games->game_started()) {
        // Started is tested before hosting, so a host whose game runs gets "Leave game" like
        // everyone else and no longer sees "Start game" or "Close room".
        rows.push_back(closing_row(
            p, "Leave game",
            "Leave the game: the others go on, your character standing idle; your own cabinet comes back here."));
    } else if (game && games->hosting()) {
        rows.emplace_back(
            "Start game",
            "Every cabinet from power-on, each player's from their own cabinet (the host's country). Alone too: the "
            "empty cabinets stand in attract mode until players join the game in progress.",
            nullptr, nullptr, [p] { p->flows.start_network_game(); });
        // The offer can end while the page is being made: then there is no room to
        // close.
        if (games->has_game() && games->hosting())
            rows.push_back(closing_row(p, "Close room", "Close the room: nobody can join it any more."));
        else
            rows.push_back(closing_row(p, "Leave room", leave_room_help));
    } else {
        // Reached by a guest before the start, and also when there is no game, so the page still
        // has a way out in both cases.
        rows.push_back(closing_row(p, "Leave room", leave_room_help));
    }
    return MenuPage("Network game", "", std::move(rows));
}

MenuPage build_host_arcade_link_room_page(NetworkPagesInputs& in) {
    NetworkPagesInputs* p = &in;
    std::vector<MenuItem> rows;
    // This page edits link_host and the game page edits game_host, so choosing 3 players on one
    // leaves the other as it was.
    add_choice_rows(rows, &in.link_host, "How many cabinets (one for each player's computer).",
                    "This network: computers on your network find it (no internet needed). Internet (listed): in the "
                    "lobby's Arcade link list. Internet (private): only by its code.");
    // The choices are read when the row is pressed, not when the page is built, so the steps made
    // on the rows above count.
    rows.emplace_back("Start hosting", "Open the room; the others find it in Arcade link.", nullptr, nullptr, [p] {
        if (p->host_arcade_link_room) p->host_arcade_link_room(p->link_host.players, p->link_host.where);
    });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Host an arcade link room", "", std::move(rows));
}

MenuPage build_host_game_page(NetworkPagesInputs& in) {
    NetworkPagesInputs* p = &in;
    std::vector<MenuItem> rows;
    add_choice_rows(rows, &in.game_host, "How many cabinets your game has (one for each player).",
                    "This network: computers on your network find it (no internet needed). Internet (listed): in the "
                    "lobby's list for anyone. Internet (private): only by its code.");
    rows.emplace_back("Start hosting", "Offer the game; it starts when you choose (players can also join it later).",
                      nullptr, nullptr, [p] {
                          // Only the choice 2 is unlisted: 0 (this network) and 1 both give true.
                          // The flag is stored in the inputs as well as passed on, and set before
                          // the offer.
                          p->listed = p->game_host.where != 2;
                          p->games.offer(p->game_host.where, p->game_host.players, p->listed);
                          // The page is opened after the offer because its builder looks at the
                          // game to choose its rows; opened first, it would take the shape of a
                          // page without a game.
                          if (p->open_network_game_page) p->open_network_game_page();
                      });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Host a game", "", std::move(rows));
}

}  // namespace ui
