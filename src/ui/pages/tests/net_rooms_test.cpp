// The rooms' interfaces over the objects the main function holds: empty holders answer as no room
// and no game; a hosted room on loopback gives its view, its reason not to start and its ready
// state; the network game's status and code come from its locked texts.
#include "ui/pages/net_rooms.hpp"

#include "net/transport/address.hpp"
#include "ui/pages/net_game.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/pages/room_texts.hpp"

#include <gtest/gtest.h>

using namespace ui;

TEST(NetRoomsAdapters, EmptyHoldersAreNoRoomAndNoGame) {
    std::unique_ptr<net::DirectRoom> room;
    std::unique_ptr<net::LinkLobby> link_lobby;
    std::atomic<bool> busy{false};
    // The adapter takes the holders themselves, not the objects in them, so it can be made while
    // they are empty.
    DirectRoomLinks links(room, link_lobby, busy);
    EXPECT_FALSE(links.in_room());
    // No room gives 255 and not 0, because seat 0 is the host's and would read as hosting.
    EXPECT_EQ(links.view().our_seat, 255);
    // The text starts out filled so that an empty one afterwards proves can_start overwrote it,
    // even though it refuses with no reason to give.
    std::string why = "old";
    EXPECT_FALSE(links.can_start(&why));
    EXPECT_EQ(why, "");
    EXPECT_FALSE(links.start());
    EXPECT_FALSE(links.lobby_connected());
    EXPECT_FALSE(links.last_lobby_message("games"));
    EXPECT_EQ(links.status_text(), "Left");
    EXPECT_EQ(links.code_text(), "...");

    std::unique_ptr<NetGame> game;
    std::unique_ptr<net::RoomFinder> finder;
    std::unique_ptr<net::LobbyClient> lobby;
    std::vector<std::string> asked;
    WatchState watch;
    // Joining by code goes out through this function; the suffix keeps the watch flag visible, w
    // for watching and j for joining.
    LiveGameRooms games(game, watch, finder, lobby, [&](const std::string& c, bool w) { asked.push_back(c + (w ? " w" : " j")); });
    EXPECT_FALSE(games.has_game());
    EXPECT_EQ(session_status_text(games), "Left");
    EXPECT_EQ(game_code_text(games), "...");
    EXPECT_TRUE(games.nearby_games().empty());
    EXPECT_FALSE(games.wait_for("games", 0));
    EXPECT_EQ(games.problem(), "");
    // The request is passed on although there is neither a game nor a lobby client yet.
    games.join_room_by_code("K7QXAB", true);
    EXPECT_EQ(asked, std::vector<std::string>{"K7QXAB w"});

    // The holder is filled after the adapter was made, and the same adapter must now answer from
    // the new game.
    game = std::make_unique<NetGame>();
    game->print = [](const std::string&) {};
    game->show("Offered on this network: waiting for players");
    game->set_code("K7QXAB");
    EXPECT_EQ(session_status_text(games), "Offered on this network: waiting for players");
    EXPECT_EQ(game_code_text(games), "K7QXAB");
    EXPECT_EQ(games.room_summary(), net_room_status_text(game.get(), watch));
}

TEST(NetRoomsAdapters, AHostedRoomOnLoopback) {
    // This comes before the room is made and hosts, so that its traffic stays on this machine.
    net::confine_to_loopback();
    std::unique_ptr<net::DirectRoom> room = std::make_unique<net::DirectRoom>(0x4142, [](const std::string&) {});
    // An ASSERT, since the checks after it mean nothing without a hosted room.
    ASSERT_TRUE(room->host("Ana", 2, 0));
    std::unique_ptr<net::LinkLobby> link_lobby;
    std::atomic<bool> busy{false};
    DirectRoomLinks links(room, link_lobby, busy);
    EXPECT_TRUE(links.in_room());
    const net::DirectRoomView v = links.view();
    EXPECT_EQ(v.seat_count, 2);
    EXPECT_EQ(v.our_seat, 0);
    EXPECT_EQ(v.seats[0].name, "Ana");
    std::string why;
    EXPECT_FALSE(links.can_start(&why));
    // Seat 2 is empty as well, but the host's own missing ready state is the reason given, and the
    // status line repeats it.
    EXPECT_EQ(why, "Ana isn't ready");
    EXPECT_EQ(links.status_text(), "Ana isn't ready");
    links.set_ready(true);
    EXPECT_TRUE(links.view().seats[0].ready);
    // Ana is ready now, but the room has two seats and nobody joined, so the start is refused and
    // the view must stay unstarted.
    EXPECT_FALSE(links.start());
    EXPECT_FALSE(links.view().started);
}
